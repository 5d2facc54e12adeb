// The serial port driver: an 8250/16450/16550 UART and the 8259 interrupt controllers, driven
// at register level. Reception runs in our own interrupt handler into a 1024-byte ring; sending
// is polled, one byte at a time, with CTS and XON/XOFF handshaking and a time-out in BIOS ticks;
// a line that takes no byte for a whole time-out counts as lost from then on. Every send wait
// watches carrier and lets the door watch the caller's time.
//
// A UART is touched only while the port is open. A remote call whose COM port is not 1 to 4
// never opens it, yet output and input still call the driver; with no open port:
// - comCarrier reports no carrier, so the key wait ends such a call at once with its
//   loss-of-carrier message instead of waiting on a line that is not there;
// - comSendChar (and so comSendText) drops the byte at once, without the send time-out;
// - comCharReady is false and comReadByte gives FFFFh, as for any empty ring (the ring is
//   only ever filled by the handler of an open port);
// - comSetRate, comSetLine and comSetFifo do nothing.
#include "door/io/serial_port.h"

#include "platform/pc.h"
#include "platform/port_bus.h"

namespace door {

ComPortState comState;

namespace {

// UART register offsets from basePort (8250 family; National Semiconductor PC16550D datasheet).
namespace uart {
constexpr uint16_t kData = 0;             // receive buffer / transmit holding; divisor low (DLAB)
constexpr uint16_t kInterruptEnable = 1;  // divisor high while DLAB is set
constexpr uint16_t kInterruptId = 2;      // read: interrupt identification; write: FIFO control
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kIerReceivedData = 0x01;
// The low three IIR bits read 100b both for received data at the trigger level and for the
// 16550's character time-out (bit 3 set as well), so both are served by one test.
constexpr uint8_t kIirSourceBits = 0x07;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrOddParity = 0x08;   // parity enable alone
constexpr uint8_t kLcrEvenParity = 0x18;  // parity enable and even select
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;  // on a PC, OUT2 gates the UART's IRQ line to the 8259
constexpr uint8_t kFcrEnable = 0x01;
// The receive FIFO's trigger level, bits 6-7 of the FIFO control: 1, 4, 8 or 14 bytes.
constexpr uint8_t kFcrTrigger4 = 0x40;
constexpr uint8_t kFcrTrigger8 = 0x80;
constexpr uint8_t kFcrTrigger14 = 0xC0;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrTransmitterEmpty = 0x20;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrCarrier = 0x80;
}  // namespace uart

constexpr uint16_t kFirstPic = 0x20;
constexpr uint16_t kSecondPic = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific EOI

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

constexpr uint16_t kRingSize = 1024;
constexpr int32_t kDivisorClock = 115200;  // 1.8432 MHz crystal / 16
// Both send waits of one byte share this many tick changes, about 119 seconds.
constexpr int kSendBudgetTicks = 2160;

struct PortEntry {
    uint16_t basePort;
    uint8_t vector;
    uint8_t mask;
};
// COM 1 and 3 share IRQ 4, COM 2 and 4 share IRQ 3, as the PC/AT wires them.
constexpr PortEntry kPortTable[4] = {
    {0x3F8, 0x0C, 0x10},
    {0x2F8, 0x0B, 0x08},
    {0x3E8, 0x0C, 0x10},
    {0x2E8, 0x0B, 0x08},
};

// A register's port. Every UART base is a multiple of 8 (and 0 while no port is open), which
// the compiler is told, so that the register of each access is known where it is made.
[[gnu::always_inline]] inline uint16_t registerPort(uint16_t offset) {
    if ((comState.basePort & 7) != 0) __builtin_unreachable();
    return static_cast<uint16_t>(comState.basePort + offset);
}

// The UART's registers take the port bus's quick accesses: a screen goes out through them byte
// by byte.
[[gnu::always_inline]] inline uint8_t readRegister(uint16_t offset) { return platform::port_bus::in(registerPort(offset)); }

[[gnu::always_inline]] inline void writeRegister(uint16_t offset, uint8_t value) {
    platform::port_bus::out(registerPort(offset), value);
}

uint16_t nextIndex(uint16_t index) { return static_cast<uint16_t>((index + 1) % kRingSize); }

void clearModemControl(uint8_t bits) {
    writeRegister(uart::kModemControl, static_cast<uint8_t>(readRegister(uart::kModemControl) & ~bits));
}

void writeFifoControl(int16_t level) {
    uint8_t value = 0;  // FIFO off
    switch (level) {
        case 1: value = uart::kFcrEnable; break;
        case 4: value = uart::kFcrEnable | uart::kFcrTrigger4; break;
        case 8: value = uart::kFcrEnable | uart::kFcrTrigger8; break;
        case 14: value = uart::kFcrEnable | uart::kFcrTrigger14; break;
        default: break;
    }
    writeRegister(uart::kFifoControl, value);
}

// Counts changes of the BIOS tick's low word against the byte's send budget. The tick is first
// read when a wait begins, so a byte the UART takes at once costs no clock read.
struct SendBudget {
    bool started = false;
    uint16_t lastTick = 0;
    int ticksLeft = kSendBudgetTicks;

