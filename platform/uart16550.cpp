#include "platform/uart16550.h"

namespace platform {

using namespace uart;

void Uart16550::reset() {
    const UartOutputs outputs = out_;
    const bool wasAsserted = irqLevel_;
    *this = Uart16550(outputs);
    if (wasAsserted && out_.interrupt) out_.interrupt(out_.context, false);
}

void Uart16550::attachLine(bool carrier, bool clearToSend) {
    lineAttached_ = true;
    linePins_ = static_cast<uint8_t>((carrier ? msr::kDcd : 0) | (clearToSend ? msr::kCts : 0));
    toldRate_ = 0;
    toldLineControl_ = 0xFF;
    toldModemControl_ = (mcr_ & mcr::kLoop) ? 0 : (mcr_ & (mcr::kDtr | mcr::kRts));
    // The lines have been what they are since power-on: no delta bits.
    msr_ = 0;
    sampleModemInputs();
    msr_ &= 0xF0;
    update();
}

uint8_t Uart16550::triggerLevel() const {
    static constexpr uint8_t kLevels[4] = {1, 4, 8, 14};
    return kLevels[(fcr_ >> fcr::kTriggerShift) & 3];
}

void Uart16550::takeReceived(uint8_t byte) {
    if (rxCount_ >= receiveCapacity()) {
        overrun_ = true;
        return;
    }
    rx_[(rxHead_ + rxCount_) % kFifoBytes] = byte;
    ++rxCount_;
}

void Uart16550::setModemInputs(uint8_t lines) {
    const uint8_t changed = (msr_ ^ lines) & 0xF0;
    uint8_t deltas = msr_ & 0x0F;
    if (changed & msr::kCts) deltas |= msr::kDeltaCts;
    if (changed & msr::kDsr) deltas |= msr::kDeltaDsr;
    if (changed & msr::kDcd) deltas |= msr::kDeltaDcd;
    if ((changed & msr::kRi) && !(lines & msr::kRi)) deltas |= msr::kTrailingRi;
    msr_ = static_cast<uint8_t>(deltas | lines);
}

void Uart16550::sampleModemInputs() {
    uint8_t lines = 0;
    if (mcr_ & mcr::kLoop) {
        // Loopback ties the modem outputs to the inputs inside the chip.
        if (mcr_ & mcr::kRts) lines |= msr::kCts;
        if (mcr_ & mcr::kDtr) lines |= msr::kDsr;
        if (mcr_ & mcr::kOut1) lines |= msr::kRi;
        if (mcr_ & mcr::kOut2) lines |= msr::kDcd;
    } else {
        lines = linePins_;
    }
    setModemInputs(lines);
}

void Uart16550::setModemLines(bool carrier, bool clearToSend) {
    linePins_ = static_cast<uint8_t>((carrier ? msr::kDcd : 0) | (clearToSend ? msr::kCts : 0));
    if (mcr_ & mcr::kLoop) return;  // seen when loopback ends
    setModemInputs(linePins_);
    update();
}

void Uart16550::tellLineFormat() {
    if (!lineAttached_ || !divisorProgrammed_) return;
    const uint32_t rate = divisor_ ? kClockDivided / divisor_ : 0;
    const uint8_t lineControl = lcr_ & static_cast<uint8_t>(~lcr::kDlab);
    if (rate == toldRate_ && lineControl == toldLineControl_) return;
    toldRate_ = rate;
    toldLineControl_ = lineControl;
    if (rate != 0 && out_.lineFormat) out_.lineFormat(out_.context, rate, lineControl);
}

void Uart16550::tellModemControl() {
    if (!lineAttached_) return;
    // In loopback the output pins are held inactive.
    const uint8_t lines = (mcr_ & mcr::kLoop) ? 0 : (mcr_ & (mcr::kDtr | mcr::kRts));
    if (lines == toldModemControl_) return;
    toldModemControl_ = lines;
    if (out_.modemControl)
        out_.modemControl(out_.context, (lines & mcr::kDtr) != 0, (lines & mcr::kRts) != 0);
}

uint8_t Uart16550::interruptId() const {
    if ((ier_ & ier::kLineStatus) && overrun_) return iir::kLineStatus;
    if (ier_ & ier::kReceivedData) {
        if (!fifoEnabled_) {
            if (rxCount_ > 0) return iir::kReceivedData;
        } else {
            if (rxCount_ >= triggerLevel()) return iir::kReceivedData;
            if (characterTimeout_ && rxCount_ > 0) return iir::kCharacterTimeout;
        }
    }
    if ((ier_ & ier::kTransmitterEmpty) && thrInterrupt_) return iir::kTransmitterEmpty;
    if ((ier_ & ier::kModemStatus) && (msr_ & 0x0F)) return iir::kModemStatus;
    return iir::kNonePending;
}

void Uart16550::update() {
    // OUT2 drives the PC board's tri-state buffer on the IRQ line; in loopback the pin is
    // held inactive, so the interrupt does not reach the bus either.
    const bool level = (mcr_ & mcr::kOut2) && !(mcr_ & mcr::kLoop) &&
                       interruptId() != iir::kNonePending;
    if (level == irqLevel_) return;
    irqLevel_ = level;
    if (out_.interrupt) out_.interrupt(out_.context, level);
}

uint8_t Uart16550::readRegister(uint8_t offset) {
    const bool dlab = (lcr_ & lcr::kDlab) != 0;
    uint8_t value = 0;
    switch (offset & 7) {
    case kRbrThr:
        if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
        if (rxCount_ > 0) {
            lastRead_ = rx_[rxHead_];
            rxHead_ = static_cast<uint8_t>((rxHead_ + 1) % kFifoBytes);
            --rxCount_;
            roomFreed_ = true;
        }
        characterTimeout_ = false;
        value = lastRead_;  // an empty receiver gives its last byte again
        break;
    case kIer:
        if (dlab) return static_cast<uint8_t>(divisor_ >> 8);
        return ier_;
    case kIirFcr:
        value = interruptId();
        // Reading the identification clears a transmitter-empty interrupt it reports.
        if (value == iir::kTransmitterEmpty) {
            thrInterrupt_ = false;
            update();
        }
        return fifoEnabled_ ? static_cast<uint8_t>(value | iir::kFifosEnabled) : value;
    case kLcr:
        return lcr_;
    case kMcr:
        return mcr_;
    case kLsr:
        value = rxCount_ > 0 ? lsr::kDataReady : 0;
        if (!thrFull_) value |= lsr::kThrEmpty | lsr::kTransmitterEmpty;
        if (!overrun_) return value;  // the read changed nothing
        value |= lsr::kOverrun;
        overrun_ = false;
        break;
    case kMsr:
        value = msr_;
        if ((msr_ & 0x0F) == 0) return value;  // no delta bits to clear
        msr_ &= 0xF0;
        break;
    case kScr:
        return scr_;
    }
    update();
    return value;
}

void Uart16550::writeRegister(uint8_t offset, uint8_t value) {
    const bool dlab = (lcr_ & lcr::kDlab) != 0;
    switch (offset & 7) {
    case kRbrThr:
        if (dlab) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
            divisorProgrammed_ = true;
            tellLineFormat();
            return;
        }
        thr_ = value;  // a byte written over a full holding register replaces it
        thrFull_ = true;
        thrInterrupt_ = false;
        break;
    case kIer:
        if (dlab) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
            divisorProgrammed_ = true;
            tellLineFormat();
            return;
        }
        // Enabling the transmitter interrupt while the holding register is empty raises it
        // at once, as the 16450 and 16550 do.
        if (!(ier_ & ier::kTransmitterEmpty) && (value & ier::kTransmitterEmpty) && !thrFull_)
            thrInterrupt_ = true;
        ier_ = value & 0x0F;
        break;
    case kIirFcr: {
        const bool enable = (value & fcr::kEnable) != 0;
        // Switching the FIFO on or off empties it; the other bits are taken only with bit 0 set.
        if (enable != fifoEnabled_ || (enable && (value & fcr::kClearReceive))) {
            rxHead_ = 0;
            rxCount_ = 0;
            roomFreed_ = true;
        }
        fifoEnabled_ = enable;
        fcr_ = enable ? value : 0;
        characterTimeout_ = false;
        break;
    }
    case kLcr:
        lcr_ = value;
        tellLineFormat();
        return;
    case kMcr: {
        if ((value & 0x1F) == mcr_) return;  // changes nothing
        const bool wasLoop = (mcr_ & mcr::kLoop) != 0;
        mcr_ = value & 0x1F;
        if ((mcr_ & mcr::kLoop) || wasLoop) sampleModemInputs();
        tellModemControl();
        break;
    }
    case kScr:
        scr_ = value;
        return;
    default:  // LSR and MSR are read-only
        return;
    }
    update();
}

void Uart16550::loopBack() {
    takeReceived(thr_);
    update();
}

void Uart16550::receive(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) takeReceived(bytes[i]);
    update();
}

void Uart16550::lineQuiet() {
    // The line has gone quiet with fewer bytes than the trigger level waiting: the 16550
    // reports a character time-out so that they are not left lying there.
    if (fifoEnabled_ && rxCount_ > 0 && rxCount_ < triggerLevel()) characterTimeout_ = true;
    update();
}

}  // namespace platform
