// The key wait: the sysop's keyboard and the caller's line, and the call's limits watched
// while nothing comes.
#include "door/keys/key_wait.h"

#include "door/console/status_bar.h"
#include "door/console/sysop_keys.h"
#include "door/io/door_clock.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/keys/caller_keys.h"
#include "door/keys/screen_probe.h"
#include "door/program/diagnostics.h"
#include "door/program/multitasker.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

constexpr int32_t kIdlePeriodSeconds = 60;
constexpr int16_t kIdlePeriodsAllowed = 3;
// How long an ESC from the caller waits for the rest of a key's sequence: a terminal sends a
// sequence in one piece, and even at 300 bps its bytes are 33 ms apart.
constexpr int64_t kSequenceSettleMs = 150;
// A timed wait's last stretch shorter than this is slept in small steps, not left to the idle
// wait, which wakes only at input or at the next timer tick (55 ms).
constexpr int64_t kShortWaitMs = 60;
constexpr int kShortStepMs = 5;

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

// What the wait keeps between calls: the caller's bytes of a key not yet complete, a local key
// doorKeyWaiting took in, and the idle watch, which a short wait does not start again.
struct KeyWaitState {
    CallerKeyDecoder callerBytes;
    int64_t lastCallerByteMs = 0;
    std::optional<DoorKey> heldLocalKey;
    int64_t idlePeriodStart = -1;  // steady seconds; -1 until the first wait
    int16_t idlePeriods = 0;
};
KeyWaitState keyWait;

enum class Read : uint8_t { raw, decoded };

void startIdleWatch() {
    keyWait.idlePeriodStart = steadySeconds();
    keyWait.idlePeriods = 0;
}

// Carrier, time and inactivity, as in every empty pass of a wait.
void watchCallLimits() {
    if (isRemote() && !comCarrier()) endWith(kCarrierLost);
    if (keyWait.idlePeriodStart < 0) startIdleWatch();
    if (steadySeconds() - keyWait.idlePeriodStart > kIdlePeriodSeconds) {
        drawStatusBar(false);
        keyWait.idlePeriodStart = steadySeconds();
        ++keyWait.idlePeriods;
        if (keyWait.idlePeriods >= kIdlePeriodsAllowed) endWith(kInactive);
    }
    if (minutesRemaining() < 1) endWith(kTimeUsedUp);
}

// A local key: a character, an extended key (a decoded read only), or none when it was a hot
// key (handled) or, in a raw read, an extended key for the hook.
std::optional<DoorKey> localKey(Read read) {
    if (keyWait.heldLocalKey) {
        DoorKey key = *keyWait.heldLocalKey;
        keyWait.heldLocalKey.reset();
        // An extended key doorKeyWaiting took in is the door's only in a decoded read.
        if (read == Read::decoded || key.scanCode == 0) return key;
        return std::nullopt;
    }
    uint8_t scanCode = 0;
    const uint8_t key = readSysopKey(read == Read::decoded ? &scanCode : nullptr);
    if (key != 0 || scanCode != 0) return DoorKey{key, KeySource::sysop, scanCode};
    return std::nullopt;
}

// Moves what the ring holds into the decoder; true when the held bytes are settled (nothing
// came for a while, so an ESC alone is the Escape key).
bool takeCallerBytes() {
    CallerKeyDecoder& bytes = keyWait.callerBytes;
    bool fed = false;
    // The screen probe's answer never comes through, and a wait it arrives in goes on with its
    // idle watch as it was.
    while (!bytes.full() && callerByteReady()) {
        bytes.feed(takeCallerByte());
        fed = true;
    }
    if (bytes.empty()) return false;
    const int64_t now = platform::steadyMs();
    if (fed) keyWait.lastCallerByteMs = now;
    return now - keyWait.lastCallerByteMs >= kSequenceSettleMs;
}

// The caller's next key, decoded, from the bytes the ring holds.
std::optional<DoorKey> callerKey() {
    const bool settled = takeCallerBytes();
    DecodedKey decoded;
    if (!keyWait.callerBytes.next(decoded, settled)) return std::nullopt;
    return DoorKey{decoded.character, KeySource::caller, decoded.scanCode};
}

