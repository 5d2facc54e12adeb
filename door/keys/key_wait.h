// The one blocking key read. A key comes from the sysop's keyboard (hot keys are handled on
// the way and the wait goes on) or from the caller's line, the sysop's first when both wait.
// All along it watches carrier, the caller's time limit and inactivity, and each idle minute
// it redraws the status bar, whose clock then moves on.
#pragma once

#include <cstdint>

namespace door {

enum class KeySource : uint8_t { sysop, caller };

struct DoorKey {
    uint8_t key = 0;
    KeySource source = KeySource::sysop;
};

// Waits for the next key and says whose it is.
DoorKey doorReadKeyWithSource();
// The same key, for a door that does not ask whose it is.
uint8_t doorReadKey();

// Ends the door as the key wait does when the caller has hung up or used up the time (a yellow
// message on row 23 to both sides, then exit code 0); returns when neither has happened.
void endOnCallLimits();
// From now on a wait to send (the caller stopped reading, XOFF, CTS down) ends the call when the
// caller's time is used up, with the message the key wait gives.
void watchTimeWhileSending();

}  // namespace door
