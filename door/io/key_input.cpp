// The key wait and the time limit's clock.
#include "door/io/key_input.h"

#include "door/console/status_bar.h"
#include "door/console/sysop_keys.h"
#include "door/host/diagnostics.h"
#include "door/host/multitasker.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

uint16_t savedCursorShape = 0xFFFF;

namespace {

constexpr int32_t kIdlePeriodSeconds = 60;
constexpr int16_t kIdlePeriodsAllowed = 3;
constexpr uint16_t kHiddenCursorShape = 0x2000;  // bit 5 of the start line hides the cursor

struct Closing {
    const char* message;
    int pauseMs;
};
// The double blank in the carrier message is part of the text, not a typo.
constexpr Closing kCarrierLost = {"Loss of Carrier Detected!  Returning to BBS!", 0};
constexpr Closing kTimeUsedUp = {"Sorry, your time has expired!", 1000};
constexpr Closing kInactive = {"Keyboard input time has expired!", 1000};

[[noreturn]] void endWith(const Closing& reason) {
    tellSysop({reason.message}, platform::Severity::Notice);
    doorGotoXY(1, 23);
    doorSetColor(14, 0);
    doorWriteLn("");
    doorWriteLn(reason.message);
    if (reason.pauseMs > 0) platform::delayMs(reason.pauseMs);
    platform::endProgram(0);
}

void saveCursorShapeOnce() {
    if (savedCursorShape == 0xFFFF) savedCursorShape = platform::biosCursorShape();
}

}  // namespace

void endOnCallLimits() {
    if (isRemote() && !comCarrier()) endWith(kCarrierLost);
    if (minutesRemaining() < 1) endWith(kTimeUsedUp);
}

uint8_t doorReadKey() {
    for (;;) {
        // A new wait: at entry and after every hot key.
        int64_t periodStart = steadySeconds();
        drawStatusBar(false);
        int16_t idlePeriods = 0;
        if (isRemote() && !comCarrier()) endWith(kCarrierLost);

        for (;;) {
            // A waiting local key goes before a waiting caller byte.
            if (platform::keyPressed()) {
                uint8_t key = readSysopKey();
                if (key != 0) return key;
                break;  // a hot key was handled
            }
            if (isRemote() && comCharReady()) return static_cast<uint8_t>(comReadByte());

            // Watched in every empty pass, not only when a wait begins, so that a caller who
            // hangs up at a prompt frees the node at once instead of after the idle limit.
            if (isRemote() && !comCarrier()) endWith(kCarrierLost);

            if (steadySeconds() - periodStart > kIdlePeriodSeconds) {
                drawStatusBar(false);
                periodStart = steadySeconds();
                ++idlePeriods;
                if (idlePeriods >= kIdlePeriodsAllowed) endWith(kInactive);
            }
            if (minutesRemaining() < 1) endWith(kTimeUsedUp);
            if (multitaskerType != MultitaskerType::none) releaseTimeSlice();
        }
    }
}

void doorDiscardTypeAhead() {
    if (!isRemote()) return;
    // A millisecond's wait first: the machine takes in what the line holds after a wait, so
    // bytes the caller sent a moment ago (the rest of a paste) are dropped too.
    platform::delayMs(1);
    comDiscardInput();
}

void watchTimeWhileSending() { comState.sendWaitWatch = &endOnCallLimits; }

void hideCursor() {
    saveCursorShapeOnce();
    platform::biosSetCursorShape(kHiddenCursorShape);
}

void restoreCursor() {
    saveCursorShapeOnce();
    platform::biosSetCursorShape(savedCursorShape);
}

}  // namespace door
