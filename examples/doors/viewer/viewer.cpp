#include "viewer.h"

#include "door/door.h"

namespace viewer {

namespace {

using platform::Text;

constexpr uint8_t kEnter = 13;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr int kScreenWidth = 80;
constexpr int kLinesPerPage = 22;  // the door's window is 23 rows; the last holds the prompt

bool fileIsThere(const Text& name) {
    platform::FileHandle handle = platform::kNoFile;
    if (platform::dosOpen(name, platform::OpenMode::ReadOnly, handle) != 0) return false;
    platform::dosClose(handle);
    return true;
}

// A drop file that says ANSI is taken at its word; otherwise the caller's terminal is asked,
// as many BBSes write "no graphics" when they only do not know.
bool callerTakesAnsi() { return door::session.graphicsMode || door::doorDetectAnsi(); }

// False when the caller chose to stop.
bool morePrompt() {
    door::doorWrite("-- More: <ENTER> goes on, <S> stops --");
    for (;;) {
        uint8_t key = door::upperCase(door::doorReadKey());
        if (key == 'S') return false;
        if (key == kEnter) break;
    }
    door::doorWrite("\r" + Text::repeat(' ', 39) + "\r");
    return true;
}

// The picture's text for a plain caller, line by line (a line ends at CR, LF or CR LF), paged;
// a Ctrl-Z ends it, as it ends every text file (art files keep their description after one).
void showPlainText(const Text& fileName) {
    platform::FileHandle handle = platform::kNoFile;
    if (platform::dosOpen(fileName, platform::OpenMode::ReadOnly, handle) != 0) return;
    PlainText filter;
    Text line;
    int linesShown = 0;
    bool afterCr = false;
    uint8_t buffer[512];
    uint16_t got = 0;
    bool ended = false;
    bool stopped = false;
    while (!ended && !stopped && platform::dosRead(handle, buffer, sizeof buffer, got) == 0 && got > 0) {
        for (uint16_t i = 0; i < got && !ended && !stopped; ++i) {
            uint8_t byte = buffer[i];
            if (byte == kCtrlZ) {
                ended = true;
            } else if (byte == '\r' || (byte == '\n' && !afterCr)) {
                door::doorWriteLn(line);
                line.clear();
                if (++linesShown == kLinesPerPage) {
                    linesShown = 0;
                    stopped = !morePrompt();
                }
            } else if (byte != '\n') {
                filter.take(byte, line);
            }
            afterCr = byte == '\r';
        }
    }
    platform::dosClose(handle);
    if (!stopped && !line.empty()) door::doorWriteLn(line);
}

}  // namespace

Text plainTwinOf(const Text& fileName) {
    int dot = -1;
    for (int i = 0; i < fileName.length(); ++i) {
        if (fileName[i] == '.') dot = i;
        if (fileName[i] == '\\' || fileName[i] == '/') dot = -1;
    }
    return (dot < 0 ? fileName : fileName.sub(0, dot)) + ".ASC";
}

void PlainText::take(uint8_t byte, Text& line) {
    switch (reader_.take(byte)) {
        case door::EscapeReader::Step::Text:
            line += byte;
            break;
        case door::EscapeReader::Step::Sequence: {
            // `byte` is the sequence's final byte; the reader keeps the bytes before it while
            // they can still be a colour setting (ESC, "[", digits and semicolons).
            const Text& sequence = reader_.sequence();
            if (byte != 'C' || sequence[1] != '[') break;
            int count = 0;
            for (int i = 2; i < sequence.length() && count < kScreenWidth; ++i) {
                if (sequence[i] < '0' || sequence[i] > '9') return;  // not a plain count
                count = count * 10 + (sequence[i] - '0');
            }
            if (count > kScreenWidth) count = kScreenWidth;
            line += Text::repeat(' ', count == 0 ? 1 : count);
            break;
        }
        case door::EscapeReader::Step::Control:
        case door::EscapeReader::Step::Pending:
            break;
    }
}

void viewerDoor() {
    door::doorSetTitle("TAVORIN Viewer");
    const Text art = platform::paramCount() >= 3 ? platform::paramStr(3) : Text();
    if (art.empty() || !fileIsThere(art)) {
        door::doorWriteLn("Sorry, there is no picture to show here.");
    } else if (callerTakesAnsi()) {
        door::doorClearScreen();
        door::doorShowFile(art, true);
        door::doorSetColor(7, 0);
    } else {
        door::doorClearScreen();
        const Text twin = plainTwinOf(art);
        if (fileIsThere(twin)) {
            door::doorShowFile(twin, true);
        } else {
            showPlainText(art);
        }
    }
    door::doorWriteLn(Text());
    door::doorWrite("Press any key to return to the BBS...");
    door::doorReadKey();
    door::doorWriteLn(Text());
}

}  // namespace viewer
