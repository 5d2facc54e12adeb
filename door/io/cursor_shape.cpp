// The local cursor's shape, saved once from the BIOS the first time it is changed.
#include "door/io/cursor_shape.h"

#include "platform/pc.h"

namespace door {

uint16_t savedCursorShape = 0xFFFF;

namespace {

constexpr uint16_t kHiddenCursorShape = 0x2000;  // bit 5 of the start line hides the cursor

void saveCursorShapeOnce() {
    if (savedCursorShape == 0xFFFF) savedCursorShape = platform::biosCursorShape();
}

}  // namespace

void hideCursor() {
    saveCursorShapeOnce();
    platform::biosSetCursorShape(kHiddenCursorShape);
}

void restoreCursor() {
    saveCursorShapeOnce();
    platform::biosSetCursorShape(savedCursorShape);
}

}  // namespace door
