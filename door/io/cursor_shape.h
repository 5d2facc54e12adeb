// The local cursor's shape: hidden while the status bar is drawn, and given back as the door
// found it.
#pragma once

#include <cstdint>

namespace door {

extern uint16_t savedCursorShape;  // 0xFFFF: no shape saved yet

void hideCursor();
void restoreCursor();

}  // namespace door
