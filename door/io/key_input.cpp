// The caller's type-ahead dropped and the local cursor's shape.
#include "door/io/key_input.h"

#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "platform/pc.h"

namespace door {

uint16_t savedCursorShape = 0xFFFF;

namespace {

constexpr uint16_t kHiddenCursorShape = 0x2000;  // bit 5 of the start line hides the cursor

void saveCursorShapeOnce() {
    if (savedCursorShape == 0xFFFF) savedCursorShape = platform::biosCursorShape();
}

}  // namespace

void doorDiscardTypeAhead() {
    if (!isRemote()) return;
    // A millisecond's wait first: the machine takes in what the line holds after a wait, so
    // bytes the caller sent a moment ago (the rest of a paste) are dropped too.
    platform::delayMs(1);
    comDiscardInput();
}

void hideCursor() {
    saveCursorShapeOnce();
    platform::biosSetCursorShape(kHiddenCursorShape);
}

void restoreCursor() {
    saveCursorShapeOnce();
    platform::biosSetCursorShape(savedCursorShape);
}

}  // namespace door
