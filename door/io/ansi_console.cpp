// The local ANSI interpreter. Its state is the length of the sequence received so far, so a
// sequence may arrive split over any number of writes.
//
// Sequences acted on (ESC is byte 27; n, r, c decimal parameters; a missing number is 0, and
// numbers wrap at 16 bits):
//
//   ESC [ s         save the cursor position
//   ESC [ u         restore the saved position (1,1 until one is saved)
//   ESC [ K         clear from the cursor to the end of the line
//   ESC [ H, ESC [ F        cursor to column 1, row 1
//   ESC [ A/B/C/D           cursor up/down/right/left one
//   ESC [ n A/B/C/D         cursor up/down/right/left n, or not at all
//   ESC [ r H, ESC [ r F    cursor to column 1, row r
//   ESC [ r ; c H (or F)    cursor to column c, row r
//   ESC [ 2 J               clear the window, cursor to its top left corner
//   ESC [ n ; n ... m       colour: 0 grey on black, 1 bright, 5 blink, 30-37 text, 40-47 back
//
// Outside a sequence: NUL is ignored, BS and DEL erase the character left of the cursor, TAB
// fills with blanks to the next column 8k+1, FF clears the window.
//
// Anything else after "ESC [" (";", "?", "J", "m", lower-case "f" ...) ends the sequence with
// nothing done. Such a byte is dropped; bytes after it show as text. ESC followed by anything
// but "[" shows the ESC glyph and that byte; a second ESC starts a new sequence instead. Nothing
// is ever answered: the cursor position request ESC [ 6 n is swallowed.
#include "door/io/ansi_console.h"
#include "door/io/escape_filter.h"

#include "platform/pc.h"
#include "platform/pc_colors.h"

