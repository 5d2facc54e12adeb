// The I/O port bus: the one owner of port dispatch to the devices (the four UARTs, the two
// 8259s, the CGA status and mode ports), of the CPU's interrupt flag and interrupt delivery,
// of the device service that moves line bytes between the wires and the UARTs, and of the
// quiet-call budget: how many more main-line calls may pass the devices by.
//
// pc.h's inPort, outPort, disableInterrupts and enableInterrupts take the bus's full way. The
// quick accesses here (in, out, cli, sti) are the same accesses worked out inline, for the one
// hot caller, the door's serial driver: while quiet calls are left, a polled sender's reads of
// MCR, MSR and LSR, its write of the MCR value the register holds, CLI, STI and its write of a
// byte to the holding register touch nothing but the UART's registers, the idle count and the
// span the wire reserved for held bytes. Their effects on the machine are those of the full
// way, access for access (the port bus seam test holds them to it).
//
// Internal to the machine and the serial driver: not part of the door's public headers.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "platform/pic8259.h"
#include "platform/uart16550.h"
#include "platform/wire.h"

namespace platform::port_bus {

constexpr int kComPorts = 4;
// The most held bytes staged between two commits to the wire.
constexpr uint8_t kSpanBytes = 64;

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
    // (Ints, like the other fields the quick accesses touch: a byte-sized store may alias
    // anything, and the compiler would load the rest again after it.)
    int modemLinesSeen = 0;
    int waitsGivenUp = 0;
    // The span the wire reserved for held bytes: bytes staged here went to the line as
    // transmitIfReady() would have sent them, and the wire gets them at the commit, which comes
    // before any other call to the wire and at any register write that takes the full way.
    int spanUsed = 0;
    int spanEnd = 0;
    uint8_t span[kSpanBytes] = {};
};

// The finest clock the polling loop has read since it last waited.
enum class ClockRead : int { None, Seconds, Ticks };

// A base no UART has: the busy UART's while quick accesses may pass the devices by.
constexpr uint16_t kNoQuietBase = 0xFFFF;

// What the quick accesses read and change.
struct QuickState {
    // The quiet-call budget: how many more calls may pass the devices by. 0 while in service,
    // after any device event, and when the line is due to be asked (quietCallsEnd() is the one
    // place it is zeroed). The calls since the line was last asked count a grant as made, and
    // get back what was not used when it ends early.
    int quietCallsLeft = 0;
    int callsSinceAsk = 0;
    // The UART the main line addressed last, with its line attached, and its base while quiet
    // calls are left and the quick way is on (kNoQuietBase otherwise).
    UartSlot* busyUart = nullptr;
    uint16_t quietBase = kNoQuietBase;
    bool interruptsEnabled = true;
    // Empty polls since the loop last found something, and the clock it read meanwhile.
    int emptyPolls = 0;
    ClockRead clockRead = ClockRead::None;
    const Pic8259* master = nullptr;
};

extern QuickState quick;

// Empty polls within one timer tick before the machine stops spinning and waits, as DOS
// multitaskers counted idle calls before taking the time slice away.
constexpr int kEmptyPollsBeforeIdle = 16;

// ---------------------------------------------------------------- for the machine

// Every device to its power-on state, the line asked every `callsBetweenAsks` calls of busy
// work (0: at every call).
void reset(int callsBetweenAsks);
// True while the devices are being served (a handler's own calls included).
bool inService();
// The next service asks the line: after a wait, input may have come.
void askLineNext();
// Flushes the wires before a wait; true when there is news the polling loop has not seen yet:
// bytes a wire has read ahead for a receiver that now has room, a byte the transmitter held
// that has gone since, or a change of the modem lines (a caller who just hung up). Then the
// wait is not made.
bool newsBeforeWaiting();

// The quick accesses on (the default) or off: off, every access takes the full way and no span
// is reserved. For the seam test, which compares the two.
void setQuickWay(bool on);

// For the seam test: each device event as it happens (an interrupt request line changing, an
// interrupt delivered, a byte looped back), and the bytes staged for COM n's wire.
enum class BusEvent : uint8_t { IrqLine, Interrupt, LoopedBack };
using EventHook = void (*)(BusEvent event, int value);
void setEventHook(EventHook hook);
int stagedBytes(int com);
// Hands every wire what is staged for it (for a test that looks at the line).
void commitSpans();

// The idle wait after a run of empty polls (the machine's).
void waitAfterEmptyPolls();
// The byte the UART holds goes to the line, as the next service would move it, and a new span
// is reserved for the bytes after it.
void sendHeldByte(UartSlot& slot);

// ---------------------------------------------------------------- the pieces of an access

