// Showing a text file with optional paging, and asking the caller's terminal whether it
// understands ANSI.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace door {

void doorShowFile(const platform::Text& fileName, bool paging);
// The same for a file of a folder others may write to: never shown through a link, and only
// when it is a regular file.
void doorShowFolderFile(platform::FolderHandle folder, const platform::Text& name, bool paging);
bool doorDetectAnsi();
int16_t waitRemoteByte(int16_t seconds);

}  // namespace door