// Whether callerKey would give a key now; the held bytes stay for it.
bool callerKeyReady() {
    const bool settled = takeCallerBytes();
    CallerKeyDecoder look = keyWait.callerBytes;
    DecodedKey decoded;
    return look.next(decoded, settled);
}

// One look at both sides, without waiting. `hotKey` tells that the sysop's key was a hot key,
// after which a wait begins again.
std::optional<DoorKey> takeKey(Read read, bool& hotKey) {
    if (keyWait.heldLocalKey || platform::keyPressed()) {
        if (auto key = localKey(read)) return key;
        hotKey = true;
        return std::nullopt;
    }
    if (!isRemote()) return std::nullopt;
    if (read == Read::decoded) return callerKey();
    uint8_t held = 0;
    if (keyWait.callerBytes.takeByte(held)) return DoorKey{held, KeySource::caller};
    if (callerByteReady()) return DoorKey{takeCallerByte(), KeySource::caller};
    return std::nullopt;
}

// Waits for a key; with a time-out (`timeoutMs` 0 or more), none once it has passed. A wait
// without one starts the idle watch afresh, as it always did; a timed wait, which a door may
// make many times a second, goes on with the watch the last key started.
std::optional<DoorKey> waitForKey(Read read, int64_t timeoutMs) {
    const bool timed = timeoutMs >= 0;
    const int64_t deadlineMs = timed ? platform::steadyMs() + timeoutMs : 0;
    for (;;) {
        // A new wait: at entry and after every hot key.
        if (!timed) {
            startIdleWatch();
            drawStatusBar(false);
        }
        if (isRemote() && !comCarrier()) endWith(kCarrierLost);

        for (;;) {
            bool hotKey = false;
            if (auto key = takeKey(read, hotKey)) {
                startIdleWatch();
                return key;
            }
            if (hotKey) break;
            // Watched in every empty pass, not only when a wait begins, so that a caller who
            // hangs up at a prompt frees the node at once instead of after the idle limit.
            watchCallLimits();
            if (timed) {
                const int64_t leftMs = deadlineMs - platform::steadyMs();
                if (leftMs <= 0) return std::nullopt;
                if (leftMs < kShortWaitMs) {
                    platform::delayMs(leftMs < kShortStepMs ? static_cast<int>(leftMs) : kShortStepMs);
                    continue;
                }
            }
            // The idle wait then wakes at the next tick: for the time-out, or for an ESC held
            // to see whether a sequence follows.
            if (timed || !keyWait.callerBytes.empty() || callerBytesHeld()) platform::biosTicks();
            if (multitaskerType != MultitaskerType::none) releaseTimeSlice();
        }
    }
}

}  // namespace

void endOnCallLimits() {
    if (isRemote() && !comCarrier()) endWith(kCarrierLost);
    if (minutesRemaining() < 1) endWith(kTimeUsedUp);
}

DoorKey doorReadKeyWithSource() { return *waitForKey(Read::raw, -1); }

uint8_t doorReadKey() { return doorReadKeyWithSource().key; }

DoorKey doorGetKey() { return *waitForKey(Read::decoded, -1); }

std::optional<DoorKey> doorReadKeyFor(int32_t milliseconds) {
    return waitForKey(Read::decoded, milliseconds < 0 ? 0 : milliseconds);
}

bool doorKeyWaiting() {
    watchCallLimits();
    if (keyWait.heldLocalKey) return true;
    if (platform::keyPressed()) {
        keyWait.heldLocalKey = localKey(Read::decoded);  // none after a hot key
        if (keyWait.heldLocalKey) return true;
    }
    if (isRemote() && callerKeyReady()) return true;
    platform::biosTicks();  // a loop of these polls idles to the next tick, not the next second
    return false;
}

void watchTimeWhileSending() { comState.sendWaitWatch = &endOnCallLimits; }

void resetKeyWait() { keyWait = {}; }

void dropHeldCallerBytes() { keyWait.callerBytes.clear(); }

void doorDiscardTypeAhead() {
    if (!isRemote()) return;
    // A millisecond's wait first: the machine takes in what the line holds after a wait, so
    // bytes the caller sent a moment ago (the rest of a paste) are dropped too.
    platform::delayMs(1);
    comDiscardInput();
    discardCallerBytes();
    dropHeldCallerBytes();
}

}  // namespace door
