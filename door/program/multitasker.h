// Finding the multitasker the door runs under, and giving it idle time while the door waits.
#pragma once

#include <cstdint>

namespace door {

// In the order they are looked for after none; each names its way of giving up time.
enum class MultitaskerType : uint8_t { none, desqview, windows, os2v20, os2v21 };

// The multitasker found at start-up: what releaseTimeSlice gives idle time to, and what the key
// wait tests before releasing time.
extern MultitaskerType multitaskerType;

MultitaskerType detectMultitasker();
void releaseTimeSlice();

}  // namespace door