    // False once the budget is used up.
    bool stillTime() {
        uint16_t tick = static_cast<uint16_t>(platform::biosTicks());
        if (!started) {
            started = true;
            lastTick = tick;
        } else if (tick != lastTick) {
            lastTick = tick;
            --ticksLeft;
        }
        return ticksLeft > 0;
    }
};

// What every send wait watches besides its budget: carrier, and what the door's watch says
// (the caller's time); false when the byte is to be given up at once.
bool lineWorthWaitingFor() {
    if (comState.lineLost || comState.inSendWaitWatch) return false;
    if ((readRegister(uart::kModemStatus) & uart::kMsrCarrier) == 0) return false;
    if (comState.sendWaitWatch != nullptr) {
        comState.inSendWaitWatch = true;
        comState.sendWaitWatch();
        comState.inSendWaitWatch = false;
    }
    return true;
}

// One pass of a wait for CTS or the transmitter: false once the byte is to be given up. A
// budget used up loses the line.
bool keepWaiting(SendBudget& budget) {
    if (!lineWorthWaitingFor()) return false;
    if (budget.stillTime()) return true;
    comState.lineLost = true;
    return false;
}

// The waits of a byte, once the first look found CTS down, output paused or the transmitter
// full: each passes its wait as the loop `while (not ready) keep waiting` would, the first look
// counted as its first test.
bool waitForCts(SendBudget& budget) {
    do {
        if (!keepWaiting(budget)) return false;
    } while ((readRegister(uart::kModemStatus) & uart::kMsrCts) == 0);
    return true;
}

// The caller's XON, any other byte from the caller, or a hang-up ends the pause; so does a
// pause longer than a send budget of its own, after which output resumes as if XON had come:
// a caller who sends XOFF and nothing more cannot hold the node for ever.
void waitWhilePaused() {
    SendBudget pause;
    while (comState.outputPaused && lineWorthWaitingFor()) {
        if (!pause.stillTime()) {
            comState.outputPaused = false;
            break;
        }
    }
}

bool waitForTransmitter(SendBudget& budget) {
    do {
        if (!keepWaiting(budget)) return false;
    } while ((readRegister(uart::kLineStatus) & uart::kLsrTransmitterEmpty) == 0);
    return true;
}

// The byte into the transmit holding register, with interrupts disabled.
[[gnu::always_inline]] inline void writeHoldingRegister(uint8_t byte) {
    platform::port_bus::cli();
    writeRegister(uart::kData, byte);
    platform::port_bus::sti();
}

// Where a byte's first look found that it must wait.
enum class MustWait : uint8_t { ForCts, WhilePaused, ForTransmitter };

// The rest of a byte's sending from its first wait on, with the send budget its waits share.
[[gnu::noinline]] void sendAfterWaiting(uint8_t byte, MustWait first) {
    SendBudget budget;
    if (first == MustWait::ForCts && !waitForCts(budget)) return;
    if (first != MustWait::ForTransmitter) {
        if (comState.xonXoffHandshake && comState.outputPaused) waitWhilePaused();
        if ((readRegister(uart::kLineStatus) & uart::kLsrTransmitterEmpty) == 0 && !waitForTransmitter(budget)) return;
    } else if (!waitForTransmitter(budget)) {
        return;
    }
    writeHoldingRegister(byte);
}

// comSendChar, inlined in comSendText's loop: a screen goes out byte by byte. A byte that need
// not wait takes no send budget.
[[gnu::always_inline]] inline void sendByte(uint8_t byte) {
    if (!comState.portOpen || comState.lineLost) return;

    // Raised again before every byte, in case something (a shell, a chat program) lowered them.
    writeRegister(uart::kModemControl,
                  readRegister(uart::kModemControl) | uart::kMcrOut2 | uart::kMcrRts | uart::kMcrDtr);
    if (comState.ctsHandshake && (readRegister(uart::kModemStatus) & uart::kMsrCts) == 0)
        return sendAfterWaiting(byte, MustWait::ForCts);
    if (comState.xonXoffHandshake && comState.outputPaused) return sendAfterWaiting(byte, MustWait::WhilePaused);
    if ((readRegister(uart::kLineStatus) & uart::kLsrTransmitterEmpty) == 0)
        return sendAfterWaiting(byte, MustWait::ForTransmitter);
    writeHoldingRegister(byte);
}

}  // namespace

void comOpen(int16_t port, int16_t irq) {
    if (comState.portOpen || port < 1 || port > 4) return;

    comState.onSecondController = irq > 7;
    comState.picBase = comState.onSecondController ? kSecondPic : kFirstPic;

    const PortEntry& entry = kPortTable[port - 1];
    comState.basePort = entry.basePort;
    if (irq != 0) {
        comState.vectorNumber = static_cast<uint8_t>(irq <= 7 ? irq + 0x08 : irq + 0x68);
        comState.irqMask = static_cast<uint8_t>(1u << (irq % 8));
    } else {
        comState.vectorNumber = entry.vector;
        comState.irqMask = entry.mask;
    }

    // Clears a byte and an interrupt left pending by whoever used the port before.
    (void)readRegister(uart::kData);
    (void)readRegister(uart::kInterruptId);

    platform::disableInterrupts();
    comState.savedVector = platform::getIntVec(comState.vectorNumber);
    platform::setIntVec(comState.vectorNumber, &comInterruptHandler);
    comState.readIndex = 0;
    comState.writeIndex = 0;
    writeRegister(uart::kModemControl,
                  readRegister(uart::kModemControl) | uart::kMcrOut2 | uart::kMcrDtr | uart::kMcrRts);
    writeRegister(uart::kInterruptEnable, uart::kIerReceivedData);
    const uint16_t maskPort = static_cast<uint16_t>(comState.picBase + 1);
    platform::outPort(maskPort, static_cast<uint8_t>(platform::inPort(maskPort) & ~comState.irqMask));
    platform::enableInterrupts();

    writeFifoControl(14);
    comState.portOpen = true;
}

void comClose() {
    if (!comState.portOpen) return;
    comState.portOpen = false;

    writeFifoControl(0);
    platform::disableInterrupts();
    const uint16_t maskPort = static_cast<uint16_t>(comState.picBase + 1);
    platform::outPort(maskPort, static_cast<uint8_t>(platform::inPort(maskPort) | comState.irqMask));
    writeRegister(uart::kInterruptEnable, 0);
    clearModemControl(uart::kMcrOut2);
    platform::setIntVec(comState.vectorNumber, comState.savedVector);
    platform::enableInterrupts();
    // DTR stays up: dropping it would make the modem hang up on a caller the BBS takes back.
    clearModemControl(uart::kMcrRts);
}

void comSetParams(int32_t rate, int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!comState.portOpen) return;
    comSetRate(rate);
    comSetLine(dataBits, parity, stopBits);
}

