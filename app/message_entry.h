// Message entry, the two message files and the post log.
#pragma once

#include "platform/text.h"

namespace app {

enum class MessageForm { Ansi, Plain };

struct MessageLines {
    platform::Text line[3];
};

extern MessageLines messageLines;

void enterMessage();
platform::Text readMessageLine(int row);
void saveMessageFile(MessageForm form);
void appendPostLog();

// The three lines as they are saved: colour sequences kept, every other escape sequence and
// control byte left out.
platform::Text cleanMessageLine(const platform::Text& typed);

}  // namespace app