// One call that passes the devices by; false when the devices are due.
[[gnu::always_inline]] inline bool takeQuietCall() {
    if (quick.quietCallsLeft <= 0) return false;
    if (--quick.quietCallsLeft == 0) quick.quietBase = kNoQuietBase;
    return true;
}

// A call to the busy UART that quietUart() let through: a quiet call is left for it.
[[gnu::always_inline]] inline void takeMatchedQuietCall() {
    if (--quick.quietCallsLeft == 0) quick.quietBase = kNoQuietBase;
}

// The main line's poll, outside any service and handler: an empty one counts towards an idle
// wait, any other ends the run.
[[gnu::always_inline]] inline void noteMainLinePoll(bool empty) {
    if (!empty) {
        quick.emptyPolls = 0;
        quick.clockRead = ClockRead::None;
    } else if (++quick.emptyPolls >= kEmptyPollsBeforeIdle) {
        waitAfterEmptyPolls();
    }
}

// A status read (IIR, LSR, MSR) is noted; true when it shows no change, an empty poll.
[[gnu::always_inline]] inline bool noteStatusRead(UartSlot& slot, uint8_t offset, uint8_t value, bool inHandler) {
    if (offset != uart::kIirFcr && offset != uart::kLsr && offset != uart::kMsr) return false;
    const int which = offset == uart::kIirFcr ? 0 : offset - uart::kLsr + 1;
    const bool empty = slot.lastStatus[which] == value;
    slot.lastStatus[which] = value;
    if (offset == uart::kMsr && !inHandler) {
        slot.modemLinesSeen = value & 0xF0;
        slot.waitsGivenUp = 0;
    }
    return empty;
}

// A byte for the holding register staged in the wire's span while the span has room, as
// holding it and sendHeldByte would have passed it on: sendHeldByte's quickest case. A span is
// reserved only while the chip hears the line and has made no room for bytes the wire holds;
// it ends at every register write that takes the full way (loopback, FIFO resets) and at every
// pump, and room made for bytes the wire holds is device work, which ends the quiet calls and
// so brings a pump. True when the byte went.
[[gnu::always_inline]] inline bool stageByte(UartSlot& slot, uint8_t value) {
    if (slot.spanUsed >= slot.spanEnd || !slot.uart.passByteOn(value)) return false;
    slot.span[slot.spanUsed++] = value;
    return true;
}

// The busy UART, when `port` is one of its registers and the call may pass the devices by.
[[gnu::always_inline]] inline UartSlot* quietUart(uint16_t port) {
    if ((port & ~7u) != quick.quietBase) return nullptr;
    UartSlot* slot = quick.busyUart;
    if (slot == nullptr) __builtin_unreachable();  // a quiet base is the busy UART's
    return slot;
}

// ---------------------------------------------------------------- the quick accesses

[[gnu::always_inline]] inline uint8_t in(uint16_t port) {
    if (UartSlot* slot = quietUart(port)) {
        const uint8_t offset = static_cast<uint8_t>(port & 7);
        uint8_t value = 0;
        if (slot->uart.readWithoutEffect(offset, value)) {
            takeMatchedQuietCall();
            noteMainLinePoll(noteStatusRead(*slot, offset, value, false));
            return value;
        }
    }
    return inPort(port);
}

[[gnu::always_inline]] inline void out(uint16_t port, uint8_t value) {
    if (UartSlot* slot = quietUart(port)) {
        const uint8_t offset = static_cast<uint8_t>(port & 7);
        if (slot->uart.writeWithoutEffect(offset, value)) {
            takeMatchedQuietCall();
            noteMainLinePoll(false);
            return;
        }
        if (offset == uart::kRbrThr && (stageByte(*slot, value) || slot->uart.holdByte(value))) {
            takeMatchedQuietCall();
            if (slot->uart.transmitWaiting()) sendHeldByte(*slot);
            noteMainLinePoll(false);
            return;
        }
    }
    outPort(port, value);
}

// CLI and STI pass the devices by only while the busy UART's accesses do.
[[gnu::always_inline]] inline void cli() {
    if (quick.quietBase == kNoQuietBase) return disableInterrupts();
    takeMatchedQuietCall();
    quick.interruptsEnabled = false;
    noteMainLinePoll(false);
}

[[gnu::always_inline]] inline void sti() {
    // An interrupt held back meanwhile is delivered the full way.
    if (quick.quietBase == kNoQuietBase || quick.master->requesting()) return enableInterrupts();
    takeMatchedQuietCall();
    quick.interruptsEnabled = true;
    noteMainLinePoll(false);
}

}  // namespace platform::port_bus