void comSetRate(int32_t rate) {
    if (!comState.portOpen || rate == 0) return;
    // Truncating division: a rate that does not divide 115200 (33600) lands on a faster one.
    const uint16_t divisor = static_cast<uint16_t>(kDivisorClock / rate);

    platform::disableInterrupts();
    const uint8_t lineControl = readRegister(uart::kLineControl);
    writeRegister(uart::kLineControl, lineControl | uart::kLcrDlab);
    writeRegister(uart::kData, static_cast<uint8_t>(divisor & 0xFF));
    writeRegister(uart::kInterruptEnable, static_cast<uint8_t>(divisor >> 8));
    writeRegister(uart::kLineControl, lineControl);
    platform::enableInterrupts();
}

void comSetLine(int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!comState.portOpen) return;
    if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) return;

    uint8_t value = static_cast<uint8_t>(dataBits - 5);
    if (stopBits != 1) value |= uart::kLcrTwoStopBits;
    if (parity == 2) value |= uart::kLcrOddParity;
    if (parity == 1) value |= uart::kLcrEvenParity;

    platform::disableInterrupts();
    writeRegister(uart::kLineControl, value);
    platform::enableInterrupts();
}

void comSetFifo(int16_t level) {
    if (!comState.portOpen) return;
    writeFifoControl(level);
}

