// The drop-file readers: each takes its file from the session's drop directory, fills the
// session and returns, or reports its failure through dropFileFail.
#pragma once

#include <string_view>

#include "door/setup/session.h"
#include "platform/text.h"

namespace door {

void readDoorSys();
void readDorinfoDef();
void readCallinfoBbs();
void readSfdoorsDat();
void readPcboardSys();
void readChainTxt();
void readTribbsSys();
void readDoor32Sys();
// BBSDEV.DRP: the file BBSDEV_DRP names, else BBSDEV.DRP in the drop directory.
void readBbsdevDrp();

// The character set an IANA name (or one of its registered aliases, in any case) stands for;
// unknown for every set but UTF-8, IBM437 and US-ASCII.
CallerCharset callerCharsetNamed(std::string_view name);

// Removes blanks (and only blanks) from both ends.
void trimSpaces(platform::Text& text);

// The serial port named by a COMn text: its fourth character as a number.
int16_t portFromComText(const platform::Text& text);

}  // namespace door
