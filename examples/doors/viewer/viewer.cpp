#include "viewer.h"

#include <string_view>

#include "door/door.h"

namespace viewer {

namespace {

using platform::Text;

constexpr uint8_t kEnter = 13;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr int kScreenWidth = 80;
constexpr int kLinesPerPage = 22;  // the door's window is 23 rows; the last holds the prompt

constexpr int kSauceBytes = 128;
constexpr int kCommentLineBytes = 64;
constexpr int kCommentIdBytes = 5;  // "COMNT"
// Where each field of the record lies.
constexpr int kTitleAt = 7, kTitleBytes = 35;
constexpr int kAuthorAt = 42, kAuthorBytes = 20;
constexpr int kDataTypeAt = 94;
constexpr int kWidthAt = 96;  // TInfo1, little-endian
constexpr int kCommentsAt = 104;
constexpr int kFlagsAt = 105;
constexpr uint8_t kCharacterData = 1;  // ANSI, ASCII and the like: TInfo1 is the width
constexpr uint8_t kIceColourFlag = 0x01;

// Whether the caller's terminal gives blink as a bright background while this is on (the
// BBS terminals' private mode 33); a terminal that does not know it passes it by.
constexpr char kIceOn[] = "\x1b[?33h";
constexpr char kIceOff[] = "\x1b[?33l";

// A field's text: up to its first NUL, trailing blanks cut, control bytes left out (it goes
// on the sysop's status bar).
Text fieldText(const uint8_t* bytes, int length) {
    Text text;
    for (int i = 0; i < length && bytes[i] != 0; ++i)
        if (bytes[i] >= 0x20 && bytes[i] != 0x7F) text += bytes[i];
    while (!text.empty() && text.last() == ' ') text.setLength(text.length() - 1);
    return text;
}

// `count` bytes from `offset`; false when the file does not hold them.
bool readAt(platform::FileHandle handle, int32_t offset, uint8_t* into, uint16_t count) {
    int32_t at = 0;
    uint16_t got = 0;
    return platform::dosSeek(handle, offset, platform::SeekFrom::Start, at) == 0
           && platform::dosRead(handle, into, count, got) == 0 && got == count;
}

// The title and author for the status bar, within its room beside the caller's name.
Text barTitleOf(const Sauce& sauce) {
    constexpr int kBarRoom = 34;
    Text title = sauce.title.empty() ? Text("TAVORIN Viewer") : sauce.title;
    if (!sauce.author.empty()) title += " by " + sauce.author;
    return title.sub(0, kBarRoom);
}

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
void showPlainText(const Text& fileName, int32_t textBytes) {
    platform::FileHandle handle = platform::kNoFile;
    if (platform::dosOpen(fileName, platform::OpenMode::ReadOnly, handle) != 0) return;
    int32_t left = textBytes;  // -1: the whole file
    PlainText filter;
    Text line;
    int linesShown = 0;
    bool afterCr = false;
    uint8_t buffer[512];
    uint16_t got = 0;
    bool ended = false;
    bool stopped = false;
    while (!ended && !stopped && left != 0 && platform::dosRead(handle, buffer, sizeof buffer, got) == 0 && got > 0) {
        if (left >= 0 && got > left) got = static_cast<uint16_t>(left);
        if (left >= 0) left -= got;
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

Sauce readSauce(const Text& fileName) {
    Sauce sauce;
    platform::FileHandle handle = platform::kNoFile;
    if (platform::dosOpen(fileName, platform::OpenMode::ReadOnly, handle) != 0) return sauce;
    int32_t size = 0;
    uint8_t record[kSauceBytes] = {};
    if (platform::dosSeek(handle, 0, platform::SeekFrom::End, size) != 0 || size < kSauceBytes
        || !readAt(handle, size - kSauceBytes, record, kSauceBytes) || std::string_view(reinterpret_cast<char*>(record), 7) != "SAUCE00") {
        platform::dosClose(handle);
        return sauce;
    }
    sauce.present = true;
    sauce.title = fieldText(record + kTitleAt, kTitleBytes);
    sauce.author = fieldText(record + kAuthorAt, kAuthorBytes);
    if (record[kDataTypeAt] == kCharacterData) {
        sauce.width = static_cast<int16_t>(record[kWidthAt] | (record[kWidthAt + 1] << 8));
        sauce.iceColours = (record[kFlagsAt] & kIceColourFlag) != 0;
    }
    // The comment block counts only where its "COMNT" stands; else the record alone is cut.
    int32_t end = size - kSauceBytes;
    const int32_t comments = kCommentIdBytes + kCommentLineBytes * record[kCommentsAt];
    uint8_t id[kCommentIdBytes] = {};
    if (record[kCommentsAt] > 0 && end >= comments && readAt(handle, end - comments, id, kCommentIdBytes)
        && std::string_view(reinterpret_cast<char*>(id), kCommentIdBytes) == "COMNT")
        end -= comments;
    uint8_t before = 0;
    if (end > 0 && readAt(handle, end - 1, &before, 1) && before == kCtrlZ) --end;
    sauce.textBytes = end;
    platform::dosClose(handle);
    return sauce;
}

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
        const Sauce sauce = readSauce(art);
        if (sauce.present) door::doorSetTitle(barTitleOf(sauce));
        door::doorClearScreen();
        if (sauce.iceColours) door::doorSendToCaller(kIceOn);
        door::doorShowFile(art, true, {.textBytes = sauce.textBytes, .columns = sauce.width});
        door::doorSetColor(7, 0);
        if (sauce.iceColours) door::doorSendToCaller(kIceOff);
    } else {
        const Sauce sauce = readSauce(art);
        if (sauce.present) door::doorSetTitle(barTitleOf(sauce));
        door::doorClearScreen();
        const Text twin = plainTwinOf(art);
        if (fileIsThere(twin)) {
            door::doorShowFile(twin, true);
        } else {
            showPlainText(art, sauce.textBytes);
        }
    }
    door::doorWriteLn(Text());
    door::doorWrite("Press any key to return to the BBS...");
    door::doorReadKey();
    door::doorWriteLn(Text());
}

}  // namespace viewer
