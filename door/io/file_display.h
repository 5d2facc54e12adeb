// Showing a text file with optional paging, and asking the caller's terminal whether it
// understands ANSI.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

void doorShowFile(const platform::Text& fileName, bool paging);
bool doorDetectAnsi();
int16_t waitRemoteByte(int16_t seconds);

}  // namespace door
