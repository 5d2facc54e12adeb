// The local ANSI interpreter on arbitrary bytes, on the simulated console. The first byte picks
// the window: the door's own (rows 1-23, the status bar below it) or a narrower one with its
// edges taken from that byte. Beyond the sanitizers it checks after every byte that
// - the cursor stays inside the window;
// - the sequence being collected never holds more than 255 bytes;
// and at the end that no cell outside the window changed (the status bar rows 24-25 among them)
// and that the bell rang no more often than BEL came in: the interpreter never answers or sounds
// anything of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "door/io/ansi_console.h"
#include "door/program/startup.h"
#include "platform/pc.h"
#include "platform/sim.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Window {
    int left, top, right, bottom;
};

Window pickWindow(uint8_t control) {
    if ((control & 0x80) == 0) return {1, 1, platform::kScreenColumns, 23};
    // The left edge up to 7 columns in, the others up to 3; the smallest is 70 x 19.
    return {1 + (control & 7), 1 + ((control >> 3) & 3), platform::kScreenColumns - ((control >> 5) & 3),
            platform::kScreenRows - ((control >> 5) & 3)};
}

bool outside(const Window& w, int column, int row) {
    return column < w.left || column > w.right || row < w.top || row > w.bottom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t control = bytes[0];
    ++bytes;
    --size;

    // A fresh machine for every input, so that a finding replays from its file alone.
    platform::sim::reset();
    door::resetDoorState();

    // Cells outside the window get a pattern no blank and no written glyph would leave behind
    // by chance in that attribute.
    const Window w = pickWindow(control);
    uint8_t* video = platform::videoMemory(0xB800);
    for (int row = 1; row <= platform::kScreenRows; ++row)
        for (int column = 1; column <= platform::kScreenColumns; ++column)
            if (outside(w, column, row)) {
                uint8_t* cell = video + ((row - 1) * platform::kScreenColumns + (column - 1)) * 2;
                cell[0] = static_cast<uint8_t>(column + row);
                cell[1] = 0x5A;
            }
    uint8_t before[platform::kVideoBytes];
    std::memcpy(before, video, sizeof before);

    platform::conWindow(w.left, w.top, w.right, w.bottom);
    const int width = w.right - w.left + 1, height = w.bottom - w.top + 1;
    size_t bels = 0;
    for (size_t i = 0; i < size; ++i) {
        bels += bytes[i] == 7;
        door::localPutChar(bytes[i]);
        const int x = platform::conWhereX(), y = platform::conWhereY();
        check(x >= 1 && x <= width && y >= 1 && y <= height);
        check(door::ansiState.pendingSequence.length() <= 255);
    }

    for (int row = 1; row <= platform::kScreenRows; ++row)
        for (int column = 1; column <= platform::kScreenColumns; ++column)
            if (outside(w, column, row)) {
                const size_t at = static_cast<size_t>(((row - 1) * platform::kScreenColumns + (column - 1)) * 2);
                check(video[at] == before[at] && video[at + 1] == before[at + 1]);
            }
    check(static_cast<size_t>(platform::sim::bellCount()) <= bels);
    return 0;
}
