// An 8259A programmable interrupt controller at register level: the interrupt mask, request
// and in-service registers, end of interrupt and the register-read select. The PC has two,
// the slave's output cascaded on the master's request line 2; both are this one type.
#pragma once

#include <cstdint>

namespace platform {

namespace pic {
constexpr uint8_t kIcw1 = 0x10;         // command port: bit 4 starts initialisation
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;   // no cascade: ICW3 is not sent
constexpr uint8_t kOcw3 = 0x08;         // command port, bit 4 clear: bit 3 tells OCW3 from OCW2
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kIcw4AutoEoi = 0x02;
}  // namespace pic

class Pic8259 {
public:
    // `vectorBase` is what the BIOS programs with ICW2: 08h for the master, 70h for the slave.
    // `mask` is the interrupt mask the BIOS leaves behind.
    void reset(uint8_t vectorBase, uint8_t mask);

    // Bus side: offset 0 is the command port (20h / A0h), offset 1 the data port (21h / A1h).
    uint8_t read(uint8_t offset) const;
    void write(uint8_t offset, uint8_t value);

    // Request line `irq` (0 to 7). The PC runs the controllers edge-triggered: a rising edge
    // sets the request bit. A line that drops again before the processor takes the interrupt
    // takes its request back with it (a real 8259A would then hand out its spurious level 7,
    // which no PC handler of ours cares to see).
    void setLine(int irq, bool level);

    // The request the controller would hand the processor now: the highest-priority unmasked
    // request above every level in service (fixed priority, level 0 highest), or -1.
    int pending() const;
    // The processor takes interrupt `irq`: request to in-service; returns its vector.
    uint8_t acknowledge(int irq);
    bool output() const { return pending() >= 0; }
    // True when a line the mask lets through is requesting (pending() may still hold it back
    // behind a level in service).
    bool requesting() const { return (irr_ & static_cast<uint8_t>(~imr_)) != 0; }

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }

private:
    uint8_t imr_ = 0xFF;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t lines_ = 0;
    uint8_t vectorBase_ = 0;
    bool readIsr_ = false;
    bool autoEoi_ = false;
    // Initialisation words still expected after ICW1: 2, 3, 4 in turn (0 when none).
    uint8_t initStep_ = 0;
    bool expectIcw3_ = false;
    bool expectIcw4_ = false;
};

}  // namespace platform
