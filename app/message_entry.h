// Message entry, the two message files and the post log.
#pragma once

#include "door/door.h"
#include "platform/text.h"

namespace app {

enum class MessageForm { Ansi, Plain };

struct MessageLines {
    platform::Text line[3];
};

extern MessageLines messageLines;
// The wall's lock file, its journal and the journal's temporary.
extern const door::store::SaveNames kWallFiles;

// The entry screen, then the save or the abort; true when the post was saved. A save that
// fails ends the door.
bool enterMessage();

struct LineRules {
    // A piece that does not fit does not end the line: the word being typed moves on.
    bool wraps = false;
    // "|" and two digits 00 to 23 set a colour; "||" is one "|".
    bool pipeCodes = false;
};

// One line typed on screen row `row`, from column 2: printable bytes and colour settings, at
// most 78 bytes; backspace (BS or DEL) takes the last one back on both screens, never going
// back into the line before. What the line leaves out is not echoed, so the row shows what
// will be stored. A line that does not wrap ends at its 78th byte; one that wraps ends only on
// Enter or when a piece does not fit, and then gives in `carry` the word that moves on to the
// next line (what follows its last blank), erased from this row. The line begins with what
// `carry` holds, typed again.
platform::Text readMessageLine(int row, LineRules rules, platform::Text& carry);
platform::Text readMessageLine(int row);  // a line that does not wrap, nothing carried in
void saveMessageFile(MessageForm form);
void appendPostLog();

// The three lines as they are saved: colour settings kept, every other escape sequence and
// control byte left out (readMessageLine already gives them so).
platform::Text cleanMessageLine(const platform::Text& typed);

}  // namespace app
