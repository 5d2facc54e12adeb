// The sysop's two-line status bar on screen rows 24 and 25; never sent to the caller.
#pragma once

#include "platform/text.h"

namespace door {

extern bool helpPageShown;

void drawStatusBar(bool clearFirst);

// The door's name, centred on the bar's top row from its next redraw (the first key wait
// redraws it).
void doorSetTitle(const platform::Text& title);

}  // namespace door
