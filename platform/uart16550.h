// A National Semiconductor 16550A UART at register level, behaving as an 8250/16450 while its
// FIFO is off (register layout and bit names from the NS PC16550D data sheet). The bus side is
// read(offset) / write(offset, value); the line side is what the chip's pins see: bytes in and
// out, and the modem status inputs pushed in as they change; the output pins (the interrupt,
// DTR and RTS, the line format) are callbacks. The chip knows nothing of the interrupt
// controller or the line it is wired to.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The chip's output pins, wired by whoever owns the chip; any may be left null.
struct UartOutputs {
    void* context = nullptr;
    // The interrupt request, as it leaves the PC board (gated by OUT2).
    void (*interrupt)(void* context, bool asserted) = nullptr;
    // DTR and RTS, told only when they change.
    void (*modemControl)(void* context, bool dtr, bool rts) = nullptr;
    // The programmed rate (115200 / divisor) and the line-control value (word length, stop
    // bits, parity), told only when they change and only once the divisor has been programmed.
    void (*lineFormat)(void* context, uint32_t bitsPerSecond, uint8_t lineControl) = nullptr;
};

class Uart16550 {
public:
    Uart16550() = default;
    explicit Uart16550(const UartOutputs& outputs) : out_(outputs) {}

    // The state a PC's BIOS leaves: IER 0, LCR 03h, MCR 0, divisor 12 (9600 bps), FIFO off,
    // transmitter empty. The line is let go.
    void reset();

    uint8_t read(uint8_t offset) {
        uint8_t value = 0;
        return readWithoutEffect(offset, value) ? value : readRegister(offset);
    }
    void write(uint8_t offset, uint8_t value) {
        if (writeWithoutEffect(offset, value)) return;
        if ((offset & 7) == uart::kRbrThr && holdByte(value)) return;
        writeRegister(offset, value);
    }
    // A polled sender reads MCR, MSR and LSR and writes MCR for every byte. Those reads change
    // nothing while LSR has no overrun and MSR no delta bits to clear, and a write of the MCR
    // value the register holds changes nothing (the driver raises DTR, RTS and OUT2 again
    // before every byte). True, with the value read, for such an access.
    bool readWithoutEffect(uint8_t offset, uint8_t& value) const {
        switch (offset & 7) {
        case uart::kMcr:
            value = mcr_;
            return true;
        case uart::kLsr:
            value = static_cast<uint8_t>((rxCount_ > 0 ? uart::lsr::kDataReady : 0) |
                                         (thrFull_ ? 0 : uart::lsr::kThrEmpty | uart::lsr::kTransmitterEmpty));
            return !overrun_;
        case uart::kMsr:
            value = msr_;
            return (msr_ & 0x0F) == 0;
        default:
            return false;
        }
    }
    bool writeWithoutEffect(uint8_t offset, uint8_t value) const {
        return (offset & 7) == uart::kMcr && (value & 0x1F) == mcr_;
    }
    // A write to the transmit holding register while DLAB is clear and the transmitter
    // interrupt disabled, which the interrupt line does not see: true once the byte is held.
    bool holdByte(uint8_t value) {
        if ((lcr_ & uart::lcr::kDlab) || (ier_ & uart::ier::kTransmitterEmpty)) return false;
        thr_ = value;  // a byte written over a full holding register replaces it
        thrFull_ = true;
        thrInterrupt_ = false;
        return true;
    }

    // holdByte(value) followed by heldByteSent(), in one: the byte went to the line at once.
    bool passByteOn(uint8_t value) {
        if ((lcr_ & uart::lcr::kDlab) || (ier_ & uart::ier::kTransmitterEmpty)) return false;
        thr_ = value;
        thrFull_ = false;
        thrInterrupt_ = true;
        return true;
    }

    uint16_t divisor() const { return divisor_; }

    // ---- the line side
    // A line is attached with its modem inputs as they are: they have been so since power-on,
    // so no delta bits. Until then the modem inputs read low and the output pins tell nothing.
    void attachLine(bool carrier, bool clearToSend);
    bool lineAttached() const { return lineAttached_; }
    // The modem status inputs (DCD, CTS) as they change. In loopback the chip does not see them
    // until loopback ends.
    void setModemLines(bool carrier, bool clearToSend);
    // The modem status lines as the chip sees them (CTS, DSR, RI, DCD), without their delta bits.
    uint8_t modemInputs() const { return msr_ & 0xF0; }
    // False in loopback: the receiver hears only the chip's own transmitter and nothing goes out.
    bool hearsLine() const { return (mcr_ & uart::mcr::kLoop) == 0; }

    // The transmitter: a byte waits in the holding register. shiftOut moves it on, when the line
    // can carry it: true with the byte for the line, false in loopback (it came back to the
    // receiver).
    bool transmitWaiting() const { return thrFull_; }
    // The byte in the holding register, while transmitWaiting().
    uint8_t heldByte() const { return thr_; }
    // shiftOut for a chip that hears the line, once the line has taken the held byte.
    void heldByteSent() {
        thrFull_ = false;
        thrInterrupt_ = true;
        if (ier_ & uart::ier::kTransmitterEmpty) update();
    }
    bool shiftOut(uint8_t& byte) {
        if (!thrFull_) return false;
        thrFull_ = false;
        thrInterrupt_ = true;
        if (!hearsLine()) {
            loopBack();
            return false;
        }
        byte = thr_;
        if (ier_ & uart::ier::kTransmitterEmpty) update();
        return true;
    }

    // The receiver: how many bytes it has room for now, and the bytes that came (at most that
    // many). lineQuiet() says that no more are coming for now.
    uint8_t receiveRoom() const { return static_cast<uint8_t>(receiveCapacity() - rxCount_); }
    void receive(const uint8_t* bytes, size_t count);
    void lineQuiet();
    // True once after a read or a FIFO reset made room in the receiver: bytes the line holds
    // back can come in now.
    bool takeRoomFreed() {
        const bool freed = roomFreed_;
        roomFreed_ = false;
        return freed;
    }
    bool roomFreed() const { return roomFreed_; }

private:
    uint8_t readRegister(uint8_t offset);
    void writeRegister(uint8_t offset, uint8_t value);
    uint8_t receiveCapacity() const { return fifoEnabled_ ? uart::kFifoBytes : 1; }
    uint8_t triggerLevel() const;
    void takeReceived(uint8_t byte);
    void loopBack();
    void setModemInputs(uint8_t lines);
    void sampleModemInputs();
    void tellLineFormat();
    void tellModemControl();
    uint8_t interruptId() const;
    void update();

    UartOutputs out_;
    bool lineAttached_ = false;
    // The modem status pins as the line last pushed them (CTS and DCD bits of MSR).
    uint8_t linePins_ = 0;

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
    // A read or a FIFO reset made room since the line last looked.
    bool roomFreed_ = false;
    bool overrun_ = false;
    // No byte has come for a while and the FIFO holds fewer than the trigger level.
    bool characterTimeout_ = false;

    uint8_t thr_ = 0;
    bool thrFull_ = false;
    bool thrInterrupt_ = false;

    bool irqLevel_ = false;
    // The rate is the BBS's until the door programs the divisor latch: before that the line
    // hears nothing of the line format, so a port opened for a local call keeps its settings.
    bool divisorProgrammed_ = false;
    // What the output pins last told, so that they tell only of changes.
    uint32_t toldRate_ = 0;
    uint8_t toldLineControl_ = 0xFF;
    uint8_t toldModemControl_ = 0xFF;
};

}  // namespace platform
