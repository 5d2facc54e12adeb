#include "door/io/door_clock.h"

#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

DoorStartTime doorStartTime;

void takeDoorStartTime() {
    const platform::DosTime now = platform::getTime();
    doorStartTime = {now.hour, now.minute, now.second, now.hundredths, platform::steadyMs()};
}

int64_t steadySeconds() { return platform::steadyMs() / 1000; }

int16_t elapsedMinutes() {
    const int64_t ms = platform::steadyMs() - doorStartTime.steadyMs;
    const int64_t minutes = ms < 0 ? 0 : ms / 60000;
    return static_cast<int16_t>(minutes > INT16_MAX ? INT16_MAX : minutes);
}

int16_t minutesRemaining() { return static_cast<int16_t>(session.minutesLeft - elapsedMinutes()); }

int16_t minutesOn() { return static_cast<int16_t>(session.minutesOn + elapsedMinutes()); }

}  // namespace door
