// A National Semiconductor 16550A UART at register level, behaving as an 8250/16450 while its
// FIFO is off (register layout and bit names from the NS PC16550D data sheet). The bus side is
// read(offset) / write(offset, value); the line side is a Wire; the interrupt output is a
// callback, so the chip knows nothing of the interrupt controller it is wired to.
#pragma once

#include <cstdint>

#include "platform/wire.h"

namespace platform {

namespace uart {
// Register offsets from the base port.
constexpr uint8_t kRbrThr = 0;  // receive buffer / transmit holding (divisor low with DLAB)
constexpr uint8_t kIer = 1;     // interrupt enable (divisor high with DLAB)
constexpr uint8_t kIirFcr = 2;  // interrupt identification (read) / FIFO control (write)
constexpr uint8_t kLcr = 3;
constexpr uint8_t kMcr = 4;
constexpr uint8_t kLsr = 5;
constexpr uint8_t kMsr = 6;
constexpr uint8_t kScr = 7;

namespace ier {
constexpr uint8_t kReceivedData = 0x01;
constexpr uint8_t kTransmitterEmpty = 0x02;
constexpr uint8_t kLineStatus = 0x04;
constexpr uint8_t kModemStatus = 0x08;
}  // namespace ier
namespace iir {
constexpr uint8_t kNonePending = 0x01;
constexpr uint8_t kModemStatus = 0x00;
constexpr uint8_t kTransmitterEmpty = 0x02;
constexpr uint8_t kReceivedData = 0x04;
constexpr uint8_t kLineStatus = 0x06;
constexpr uint8_t kCharacterTimeout = 0x0C;
constexpr uint8_t kFifosEnabled = 0xC0;
}  // namespace iir
namespace fcr {
constexpr uint8_t kEnable = 0x01;
constexpr uint8_t kClearReceive = 0x02;
constexpr uint8_t kClearTransmit = 0x04;
constexpr uint8_t kTriggerShift = 6;
}  // namespace fcr
namespace lcr {
constexpr uint8_t kDlab = 0x80;
}
namespace mcr {
constexpr uint8_t kDtr = 0x01;
constexpr uint8_t kRts = 0x02;
constexpr uint8_t kOut1 = 0x04;
constexpr uint8_t kOut2 = 0x08;
constexpr uint8_t kLoop = 0x10;
}  // namespace mcr
namespace lsr {
constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kOverrun = 0x02;
constexpr uint8_t kThrEmpty = 0x20;
constexpr uint8_t kTransmitterEmpty = 0x40;
}  // namespace lsr
namespace msr {
constexpr uint8_t kDeltaCts = 0x01;
constexpr uint8_t kDeltaDsr = 0x02;
constexpr uint8_t kTrailingRi = 0x04;
constexpr uint8_t kDeltaDcd = 0x08;
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kRi = 0x40;
constexpr uint8_t kDcd = 0x80;
}  // namespace msr

constexpr uint32_t kClockDivided = 115200;  // 1.8432 MHz / 16
constexpr int kFifoBytes = 16;
}  // namespace uart

class Uart16550 {
public:
    using IrqCallback = void (*)(void* context, bool asserted);

    Uart16550() = default;
    Uart16550(IrqCallback irq, void* context) : irq_(irq), irqContext_(context) {}

    // The state a PC's BIOS leaves: IER 0, LCR 03h, MCR 0, divisor 12 (9600 bps), FIFO off,
    // transmitter empty. The wire is let go.
    void reset();

    // The line side. Until a wire is connected the modem inputs read low and nothing is sent.
    void connect(Wire* wire);
    bool connected() const { return wire_ != nullptr; }
    // The modem status lines as last sampled (CTS, DSR, RI, DCD), without their delta bits.
    uint8_t modemInputs() const { return msr_ & 0xF0; }
    // True while the wire holds bytes that the receiver has room for now.
    bool inputReady() const { return wire_ != nullptr && wire_->inputWaiting() && rxCount_ < receiveCapacity(); }

    uint8_t read(uint8_t offset);
    void write(uint8_t offset, uint8_t value);

    // True when the bus side has given the line work since the last pump: a byte in the
    // transmit holding register, or room in the receiver for bytes the wire holds already.
    bool wantsPump() const { return thrFull_ || (roomFreed_ && wire_ != nullptr && wire_->inputWaiting()); }

    // One step of the line: hands a waiting transmit byte to the wire when it can take one; when
    // the wire may have news (`lineNews`), or holds bytes for room made since, takes in as many
    // received bytes as the receiver has room for (the wire keeps the rest) and samples CTS and
    // DCD.
    void pump(bool lineNews = true);

    uint16_t divisor() const { return divisor_; }

private:
    uint8_t receiveCapacity() const { return fifoEnabled_ ? uart::kFifoBytes : 1; }
    uint8_t triggerLevel() const;
    void takeReceived(uint8_t byte);
    void setModemInputs(uint8_t lines);
    void sampleModemInputs();
    void tellLineFormat();
    void tellModemControl();
    uint8_t interruptId() const;
    void update();

    IrqCallback irq_ = nullptr;
    void* irqContext_ = nullptr;
    Wire* wire_ = nullptr;

    uint8_t ier_ = 0;
    uint8_t lcr_ = 0x03;
    uint8_t mcr_ = 0;
    uint8_t msr_ = 0;
    uint8_t scr_ = 0;
    uint8_t fcr_ = 0;
    uint16_t divisor_ = 12;
    bool fifoEnabled_ = false;

    uint8_t rx_[uart::kFifoBytes] = {};
    uint8_t rxHead_ = 0;
    uint8_t rxCount_ = 0;
    uint8_t lastRead_ = 0;
    // A read or a FIFO reset made room since the last pump.
    bool roomFreed_ = false;
    bool overrun_ = false;
    // No byte has come for a while and the FIFO holds fewer than the trigger level.
    bool characterTimeout_ = false;

    uint8_t thr_ = 0;
    bool thrFull_ = false;
    bool thrInterrupt_ = false;

    bool irqLevel_ = false;
    // The rate is the BBS's until the door programs the divisor latch: before that the wire
    // hears nothing of the line format, so a port opened for a local call keeps its settings.
    bool divisorProgrammed_ = false;
    // What the wire was last told, so that it hears only of changes.
    uint32_t toldRate_ = 0;
    uint8_t toldLineControl_ = 0xFF;
    uint8_t toldModemControl_ = 0xFF;
};

}  // namespace platform
