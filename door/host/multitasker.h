// Finding the multitasker the door runs under, and giving it idle time while the door waits.
#pragma once

#include <cstdint>

namespace door {

enum MultitaskerType : uint16_t {
    mtNone = 0,
    mtDesqview = 1,
    mtWindows = 2,
    mtOs2v20 = 3,
    mtOs2v21 = 4,
};

extern uint16_t multitaskerType;  // kept for releaseTimeSlice

uint16_t detectMultitasker();
void releaseTimeSlice();

}  // namespace door
