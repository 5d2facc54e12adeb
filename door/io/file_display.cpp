// Showing a text file with the stop / nonstop / continue prompt, and the ANSI test of the
// caller's terminal.
#include "door/io/file_display.h"

#include "door/io/escape_filter.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/keys/key_wait.h"
#include "door/keys/screen_probe.h"
#include "door/setup/session.h"
#include "door/setup/line_source.h"
#include "door/setup/text_reading.h"
#include "platform/pc.h"

namespace door {

namespace {

using platform::Text;

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 0x1A;
// The lines of a page: the caller's screen rows less the prompt's; 24 before start-up has
// taken the screen size (as on the PC's 25 rows).
int linesPerPage() {
    if (session.screenRows <= 0) return 24;
    return session.screenRows > 1 ? session.screenRows - 1 : 1;
}
constexpr char kPrompt[] = "<S>top, <N>onstop, <ENTER> to continue";
constexpr int kPromptLength = sizeof kPrompt - 1;

// A file read as text lines from a line source. A read error ends the program with the DOS
// error number, as every failed file operation after a successful open does.
struct LineReader {
    LineSource source;

    // The next byte without taking it, or -1 at the physical end of the file.
    int peek() {
        const int byte = peekByte(source);
        if (source.error != 0) {
            const int error = source.error;
            platform::dosClose(source.handle);
            platform::endProgram(error);
        }
        return byte;
    }

    bool atEnd() {
        int b = peek();
        return b < 0 || b == kCtrlZ;
    }

    // The bytes up to the next CR, cut at 255; the CR and a LF right after it are consumed.
    Text readLine() {
        Text line;
        for (;;) {
            const int next = peek();
            if (next < 0 || next == kCtrlZ) break;  // the end (atEnd)
            // The bytes the buffer holds before the next CR or end, at once.
            if (next != kCr && takeBytesUntil(source, kCr, kCtrlZ, line) > 0) continue;
            const uint8_t b = static_cast<uint8_t>(next);
            takeByte(source);
            if (b == kCr) {
                if (peek() == kLf) takeByte(source);
                break;
            }
            line += b;  // past 255 bytes the text drops the rest of the line
        }
        return line;
    }

    void close() {
        int error = platform::dosClose(source.handle);
        if (error != 0) platform::endProgram(error);
    }
};

enum class PageChoice : uint8_t { Stop, Nonstop, Continue };

// The prompt in bright white, then keys until one of S, N (either case) or Enter.
PageChoice askAtPageEnd() {
    int foreground = currentForeground();
    int background = currentBackground();
    doorSetColor(15, 0);
    doorWrite(kPrompt);
    doorSetColor(static_cast<int16_t>(foreground), static_cast<int16_t>(background));
    for (;;) {
        switch (upperCase(doorReadKey())) {
            case 'S': return PageChoice::Stop;
            case 'N': return PageChoice::Nonstop;
            case kCr: return PageChoice::Continue;
            default: break;
        }
    }
}

// The column a line of a picture leaves the cursor in, counted from 0: its glyphs, and the
// cursor moves art files make within a line (ESC [ n C forward, ESC [ n D back).
int columnsOf(const Text& line) {
    EscapeReader reader;
    int column = 0;
    for (int i = 0; i < line.length(); ++i) {
        const uint8_t byte = line[i];
        const EscapeReader::Step step = reader.take(byte);
        if (step == EscapeReader::Step::Text) ++column;
        if (step != EscapeReader::Step::Sequence || (byte != 'C' && byte != 'D')) continue;
        const Text& sequence = reader.sequence();
        int count = 0;
        for (int k = 2; k < sequence.length() && sequence[k] >= '0' && sequence[k] <= '9' && count < 1000; ++k)
            count = count * 10 + (sequence[k] - '0');
        column += (byte == 'C' ? 1 : -1) * (count == 0 ? 1 : count);
        if (column < 0) column = 0;
    }
    return column;
}

// Whether a line of `layout`'s picture fills the caller's screen, so that it ends there.
bool fillsTheScreen(const Text& line, const FileLayout& layout) {
    const int screen = session.screenColumns > 0 ? session.screenColumns : platform::kScreenColumns;
    return layout.columns >= screen && columnsOf(line) >= screen;
}


void showLines(LineReader& reader, bool paging, const FileLayout& layout) {
    int16_t linesShown = 0;
    bool nonstop = false;
    do {
        const Text line = reader.readLine();
        if (layout.columns > 0 && fillsTheScreen(line, layout)) {
            doorWrite(line);
        } else {
            doorWriteLn(line);
        }
        // A caller who hangs up in the middle of a long file is not shown the rest: the next
        // key wait then ends the call with the carrier message at once.
        if (isRemote() && !comCarrier()) break;
        ++linesShown;
        if (paging && linesShown >= linesPerPage() && !nonstop) {
            linesShown = 0;
            PageChoice choice = askAtPageEnd();
            if (choice == PageChoice::Stop) break;  // the prompt stays on the screen
            nonstop = choice == PageChoice::Nonstop;
            for (int i = 0; i < kPromptLength; ++i) doorWrite("\b \b");
        }
    } while (!reader.atEnd());
    reader.close();
}

}  // namespace

void doorShowFile(const Text& fileName, bool paging) { doorShowFile(fileName, paging, FileLayout{}); }

void doorShowFile(const Text& fileName, bool paging, const FileLayout& layout) {
    LineReader reader;
    if (openLineSource(reader.source, fileName) != 0) return;
    reader.source.endAt = layout.textBytes;
    showLines(reader, paging, layout);
}

void doorShowFolderFile(platform::FolderHandle folder, const Text& name, bool paging) {
    LineReader reader;
    platform::FileHandle handle = platform::kNoFile;
    if (platform::folderOpen(folder, name, platform::OpenMode::ReadOnly, handle) != 0) return;
    reader.source.handle = handle;
    showLines(reader, paging, FileLayout{});
}

int16_t waitRemoteByte(int16_t seconds) {
    // The BIOS counts about 18.2 ticks a second; 18 make one "second" here.
    uint16_t lastTick = static_cast<uint16_t>(platform::biosTicks());
    int16_t ticksLeft = static_cast<int16_t>(18 * seconds);
    for (;;) {
        if (!comCarrier()) platform::endProgram(0);
        if (comCharReady()) return static_cast<int16_t>(comReadByte() & 0xFF);
        uint16_t tick = static_cast<uint16_t>(platform::biosTicks());
        if (tick != lastTick) {
            lastTick = tick;
            --ticksLeft;
            if (ticksLeft <= 0) return -1;
        }
    }
}

bool doorDetectAnsi() {
    if (session.baudRate == 0) return true;
    while (comCarrier() && comCharReady()) comReadByte();
    discardCallerBytes();
    // The device status request, then four erase triples that wipe out the four characters a
    // terminal prints when it shows the request instead of answering it.
    doorWrite("\x1b[6n\b \b\b \b\b \b\b \b");
    int16_t first = waitRemoteByte(session.baudRate < 2400 ? 6 : 3);
    if (first != 27) return false;
    while (comCarrier()) {
        if (waitRemoteByte(1) == -1) break;
    }
    return true;
}

}  // namespace door
