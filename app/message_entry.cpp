// The entry screen of a post, the two message files and the post log. The whole save runs under
// one exclusive lock, so posts from several BBS nodes at once are taken one after the other,
// each on top of the wall as the previous one left it.
#include "app/message_entry.h"

#include "app/atomic_file.h"
#include "app/date_time.h"
#include "app/screen_files.h"
#include "door/door.h"

namespace app {

using platform::Text;

MessageLines messageLines;

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
// Telnet clients and most terminals send DEL for the backspace key; it edits like backspace.
constexpr uint8_t kDelete = 127;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kCtrlZ = 26;
constexpr int kLastColumn = 79;  // a line takes columns 2 to 79: 78 characters
constexpr int kNameWidth = 59;   // the header's fill makes names of up to 59 bytes 79 columns
constexpr int kCarriedLines = 11;
constexpr int kColourSequenceMax = 32;  // digits and semicolons between ESC "[" and "m"

constexpr char kLockName[] = "TAVORIN.Lck";
constexpr char kLogName[] = "TAVORIN.LOG";

struct FormFiles {
    const char* name;
    const char* tempName;
};

FormFiles filesOf(MessageForm form) {
    if (form == MessageForm::Ansi) return {"TAVORIN.Dat", "TAVORIN.Tmp"};
    return {"TAVORIN.ASC", "ASCII.Tmp"};
}

Text doubleRule(int count) { return Text::repeat(0xCD, count); }

int fillLength() {
    int fill = kNameWidth - door::session.userName.length();
    return fill > 0 ? fill : 0;
}

void writeBlock(OutputFile& file, MessageForm form) {
    const Text& name = door::session.userName;
    if (form == MessageForm::Ansi) {
        writeText(file, "\x1b[0;1m \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ \x1b[0;1;32mFrom: \x1b[0;1;31m");
        writeText(file, name);
        writeText(file, " \x1b[0;1m]");
        writeText(file, doubleRule(fillLength()));
        writeLine(file, "\x1b[0;1;36m");
    } else {
        writeText(file, " \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ From: ");
        writeText(file, name);
        writeText(file, " ]");
        writeLine(file, doubleRule(fillLength()));
    }
    for (const Text& line : messageLines.line) {
        // An empty line is kept as one blank.
        writeLine(file, " " + line);
    }
    if (form == MessageForm::Ansi) writeText(file, "\x1b[0;1m");
    writeLine(file, " " + doubleRule(78));
}

bool logRequested() { return platform::paramCount() >= 2 && platform::paramStr(2) == "LOG"; }

// The lock every node takes for its whole save. It lives in a file of its own that is never
// renamed, so it stays the same file however often the wall's files are replaced.
platform::FileHandle lockWall() {
    platform::FileHandle handle = platform::kNoFile;
    int error = platform::dosOpen(kLockName, platform::OpenMode::ReadWrite, handle);
    if (error != 0) error = platform::dosCreate(kLockName, handle);
    if (error != 0) platform::endProgram(error);
    error = platform::dosLockFile(handle);
    if (error != 0) platform::endProgram(error);
    return handle;
}

void unlockWall(platform::FileHandle handle) {
    int error = platform::dosClose(handle);
    if (error != 0) platform::endProgram(error);
}

bool isColourParameter(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

}  // namespace

Text cleanMessageLine(const Text& typed) {
    Text clean;
    int i = 0;
    const int n = typed.length();
    while (i < n) {
        uint8_t b = typed[i];
        if (b == kEscape) {
            if (i + 1 >= n) break;  // a lone ESC at the end
            if (typed[i + 1] != '[') {
                i += 2;  // ESC and the byte after it
                continue;
            }
            // A control sequence: parameter and intermediate bytes (20h-3Fh), then a final byte
            // (40h-7Eh). Only a colour setting is kept; everything else could reprogram or query
            // the terminal of every caller who is shown the wall.
            int j = i + 2;
            bool colourOnly = true;
            while (j < n && typed[j] >= 0x20 && typed[j] <= 0x3F) {
                if (!isColourParameter(typed[j])) colourOnly = false;
                ++j;
            }
            if (j < n && typed[j] >= 0x40 && typed[j] <= 0x7E) {
                if (typed[j] == 'm' && colourOnly && j - (i + 2) <= kColourSequenceMax) {
                    clean += typed.sub(i, j + 1 - i);
                }
                i = j + 1;
            } else {
                i = j;  // the byte that cannot belong to the sequence is taken on its own
            }
            continue;
        }
        if (b >= 32 && b != 127) clean += b;
        ++i;
    }
    return clean;
}

Text readMessageLine(int row) {
    uint8_t cells[kLastColumn + 1] = {};
    auto lineUpTo = [&cells](int lastColumn) {
        Text line;
        for (int column = 2; column <= lastColumn; ++column) line += cells[column];
        return line;
    };
    int16_t column = 1;
    for (;;) {
        ++column;
        door::doorGotoXY(column, static_cast<int16_t>(row));
        uint8_t key = door::doorReadKey();
        if (key == kBackspace || key == kDelete) {
            // The character is erased on both screens; at the start of the line there is
            // nothing to erase and nothing is echoed.
            if (column > 2) door::doorWrite("\b \b");
            column = static_cast<int16_t>(column > 2 ? column - 2 : 1);
            continue;
        }
        cells[column] = key;
        door::doorWrite(Text::of(key));
        if (key == kEnter) return lineUpTo(column - 1);
        if (column == kLastColumn) return lineUpTo(kLastColumn);
    }
}

void saveMessageFile(MessageForm form) {
    FormFiles files = filesOf(form);
    OutputFile output;
    beginReplacement(output, files.tempName);
    writeBlock(output, form);

    // The wall as it is now, inside the lock: another node's post saved a moment ago is kept.
    InputFile old;
    if (openInput(old, files.name) == 0) {
        writeLine(output, Text());
        Text line;
        for (int i = 0; i < kCarriedLines; ++i) {
            int error = readLine(old, line);
            if (error != 0) abandonOutput(output, error);
            writeLine(output, line);
        }
        int error = closeInput(old);
        if (error != 0) abandonOutput(output, error);
    }
    finishReplacement(output, files.name);
}

void appendPostLog() {
    platform::FileHandle handle = platform::kNoFile;
    int error = platform::dosOpen(kLogName, platform::OpenMode::ReadWrite, handle);
    if (error != 0) {
        // Only a log that cannot be opened for reading counts as missing.
        platform::FileHandle probe = platform::kNoFile;
        if (platform::dosOpen(kLogName, platform::OpenMode::ReadOnly, probe) == 0) {
            platform::dosClose(probe);
            platform::endProgram(error);
        }
        error = platform::dosCreate(kLogName, handle);
        if (error != 0) platform::endProgram(error);
    }

    OutputFile log;
    beginInPlace(log, handle);
    // The end of the text: the end of the file, or a Ctrl-Z within its last 128 bytes.
    int32_t size = 0;
    error = platform::dosSeek(handle, 0, platform::SeekFrom::End, size);
    if (error != 0) abandonOutput(log, error);
    int32_t tailStart = size > 128 ? size - 128 : 0;
    int32_t position = 0;
    error = platform::dosSeek(handle, tailStart, platform::SeekFrom::Start, position);
    if (error != 0) abandonOutput(log, error);
    uint8_t tail[128] = {};
    uint16_t got = 0;
    error = platform::dosRead(handle, tail, static_cast<uint16_t>(size - tailStart), got);
    if (error != 0) abandonOutput(log, error);
    int32_t textEnd = size;
    for (uint16_t i = 0; i < got; ++i) {
        if (tail[i] == kCtrlZ) {
            textEnd = tailStart + i;
            break;
        }
    }
    error = platform::dosSeek(handle, textEnd, platform::SeekFrom::Start, position);
    if (error != 0) abandonOutput(log, error);
    // A record the disk has no room for is taken back whole: the log stays as it was.
    log.oldTextEnd = textEnd;
    log.oldSize = size;
    log.oldTailLength = static_cast<uint16_t>(size - textEnd);
    for (uint16_t i = 0; i < log.oldTailLength; ++i) log.oldTail[i] = tail[textEnd - tailStart + i];

    writeLine(log, doubleRule(79));
    writeText(log, " On " + dateText + " At " + timeText + " ");
    writeText(log, door::session.userName);
    writeLine(log, " Wrote this:");
    writeLine(log, messageLines.line[0]);
    if (!messageLines.line[1].empty()) writeLine(log, messageLines.line[1]);
    if (!messageLines.line[2].empty()) writeLine(log, messageLines.line[2]);
    writeLine(log, doubleRule(79));
    finishInPlace(log);
}

void enterMessage() {
    using namespace door;
    doorClearScreen();
    doorSetColor(14, 0);
    doorWriteLn(" Start your 3 line TAVORIN message now.       \xFE Press \"ENTER\" after each line \xFE");
    doorWriteLn(Text());

    doorSetColor(9, 0);
    doorWrite(" \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ ");
    doorSetColor(10, 0);
    doorWrite("From: ");
    doorSetColor(12, 0);
    doorWrite(session.userName);
    doorSetColor(9, 0);
    doorWrite(" ]");
    for (int i = 0; i < fillLength(); ++i) doorWrite("\xCD");
    doorWriteLn(Text());

    doorSetColor(15, 0);
    Text typed[3];
    for (int i = 0; i < 3; ++i) typed[i] = readMessageLine(5 + i);

    doorGotoXY(1, 9);
    doorSetColor(9, 0);
    doorWriteLn(" " + doubleRule(78));
    doorSetColor(11, 0);
    doorGotoXY(2, 11);
    doorWrite("[ ]ave or [ ]bort? ");
    doorSetColor(13, 0);
    doorGotoXY(3, 11);
    doorWrite("S");
    doorSetColor(13, 0);
    doorGotoXY(13, 11);
    doorWrite("A");

    uint8_t key = 0;
    do {
        doorGotoXY(1, 22);
        key = upperCase(doorReadKey());
    } while (key != 'S' && key != 'A');
    if (key == 'A') return;

    for (int i = 0; i < 3; ++i) messageLines.line[i] = cleanMessageLine(typed[i]);
    platform::FileHandle lock = lockWall();
    saveMessageFile(MessageForm::Ansi);
    saveMessageFile(MessageForm::Plain);
    if (logRequested()) appendPostLog();
    rebuildScreens();
    unlockWall(lock);
}

}  // namespace app
