// The door's one clock for elapsed time: the time on, the time left, inactivity and the chat's
// timers are counted on the platform's steady clock, so a step of the time of day (the DST
// fall-back hour, an NTP step, a date set by hand) changes none of them. The time of day is only
// shown and logged.
#pragma once

#include <cstdint>

namespace door {

// When the call began: the time of day, as shown, and the steady clock, as counted.
struct DoorStartTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;
    int64_t steadyMs = 0;
};

extern DoorStartTime doorStartTime;

// Takes the start of the call now.
void takeDoorStartTime();

// Whole seconds of the steady clock; differences of two readings are elapsed seconds.
int64_t steadySeconds();

// Whole minutes since the start of the call (never negative), and the caller's minutes left.
int16_t elapsedMinutes();
int16_t minutesRemaining();
// The caller's minutes on the BBS: what the drop file said at the start, and the door's own.
int16_t minutesOn();

}  // namespace door