namespace door {

AnsiConsoleState ansiState;

namespace {

using platform::Text;

constexpr uint8_t kEsc = 27;

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// The console ignores a target outside the window, so a move goes the full count or not at
// all.
void moveBy(int columns, int rows) {
    platform::conGotoXY(platform::conWhereX() + columns, platform::conWhereY() + rows);
}

// ---------------------------------------------------------------- idle

void writeTab() {
    platform::conWriteByte(' ');
    while (platform::conWhereX() % 8 != 1) platform::conWriteByte(' ');
}

void putIdle(uint8_t b) {
    switch (b) {
        case kEsc:
            ansiState.pendingSequence = Text::of(kEsc);
            break;
        case 0:
            break;
        case 8:
        case 127:
            if (platform::conWhereX() != 1) {
                platform::conWriteByte(8);
                platform::conWriteByte(' ');
                platform::conWriteByte(8);
            }
            break;
        case 9:
            writeTab();
            break;
        case 12:
            platform::conClrScr();
            break;
        default:
            platform::conWriteByte(b);
            break;
    }
}

// ---------------------------------------------------------------- ESC seen

void putAfterEsc(uint8_t b) {
    if (b == '[') {
        ansiState.pendingSequence += b;
        return;
    }
    platform::conWriteByte(kEsc);
    if (b != kEsc) {
        platform::conWriteByte(b);
        ansiState.pendingSequence.clear();
    }
}

// ---------------------------------------------------------------- ESC [ seen

void putAfterBracket(uint8_t b) {
    if (isDigit(b)) {
        ansiState.pendingSequence += b;
        return;
    }
    switch (b) {
        case 's':
            ansiState.savedRow = static_cast<int16_t>(platform::conWhereY());
            ansiState.savedColumn = static_cast<int16_t>(platform::conWhereX());
            break;
        case 'u':
            platform::conGotoXY(ansiState.savedColumn, ansiState.savedRow);
            break;
        case 'K':
            platform::conClrEol();
            break;
        case 'H':
        case 'F':
            platform::conGotoXY(1, 1);
            break;
        case 'A': moveBy(0, -1); break;
        case 'B': moveBy(0, 1); break;
        case 'C': moveBy(1, 0); break;
        case 'D': moveBy(-1, 0); break;
        default:
            break;
    }
    ansiState.pendingSequence.clear();
}

// ---------------------------------------------------------------- final bytes
// Each handler gets the parameters followed by the final byte.

void finalUp(Text& p) { moveBy(0, -takeNumber(p)); }
void finalDown(Text& p) { moveBy(0, takeNumber(p)); }
void finalRight(Text& p) { moveBy(takeNumber(p), 0); }
void finalLeft(Text& p) { moveBy(-takeNumber(p), 0); }

void finalPosition(Text& p) {
    int row = takeNumber(p);
    if (p[0] != ';') {
        platform::conGotoXY(1, row);
        return;
    }
    p.erase(0, 1);
    if (isDigit(p[0])) {
        int column = takeNumber(p);
        platform::conGotoXY(column, row);
    }
}

void finalErase(Text& p) {
    if (takeNumber(p) == 2) platform::conClrScr();
}

void applyColour(uint16_t n, uint8_t& attr) {
    if (n == 0) {
        attr = 7;
    } else if (n == 1) {
        attr |= 0x08;
    } else if (n == 5) {
        attr |= 0x80;
    } else if (n >= 30 && n <= 37) {
        attr = static_cast<uint8_t>((attr & ~0x07) | platform::pcColorOf(n - 30));
    } else if (n >= 40 && n <= 47) {
        attr = static_cast<uint8_t>((attr & ~0x70) | (platform::pcColorOf(n - 40) << 4));
    }
}

// The number whose digits start at `at` (0 when there are none), as takeNumber reads it; `at`
// moves past them.
uint16_t numberAt(const Text& text, int& at) {
    uint16_t value = 0;
    for (; isDigit(text[at]); ++at) value = static_cast<uint16_t>(value * 10 + (text[at] - '0'));
    return value;
}

// Read where they stand: a colour sequence comes with every line a screen sends.
void finalColour(Text& p) {
    uint8_t attr = platform::conTextAttr();
    applyColourParameters(p, attr);
    platform::conSetTextAttr(attr);
}

}  // namespace

void applyColourParameters(const Text& parameters, uint8_t& attribute) {
    int at = 0;
    for (;;) {
        applyColour(numberAt(parameters, at), attribute);
        if (parameters[at] != ';') break;
        ++at;
    }
}

namespace {

struct FinalByte {
    uint8_t byte;
    void (*act)(Text& parameters);
};

constexpr FinalByte kFinalBytes[] = {
    {'A', finalUp},       {'B', finalDown},     {'C', finalRight}, {'D', finalLeft},
    {'H', finalPosition}, {'F', finalPosition}, {'J', finalErase}, {'m', finalColour},
};

// ---------------------------------------------------------------- collecting parameters

void putParameter(uint8_t b) {
    Text& seq = ansiState.pendingSequence;
    if (isDigit(b) || b == ';') {
        seq += b;  // past 255 bytes the text cuts it off; collecting goes on
        return;
    }
    seq.erase(0, 2);
    seq += b;
    for (const FinalByte& f : kFinalBytes) {
        if (f.byte == b) {
            f.act(seq);
            break;
        }
    }
    seq.clear();
}

}  // namespace

uint16_t takeNumber(Text& text) {
    uint16_t value = 0;
    int digits = 0;
    while (isDigit(text[digits])) {
        value = static_cast<uint16_t>(value * 10 + (text[digits] - '0'));
        ++digits;
    }
    text.erase(0, digits);
    return value;
}

int localPutColourSequence(const Text& text, int at) {
    // Well short of the 255 bytes a pending sequence holds, so that nothing is cut.
    constexpr int kLongest = 64;
    if (!ansiState.pendingSequence.empty() || text[at] != kEsc || text[at + 1] != '[' || !isDigit(text[at + 2]))
        return 0;
    int end = at + 3;
    while (end < text.length() && end - at < kLongest && (isDigit(text[end]) || text[end] == ';')) ++end;
    if (text[end] != 'm') return 0;
    Text parameters = text.sub(at + 2, end + 1 - (at + 2));  // what putParameter hands on, the m last
    finalColour(parameters);
    return end + 1 - at;
}

void localPutChar(uint8_t byte) {
    if (byte >= ' ' && byte != 127 && ansiState.pendingSequence.empty()) {
        platform::conWriteByte(byte);  // a glyph outside a sequence, the common byte
        return;
    }
    switch (ansiState.pendingSequence.length()) {
        case 0: putIdle(byte); break;
        case 1: putAfterEsc(byte); break;
        case 2: putAfterBracket(byte); break;
        default: putParameter(byte); break;
    }
}

}  // namespace door
