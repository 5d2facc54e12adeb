#include "platform/pic8259.h"

namespace platform {

void Pic8259::reset(uint8_t vectorBase, uint8_t mask) {
    *this = Pic8259{};
    vectorBase_ = vectorBase;
    imr_ = mask;
}

uint8_t Pic8259::read(uint8_t offset) const {
    if (offset == 1) return imr_;
    return readIsr_ ? isr_ : irr_;
}

void Pic8259::write(uint8_t offset, uint8_t value) {
    if (offset == 0) {
        if (value & pic::kIcw1) {
            // Initialisation clears the mask and in-service registers and selects IRR for reading.
            imr_ = 0;
            isr_ = 0;
            irr_ = 0;
            readIsr_ = false;
            autoEoi_ = false;
            expectIcw3_ = (value & pic::kIcw1Single) == 0;
            expectIcw4_ = (value & pic::kIcw1NeedsIcw4) != 0;
            initStep_ = 2;
            return;
        }
        initStep_ = 0;
        if (value & pic::kOcw3) {
            if (value & pic::kOcw3ReadRegister) readIsr_ = (value & pic::kOcw3ReadIsr) != 0;
            return;
        }
        const uint8_t command = value & 0xE0;
        if (command == pic::kOcw2NonSpecificEoi) {
            for (int level = 0; level < 8; ++level) {
                if (isr_ & (1u << level)) {
                    isr_ = static_cast<uint8_t>(isr_ & ~(1u << level));
                    break;
                }
            }
        } else if (command == pic::kOcw2SpecificEoi) {
            isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & 7)));
        }
        // Priority rotation is not used on a PC.
        return;
    }

    switch (initStep_) {
    case 2:
        vectorBase_ = value & 0xF8;
        initStep_ = expectIcw3_ ? 3 : (expectIcw4_ ? 4 : 0);
        return;
    case 3:
        initStep_ = expectIcw4_ ? 4 : 0;
        return;
    case 4:
        autoEoi_ = (value & pic::kIcw4AutoEoi) != 0;
        initStep_ = 0;
        return;
    default:
        imr_ = value;
        return;
    }
}

void Pic8259::setLine(int irq, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    const bool was = (lines_ & bit) != 0;
    if (level && !was) irr_ |= bit;
    if (!level) irr_ = static_cast<uint8_t>(irr_ & ~bit);
    lines_ = level ? (lines_ | bit) : static_cast<uint8_t>(lines_ & ~bit);
}

int Pic8259::pending() const {
    const uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
    if (requests == 0) return -1;
    for (int level = 0; level < 8; ++level) {
        const uint8_t bit = static_cast<uint8_t>(1u << level);
        if (isr_ & bit) return -1;
        if (requests & bit) return level;
    }
    return -1;
}

uint8_t Pic8259::acknowledge(int irq) {
    const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
    if (!autoEoi_) isr_ |= bit;
    return static_cast<uint8_t>(vectorBase_ + (irq & 7));
}

}  // namespace platform
