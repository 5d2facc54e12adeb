// The entry screen of a post, the two message files and the post log. The whole save, the
// screen files included, is one save of the runtime's file store: under one lock, so posts from
// several BBS nodes at once are taken one after the other, each on top of the wall as the
// previous one left it, and with one commit point, so the five files always show the same posts.
#include "app/message_entry.h"

#include "app/date_time.h"
#include "app/screen_files.h"
#include "app/wall_care.h"
#include "door/door.h"

namespace app {

using door::store::OutputFile;
using door::store::writeLine;
using door::store::writeText;
using platform::Text;

MessageLines messageLines;
const door::store::SaveNames kWallFiles = {"TAVORIN.Lck",
                                           "TAVORIN.Jnl",
                                           "TAVORJNL.Tmp",
                                           "TAVORIN.Bad",
                                           {{"TAVORIN.Dat", "TAVORIN.Tmp"},
                                            {"TAVORIN.ASC", "ASCII.Tmp"},
                                            {"TAVORIN.LOG", "TAVORLOG.Tmp"},
                                            {"TAVORI.CLR", "TAVORCLR.Tmp"},
                                            {"TAVORI.BBS", "TAVORBBS.Tmp"},
                                            {"TAVORIN.Cls", "TAVORCLS.Tmp"}}};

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

// Walls whose callers write "|" often turn pipe codes off.
bool pipeCodesTaken() { return !(door::upperCaseText(platform::getEnv("TAVORIN_PIPE_CODES")) == "OFF"); }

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
    // The columns pieces 0 to `end` - 1 take.
    int columns(int end) const {
        int count = 0;
        for (int i = 0; i < end; ++i) count += pieceIsColour[i] ? 0 : 1;
        return count;
    }
    // The piece of the last blank, or -1.
    int lastBlank() const {
        for (int i = pieces - 1; i >= 0; --i)
            if (!pieceIsColour[i] && bytes[pieceStart[i]] == ' ') return i;
        return -1;
    }
    void cut(int keep) {
        if (keep >= pieces) return;
        bytes = bytes.sub(0, pieceStart[keep]);
        pieces = keep;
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

// One message line being typed on its screen row.
class LineEditor {
public:
    LineEditor(int row, LineRules rules)
        : row_(static_cast<int16_t>(row)),
          rules_(rules),
          foreground_(static_cast<int16_t>(door::currentForeground())),
          background_(static_cast<int16_t>(door::currentBackground())) {}

    Text run(Text& carry);

private:
    enum class Placed : uint8_t { Yes, LeftOut, LineEnds };

    int16_t column() const { return static_cast<int16_t>(2 + line_.columns(line_.pieces)); }
    bool take(uint8_t key, Text& carry);
    bool takeText(uint8_t key, Text& carry);
    bool placeColourCode(int code, uint8_t lastDigit, Text& carry);
    Placed place(const Text& piece, bool colour, const Text& typed, Text& carry);
    void moveWordOn(const Text& typed, Text& carry);

    int16_t row_;
    LineRules rules_;
    int16_t foreground_;
    int16_t background_;
    TypedLine line_;
    door::EscapeReader reader_;
    bool replaying_ = false;
    // How much of a pipe code stands at the end of the line: 0 none, 1 its "|", 2 its "|" and
    // first digit.
    int pipe_ = 0;
    uint8_t firstDigit_ = 0;
    int codeBegun_ = 0;  // the pieces of a pipe code the key being placed goes on
};

Text LineEditor::run(Text& carry) {
    // What the line before moved on is typed again first, and can move on no further.
    const Text replay = carry;
    carry.clear();
    int next = 0;
    for (;;) {
        door::doorGotoXY(column(), row_);
        replaying_ = next < replay.length();
        const uint8_t key = replaying_ ? replay[next++] : door::doorReadKey();
        if (!take(key, carry)) return line_.bytes;
        // A line that does not wrap ends at its 78th byte.
        if (!rules_.wraps && !line_.fits(1)) return line_.bytes;
    }
}

// Gives false when the key ended the line. Only what the line will store is echoed: a byte or
// a sequence that is left out (a cursor key, a control byte, a sequence other than a colour
// setting) does nothing.
bool LineEditor::take(uint8_t key, Text& carry) {
    using Step = door::EscapeReader::Step;
    const Step step = reader_.take(key);
    if (step == Step::Text) return takeText(key, carry);
    pipe_ = 0;  // a pipe code begun stays as typed
    codeBegun_ = 0;
    switch (step) {
        case Step::Text:
        case Step::Pending: return true;
        case Step::Control:
            if (key == kEnter) return false;
            if (key == kBackspace || key == kDelete) line_.eraseLast(foreground_, background_);
            return true;
        case Step::Sequence:
            // The sysop's screen drops a sequence at a semicolon right after the "[" and shows
            // the rest as text, where the caller's terminal takes a colour: such a setting is
            // left out, so that both screens show the line as it is stored.
            if (!reader_.colourSetting() || reader_.sequence()[2] == ';') return true;
            return place(reader_.sequence(), true, reader_.sequence(), carry) != Placed::LineEnds;
    }
    return true;
}

// A pipe code, "|" and two digits 00 to 15 for the foreground or 16 to 23 for the background,
// sets a colour, as a colour setting does; "||" is one "|". The "|" and the first digit show as
// typed until the code is whole and then give way to the colour; anything else after a "|"
// leaves it as typed.
bool LineEditor::takeText(uint8_t key, Text& carry) {
    const int begun = rules_.pipeCodes ? pipe_ : 0;
    pipe_ = 0;
    codeBegun_ = begun;
    if (begun == 1 && key == '|') return true;  // the "|" that shows is the one stored
    if (begun == 2 && key >= '0' && key <= '9') {
        const int code = (firstDigit_ - '0') * 10 + (key - '0');
        if (code <= 23) return placeColourCode(code, key, carry);
    }
    const Placed placed = place(Text::of(key), false, Text::of(key), carry);
    if (placed == Placed::Yes && rules_.pipeCodes) {
        if (key == '|') pipe_ = 1;
        if (begun == 1 && key >= '0' && key <= '2') {
            pipe_ = 2;
            firstDigit_ = key;
        }
    }
    return placed != Placed::LineEnds;
}

bool LineEditor::placeColourCode(int code, uint8_t lastDigit, Text& carry) {
    line_.eraseLast(foreground_, background_);
    line_.eraseLast(foreground_, background_);
    codeBegun_ = 0;  // what was typed of it goes on whole, if it must
    const int foreground = code < 16 ? code : door::currentForeground();
    const int background = code < 16 ? door::currentBackground() : code - 16;
    const Text setting = door::ansiColorSequence(static_cast<uint8_t>(foreground | background << 4));
    const Text typed = Text("|") + Text::of(firstDigit_) + Text::of(lastDigit);
    return place(setting, true, typed, carry) != Placed::LineEnds;
}

// Puts a piece at the end of the line. One that does not fit (a character past column 79, a
// colour setting past the 78 bytes) is left out, or, on a line that wraps, ends the line and
// goes on to the next with the word it belongs to; `typed` is what the caller typed for it.
LineEditor::Placed LineEditor::place(const Text& piece, bool colour, const Text& typed, Text& carry) {
    if (line_.fits(piece.length())) {
        line_.add(piece, colour);
        door::doorWrite(piece);
        return Placed::Yes;
    }
    if (!rules_.wraps || replaying_) return Placed::LeftOut;
    moveWordOn(typed, carry);
    return Placed::LineEnds;
}

// The word being typed (what follows the last blank) leaves the line, erased where it stood,
// and goes on in `carry` with what was typed after it. A blank typed at the end of a full line
// only ends it; a line with no blank (one word of 78) breaks where it is, but for the pipe code
// begun at its end, which goes on whole.
void LineEditor::moveWordOn(const Text& typed, Text& carry) {
    if (typed == " ") return;
    const int blank = line_.lastBlank();
    const int keep = blank >= 0 ? blank + 1 : line_.pieces - codeBegun_;
    if (keep >= line_.pieces) {
        carry = typed;
        return;
    }
    const bool coloured = line_.holdsColour();
    const int wordColumns = line_.columns(line_.pieces) - line_.columns(keep);
    carry = line_.bytes.sub(line_.pieceStart[keep]) + typed;
    line_.cut(keep);
    door::doorGotoXY(column(), row_);
    // The cells the word leaves are blank in the colour the line began in, as the wall leaves
    // them; the colour in force is then the line's own again.
    if (coloured) door::doorSetColor(foreground_, background_);
    door::doorWrite(Text::repeat(' ', wordColumns));
    if (coloured) line_.replayColour();
}

}  // namespace

Text cleanMessageLine(const Text& typed) { return door::filterText(typed, true); }

Text readMessageLine(int row, LineRules rules, Text& carry) { return LineEditor(row, rules).run(carry); }

Text readMessageLine(int row) {
    Text carry;
    return readMessageLine(row, LineRules{}, carry);
}

void saveMessageFile(MessageForm form) {
    FormFiles files = filesOf(form);
    OutputFile& output = door::store::replaceFile(files.name, files.tempName);
    writeBlock(output, form);

    // The wall as it is now, inside the lock: another node's post saved a moment ago is kept.
    // Only a file that is not there counts as missing; one that cannot be read now (an I/O
    // error, no permission) must not be replaced by a wall of one post.
    door::store::InputFile old;
    const int missing = door::store::openSaved(old, files.name);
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

bool enterMessage() {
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
    Text carry;
    // Lines 1 and 2 wrap: a word that runs past the end of one goes on to the next.
    for (int i = 0; i < 3; ++i)
        typed[i] = readMessageLine(5 + i, LineRules{.wraps = i < 2, .pipeCodes = pipeCodesTaken()}, carry);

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
    if (key == 'A') return false;

    for (int i = 0; i < 3; ++i) messageLines.line[i] = cleanMessageLine(typed[i]);
    door::store::beginSave(kWallFiles, kBusyMessage);
    backUpWall("a post by " + session.userName);
    saveMessageFile(MessageForm::Ansi);
    saveMessageFile(MessageForm::Plain);
    if (logRequested()) appendPostLog();
    rebuildScreens();
    door::store::commitSave();
    armPostHook();
    return true;
}

}  // namespace app
