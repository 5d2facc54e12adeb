// The one blocking key read, with its watch on carrier, the time limit and inactivity; the
// door's time arithmetic; the local cursor's shape.
#pragma once

#include <cstdint>

namespace door {

struct DoorStartTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;
};

extern DoorStartTime doorStartTime;
extern uint16_t savedCursorShape;  // 0xFFFF: no shape saved yet

uint8_t doorReadKey();
// Drops the keys the caller has typed ahead, so that a prompt written next is answered only by
// a key pressed once it shows. The local keyboard is the sysop's and keeps its keys.
void doorDiscardTypeAhead();
int16_t elapsedMinutes();
int16_t minutesRemaining();
void hideCursor();
void restoreCursor();

// The time of day in seconds (hour * 3600 + minute * 60 + second).
int32_t secondsOfDay();

}  // namespace door
