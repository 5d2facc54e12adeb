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

void enterMessage();
// One line typed on screen row `row`, from column 2: printable bytes and colour settings, at
// most 78 bytes; backspace (BS or DEL) takes the last one back on both screens. What the line
// leaves out is not echoed, so the row shows what will be stored.
platform::Text readMessageLine(int row);
void saveMessageFile(MessageForm form);
void appendPostLog();

// The three lines as they are saved: colour settings kept, every other escape sequence and
// control byte left out (readMessageLine already gives them so).
platform::Text cleanMessageLine(const platform::Text& typed);

}  // namespace app
