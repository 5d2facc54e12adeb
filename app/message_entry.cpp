// The entry screen of a post, the two message files and the post log. The whole save, the
// screen files included, is one save of the runtime's file store: under one lock, so posts from
// several BBS nodes at once are taken one after the other, each on top of the wall as the
// previous one left it, and with one commit point, so the five files always show the same posts.
#include "app/message_entry.h"

#include "app/date_time.h"
#include "app/screen_files.h"
#include "door/door.h"

namespace app {

using door::store::OutputFile;
using door::store::writeLine;
using door::store::writeText;
using platform::Text;

MessageLines messageLines;
const door::store::SaveNames kWallFiles = {"TAVORIN.Lck", "TAVORIN.Jnl", "TAVORJNL.Tmp"};

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
// Telnet clients and most terminals send DEL for the backspace key; it edits like backspace.
constexpr uint8_t kDelete = 127;
constexpr int kLineBytes = 78;  // a line takes columns 2 to 79
constexpr int kNameWidth = 59;   // the header's fill makes names of up to 59 bytes 79 columns
constexpr int kCarriedLines = 11;

constexpr char kLogName[] = "TAVORIN.LOG";
constexpr char kBusyMessage[] = "Sorry, the wall is busy! Your message could not be saved.";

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
    OutputFile& output = door::store::replaceFile(files.name, files.tempName);
    writeBlock(output, form);

    // The wall as it is now, inside the lock: another node's post saved a moment ago is kept.
    // Only a file that is not there counts as missing; one that cannot be read now (an I/O
    // error, no permission) must not be replaced by a wall of one post.
    door::store::InputFile old;
    const int missing = door::store::openInput(old, files.name);
    if (missing != 0 && missing != platform::dosError::kFileNotFound && missing != platform::dosError::kPathNotFound)
        door::store::abandonSave(missing);
    if (missing == 0) {
        writeLine(output, Text());
        Text line;
        for (int i = 0; i < kCarriedLines; ++i) {
            int error = door::store::readLine(old, line);
            if (error != 0) {
                door::store::closeInput(old);
                door::store::abandonSave(error);
            }
            writeLine(output, form == MessageForm::Plain ? door::filterText(line, false) : line);
        }
        int error = door::store::closeInput(old);
        if (error != 0) door::store::abandonSave(error);
    }
    door::store::closeFile(output);
}

void appendPostLog() {
    OutputFile& log = door::store::appendFile(kLogName, "TAVORLOG.Tmp");
    writeLine(log, doubleRule(79));
    writeText(log, " On " + dateText + " At " + timeText + " ");
    writeText(log, door::session.userName);
    writeLine(log, " Wrote this:");
    writeLine(log, messageLines.line[0]);
    if (!messageLines.line[1].empty()) writeLine(log, messageLines.line[1]);
    if (!messageLines.line[2].empty()) writeLine(log, messageLines.line[2]);
    writeLine(log, doubleRule(79));
    door::store::closeFile(log);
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
    door::store::beginSave(kWallFiles, kBusyMessage);
    saveMessageFile(MessageForm::Ansi);
    saveMessageFile(MessageForm::Plain);
    if (logRequested()) appendPostLog();
    rebuildScreens();
    door::store::commitSave();
}

}  // namespace app
