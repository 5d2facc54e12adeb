// The short way through the port accesses a polled sender makes for every byte: its reads of
// MCR, MSR and LSR, its write of the MCR value the register holds, CLI and STI. While the
// machine has no device work and is not due to ask the line, these touch nothing but the
// UART's registers and the idle count, so they are worked out inline where the door makes them;
// every other access takes the machine's long way. Internal to the machine: a door reaches it
// only through pc.h and never uses what it holds.
#pragma once

#include <cstdint>

#include "platform/pic8259.h"
#include "platform/uart16550.h"
#include "platform/wire.h"

namespace platform {

class Wire;

struct UartSlot {
    Uart16550 uart;
    uint16_t base = 0;
    // What the UART's line side is wired to, opened when the door first touches the UART.
    Wire* wire = nullptr;
    int irq = 0;
    bool asserted = false;
    // The last value read from IIR, LSR and MSR: a status read that shows no change is an
    // empty poll.
    int lastStatus[3] = {-1, -1, -1};
    // The modem lines as the main line last read them from MSR: a change since then (a
    // hang-up) is news the polling loop has not seen yet, however many waits it was found
    // before. A loop that never reads MSR is not kept from waiting for good: after a few
    // waits given up for one change, the change counts as seen.
    uint8_t modemLinesSeen = 0;
    uint8_t waitsGivenUp = 0;
};

// The finest clock the polling loop has read since it last waited.
enum class ClockRead : uint8_t { None, Seconds, Ticks };

// A base no UART has: the busy UART's while no quiet calls are left.
constexpr uint16_t kNoQuietBase = 0xFFFF;

struct PortFastPath {
    // How many more calls may pass the devices by: 0 while in service, while there is device
    // work, and when the line is due to be asked. The calls since the line was last asked count
    // them as made when they are granted, and give back those not made when they end early.
    int quietCallsLeft = 0;
    int callsSinceAsk = 0;
    // The UART the main line addressed last, with its line attached, and its base while quiet
    // calls are left (kNoQuietBase otherwise).
    UartSlot* busyUart = nullptr;
    uint16_t quietBase = kNoQuietBase;
    bool interruptsEnabled = true;
    // Empty polls since the loop last found something, and the clock it read meanwhile.
    uint8_t emptyPolls = 0;
    ClockRead clockRead = ClockRead::None;
    const Pic8259* master = nullptr;
};

extern PortFastPath portFastPath;

namespace fast_path {

// Empty polls within one timer tick before the machine stops spinning and waits, as DOS
// multitaskers counted idle calls before taking the time slice away.
constexpr int kEmptyPollsBeforeIdle = 16;

// The machine's long ways.
uint8_t inPortAnyway(uint16_t port);
void outPortAnyway(uint16_t port, uint8_t value);
void disableInterruptsAnyway();
void enableInterruptsAnyway();
void waitAfterEmptyPolls();
// The byte the busy UART holds goes to the line, as the next service would move it.
void sendHeldByte(UartSlot& slot);

// One call that passes the devices by; false when the devices are due.
[[gnu::always_inline]] inline bool takeQuietCall() {
    if (portFastPath.quietCallsLeft <= 0) return false;
    if (--portFastPath.quietCallsLeft == 0) portFastPath.quietBase = kNoQuietBase;
    return true;
}

// A call to the busy UART that quietUart() let through: a quiet call is left for it.
[[gnu::always_inline]] inline void takeMatchedQuietCall() {
    if (--portFastPath.quietCallsLeft == 0) portFastPath.quietBase = kNoQuietBase;
}

// The main line's poll, outside any service and handler: an empty one counts towards an idle
// wait, any other ends the run.
[[gnu::always_inline]] inline void noteMainLinePoll(bool empty) {
    PortFastPath& f = portFastPath;
    if (!empty) {
        f.emptyPolls = 0;
        f.clockRead = ClockRead::None;
    } else if (++f.emptyPolls >= kEmptyPollsBeforeIdle) {
        waitAfterEmptyPolls();
    }
}

// A status read (IIR, LSR, MSR) is noted; true when it shows no change, an empty poll.
[[gnu::always_inline]] inline bool noteStatusRead(UartSlot& slot, uint8_t offset, uint8_t value,
                                                  bool inHandler) {
    if (offset != uart::kIirFcr && offset != uart::kLsr && offset != uart::kMsr) return false;
    const int which = offset == uart::kIirFcr ? 0 : offset - uart::kLsr + 1;
    const bool empty = slot.lastStatus[which] == value;
    slot.lastStatus[which] = value;
    if (offset == uart::kMsr && !inHandler) {
        slot.modemLinesSeen = static_cast<uint8_t>(value & 0xF0);
        slot.waitsGivenUp = 0;
    }
    return empty;
}

// The byte the UART holds into its wire's quick window, when the wire has one open and the
// chip hears the line and made no room for bytes the wire holds: sendHeldByte's quickest case.
// True when the byte went.
[[gnu::always_inline]] inline bool sendHeldByteQuickly(UartSlot& slot) {
    Uart16550& chip = slot.uart;
    Wire& wire = *slot.wire;
    if (wire.quickRoom <= 0 || chip.roomFreed() || !chip.hearsLine()) return false;
    *wire.quickAt++ = chip.heldByte();
    --wire.quickRoom;
    chip.heldByteSent();
    return true;
}

// The busy UART, when `port` is one of its registers and the call may pass the devices by.
[[gnu::always_inline]] inline UartSlot* quietUart(uint16_t port) {
    if ((port & ~7u) != portFastPath.quietBase) return nullptr;
    UartSlot* slot = portFastPath.busyUart;
    if (slot == nullptr) __builtin_unreachable();  // a quiet base is the busy UART's
    return slot;
}

}  // namespace fast_path

[[gnu::always_inline]] inline uint8_t inPort(uint16_t port) {
    if (UartSlot* slot = fast_path::quietUart(port)) {
        const uint8_t offset = static_cast<uint8_t>(port & 7);
        uint8_t value = 0;
        if (slot->uart.readWithoutEffect(offset, value)) {
            fast_path::takeMatchedQuietCall();
            fast_path::noteMainLinePoll(fast_path::noteStatusRead(*slot, offset, value, false));
            return value;
        }
    }
    return fast_path::inPortAnyway(port);
}

inline void outPort(uint16_t port, uint8_t value) {
    if (UartSlot* slot = fast_path::quietUart(port)) {
        const uint8_t offset = static_cast<uint8_t>(port & 7);
        if (slot->uart.writeWithoutEffect(offset, value)) {
            fast_path::takeMatchedQuietCall();
            fast_path::noteMainLinePoll(false);
            return;
        }
        if (offset == uart::kRbrThr && slot->uart.holdByte(value)) {
            fast_path::takeMatchedQuietCall();
            if (!fast_path::sendHeldByteQuickly(*slot)) fast_path::sendHeldByte(*slot);
            fast_path::noteMainLinePoll(false);
            return;
        }
    }
    fast_path::outPortAnyway(port, value);
}

inline void disableInterrupts() {
    if (!fast_path::takeQuietCall()) return fast_path::disableInterruptsAnyway();
    portFastPath.interruptsEnabled = false;
    fast_path::noteMainLinePoll(false);
}

inline void enableInterrupts() {
    // An interrupt held back meanwhile is delivered the long way.
    if (portFastPath.master->requesting() || !fast_path::takeQuietCall())
        return fast_path::enableInterruptsAnyway();
    portFastPath.interruptsEnabled = true;
    fast_path::noteMainLinePoll(false);
}

}  // namespace platform
