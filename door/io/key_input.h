// The one blocking key read, with its watch on carrier, the time limit and inactivity; the
// local cursor's shape.
#pragma once

#include <cstdint>

#include "door/io/door_clock.h"

namespace door {

extern uint16_t savedCursorShape;  // 0xFFFF: no shape saved yet

uint8_t doorReadKey();
// Drops the keys the caller has typed ahead, so that a prompt written next is answered only by
// a key pressed once it shows. The local keyboard is the sysop's and keeps its keys.
void doorDiscardTypeAhead();
// Ends the door as the key wait does when the caller has hung up or used up the time (a yellow
// message on row 23 to both sides, then exit code 0); returns when neither has happened.
void endOnCallLimits();
// From now on a wait to send (the caller stopped reading, XOFF, CTS down) ends the call when the
// caller's time is used up, with the message the key wait gives.
void watchTimeWhileSending();
void hideCursor();
void restoreCursor();

}  // namespace door
