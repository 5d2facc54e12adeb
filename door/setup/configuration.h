// The command line, the five-line configuration file, the local log-on, and the choice of the
// drop-file reader.
#pragma once

#include "platform/text.h"

namespace door {

using platform::Text;

// Reads the command line and the configuration file, then runs the local log-on or the drop
// file reader that line 1 names. Returns only with the session filled; every failure writes its
// message on the local screen and ends the program with exit code 0.
void readConfiguration();

// Two bells, `prefix`, the drop directory upper-cased, `suffix` and CR LF on the local screen;
// then the program ends with exit code 0. The sysop's diagnostic gives the host path of
// `dosPath`, the drop file, and why it failed.
[[noreturn]] void dropFileFail(const Text& prefix, const Text& suffix, const Text& dosPath);

// The message of a set-up error: two bells, the text and CR LF on the local screen, then the
// end of the program with exit code 0.
[[noreturn]] void setupFail(const Text& message);

}  // namespace door