void comSendChar(uint8_t byte) { sendByte(byte); }

void comSendText(const platform::Text& text) {
    const uint8_t* bytes = text.bytes();
    for (int i = 0; i < text.length(); ++i) sendByte(bytes[i]);
}

bool comCharReady() { return comState.readIndex != comState.writeIndex; }

void comDiscardInput() {
    if (!comState.portOpen) return;
    // Reading the line status lets the machine run the receive handler, which takes in what the
    // UART and the line hold; the passes are bounded, so a caller who never stops sending
    // cannot keep the door here.
    constexpr int kDiscardPasses = 64;
    for (int pass = 0; pass < kDiscardPasses; ++pass) {
        comState.readIndex = comState.writeIndex;
        const bool dataReady = (readRegister(uart::kLineStatus) & uart::kLsrDataReady) != 0;
        if (!dataReady && comState.readIndex == comState.writeIndex) return;
    }
}

uint16_t comReadByte() {
    if (comState.readIndex == comState.writeIndex) return 0xFFFF;
    const uint8_t byte = comState.receiveRing[comState.readIndex];
    comState.readIndex = nextIndex(comState.readIndex);
    return byte;
}

bool comCarrier() {
    if (!comState.portOpen || comState.lineLost) return false;
    return (readRegister(uart::kModemStatus) & uart::kMsrCarrier) != 0;
}

void comInterruptHandler() {
    if ((readRegister(uart::kInterruptId) & uart::kIirSourceBits) == uart::kIirReceivedData) {
        // Drains everything the UART holds: with the FIFO on, one interrupt stands for up to
        // 14 bytes (or fewer after a character time-out). No test for a full ring: the byte that
        // would be the 1024th unread one makes the indices meet, and the ring reads as empty.
        // XON and XOFF are taken without being stored, and the draining goes on after them:
        // leaving bytes in the FIFO would keep the UART's IRQ line up, and the edge-triggered
        // 8259 would never raise another interrupt for that port.
        for (;;) {
            const uint8_t byte = readRegister(uart::kData);
            if (comState.xonXoffHandshake && byte == kXoff) {
                comState.outputPaused = true;
            } else if (comState.xonXoffHandshake && byte == kXon) {
                comState.outputPaused = false;
            } else {
                comState.outputPaused = false;
                comState.receiveRing[comState.writeIndex] = byte;
                comState.writeIndex = nextIndex(comState.writeIndex);
            }
            if ((readRegister(uart::kLineStatus) & uart::kLsrDataReady) == 0) break;
        }
    }
    // Other interrupt kinds are never enabled; one reported anyway only gets its EOI. A slave
    // 8259's IRQ arrives through the master's IRQ 2, so both need one.
    if (comState.onSecondController) platform::outPort(kSecondPic, kEndOfInterrupt);
    platform::outPort(kFirstPic, kEndOfInterrupt);
}

}  // namespace door
