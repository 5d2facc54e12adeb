// The caller's type-ahead dropped, and the local cursor's shape. The key wait itself is
// door/keys/key_wait.h.
#pragma once

#include <cstdint>

#include "door/io/door_clock.h"

namespace door {

extern uint16_t savedCursorShape;  // 0xFFFF: no shape saved yet

// Drops the keys the caller has typed ahead, so that a prompt written next is answered only by
// a key pressed once it shows. The local keyboard is the sysop's and keeps its keys.
void doorDiscardTypeAhead();
void hideCursor();
void restoreCursor();

}  // namespace door
