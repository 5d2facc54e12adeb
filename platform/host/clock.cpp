#include "platform/host/clock.h"

#include <time.h>

namespace platform::host {

int64_t monotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t monotonicUs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t monotonicCoarseMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int coarseClockStepMs() {
    static const int step = [] {
        struct timespec res {};
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return 10;
        return static_cast<int>((res.tv_sec * 1000000000LL + res.tv_nsec + 999999) / 1000000);
    }();
    return step;
}

}  // namespace platform::host
