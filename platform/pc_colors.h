// The eight base colours as the PC numbers them (blue 1, green 2, red 4) and as ANSI and
// curses do (red 1, green 2, blue 4). Swapping the red and blue bits turns either order into
// the other, so one table serves both ways.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint8_t kSwappedColorOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ANSI's number (30 + n, 40 + n) of a PC colour 0 to 7, and the other way.
constexpr int ansiColorOf(int pcColor) { return kSwappedColorOrder[pcColor & 7]; }
constexpr int pcColorOf(int ansiColor) { return kSwappedColorOrder[ansiColor & 7]; }

}  // namespace platform
