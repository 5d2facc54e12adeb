// The sysop's two-line status bar on screen rows 24 and 25; never sent to the caller.
#pragma once

namespace door {

extern bool helpPageShown;

void drawStatusBar(bool clearFirst);

}  // namespace door
