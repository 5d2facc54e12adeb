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
constexpr uint8_t kCtrlZ = 26;
constexpr int kLineBytes = 78;  // a line takes columns 2 to 79
constexpr int kNameWidth = 59;   // the header's fill makes names of up to 59 bytes 79 columns
constexpr int kCarriedLines = 11;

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
        // An empty line is kept as one blank. The plain form is for callers without ANSI: it
        // keeps no colour setting.
        writeLine(file, " " + (form == MessageForm::Plain ? door::filterText(line, false) : line));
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

// A message line as it is typed: the bytes it will be stored as, in pieces that backspace
// takes back one at a time. A piece is one printable byte, which takes a column, or one colour
// setting, which takes bytes of the 78 but no column.
struct TypedLine {
    Text bytes;
    uint8_t pieceStart[kLineBytes] = {};
    bool pieceIsColour[kLineBytes] = {};
    int pieces = 0;

    bool fits(int length) const { return bytes.length() + length <= kLineBytes; }
    void add(const Text& piece, bool colour) {
        pieceStart[pieces] = static_cast<uint8_t>(bytes.length());
        pieceIsColour[pieces] = colour;
        ++pieces;
        bytes += piece;
    }
    bool holdsColour() const {
        for (int i = 0; i < pieces; ++i)
            if (pieceIsColour[i]) return true;
        return false;
    }
    // Each colour setting of the line again, in order: on top of the colour the line began in
    // they give the colour in force (a setting may change only a part of the colour).
    void replayColour() const {
        for (int i = 0; i < pieces; ++i) {
            if (!pieceIsColour[i]) continue;
            int end = i + 1 < pieces ? pieceStart[i + 1] : bytes.length();
            door::doorWrite(bytes.sub(pieceStart[i], end - pieceStart[i]));
        }
    }
    // Takes the last piece back on both screens; gives the columns it freed (0 or 1).
    int eraseLast(int16_t foreground, int16_t background) {
        if (pieces == 0) return 0;
        --pieces;
        const bool colour = pieceIsColour[pieces];
        bytes = bytes.sub(0, pieceStart[pieces]);
        if (colour) {
            door::doorSetColor(foreground, background);
            replayColour();
            return 0;
        }
        if (!holdsColour()) {
            door::doorWrite("\b \b");
            return 1;
        }
        // The blank in the colour the line began in, as the wall leaves that cell.
        door::doorWrite("\b");
        door::doorSetColor(foreground, background);
        door::doorWrite(" \b");
        replayColour();
        return 1;
    }
};

}  // namespace

Text cleanMessageLine(const Text& typed) { return door::filterText(typed, true); }

Text readMessageLine(int row) {
    using Step = door::EscapeReader::Step;
    const auto foreground = static_cast<int16_t>(door::currentForeground());
    const auto background = static_cast<int16_t>(door::currentBackground());
    TypedLine line;
    door::EscapeReader reader;
    int16_t column = 2;
    for (;;) {
        door::doorGotoXY(column, static_cast<int16_t>(row));
        const uint8_t key = door::doorReadKey();
        // Only what the line will store is echoed: a byte or a sequence that is left out (a
        // cursor key, a control byte, a sequence other than a colour setting) does nothing.
        switch (reader.take(key)) {
            case Step::Pending: continue;
            case Step::Control:
                if (key == kEnter) return line.bytes;
                if (key == kBackspace || key == kDelete) column -= line.eraseLast(foreground, background);
                continue;
            case Step::Text:
                line.add(Text::of(key), false);
                door::doorWrite(Text::of(key));
                ++column;
                break;
            case Step::Sequence:
                if (!reader.colourSetting() || !line.fits(reader.sequence().length())) continue;
                line.add(reader.sequence(), true);
                door::doorWrite(reader.sequence());
                break;
        }
        if (!line.fits(1)) return line.bytes;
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
            writeLine(output, form == MessageForm::Plain ? door::filterText(line, false) : line);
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
    // What a paste left after the third line is dropped here, before the question is written
    // (never after: a key the caller presses once it shows must answer it).
    doorDiscardTypeAhead();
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
