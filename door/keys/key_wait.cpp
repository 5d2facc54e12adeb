// The key wait: the sysop's keyboard and the caller's line, and the call's limits watched
// while nothing comes.
#include "door/keys/key_wait.h"

#include "door/console/status_bar.h"
#include "door/console/sysop_keys.h"
#include "door/io/door_clock.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/program/diagnostics.h"
#include "door/program/multitasker.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

constexpr int32_t kIdlePeriodSeconds = 60;
constexpr int16_t kIdlePeriodsAllowed = 3;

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

}  // namespace

void endOnCallLimits() {
    if (isRemote() && !comCarrier()) endWith(kCarrierLost);
    if (minutesRemaining() < 1) endWith(kTimeUsedUp);
}

DoorKey doorReadKeyWithSource() {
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
                if (key != 0) return {key, KeySource::sysop};
                break;  // a hot key was handled
            }
            if (isRemote() && comCharReady()) return {static_cast<uint8_t>(comReadByte()), KeySource::caller};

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

uint8_t doorReadKey() { return doorReadKeyWithSource().key; }

void watchTimeWhileSending() { comState.sendWaitWatch = &endOnCallLimits; }

}  // namespace door
