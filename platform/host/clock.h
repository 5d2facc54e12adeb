// The host's one clock for measuring waits and elapsed time: monotonic, so it never steps when
// the time of day does (a DST change, an NTP step, a date set by hand).
#pragma once

#include <cstdint>

namespace platform::host {

// Milliseconds of the monotonic clock (since an arbitrary point, such as the boot).
int64_t monotonicMs();
// The same in microseconds.
int64_t monotonicUs();

// The same clock as it stood at the kernel's last timer interrupt: a few nanoseconds to read,
// where monotonicMs() may cost tens, and coarser by coarseClockStepMs().
int64_t monotonicCoarseMs();
int coarseClockStepMs();

}  // namespace platform::host
