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

// How a picture's file is laid out, for showing it as its artist drew it.
struct FileLayout {
    int32_t textBytes = -1;  // the file's text ends here (a SAUCE record after it is never shown)
    int16_t columns = 0;     // the picture's width; 0 when not known
};
// doorShowFile of a picture: only its text bytes, and, when the picture is at least as wide as
// the caller's screen, a line that fills the screen goes out without its line end (the
// terminal has moved to the next line already; a line end would leave a blank one).
void doorShowFile(const platform::Text& fileName, bool paging, const FileLayout& layout);
bool doorDetectAnsi();
int16_t waitRemoteByte(int16_t seconds);

}  // namespace door
