// Finding the multitasker the door runs under, and giving it the rest of each idle time slice.
#include "door/program/multitasker.h"

#include "platform/pc.h"

namespace door {

MultitaskerType multitaskerType = MultitaskerType::none;

namespace {

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kMultiplexInterrupt = 0x2F;
constexpr uint8_t kSystemInterrupt = 0x15;

uint8_t lowByte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
uint8_t highByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }

bool neverPresent() { return false; }

// Set date with an impossible date ("DE" in CX, "SQ" in DX): DOS refuses with AL = FFh, while
// DESQview takes the call as its installation check and answers otherwise.
bool desqviewPresent() {
    platform::Registers regs;
    regs.ax = 0x2B01;
    regs.cx = 0x4445;
    regs.dx = 0x5351;
    platform::intCall(kDosInterrupt, regs);
    return lowByte(regs.ax) != 0xFF;
}

// The enhanced-mode installation check: AL 00h and 80h mean no Windows, 01h and FFh Windows/386
// 2.x, otherwise the major version. 01h counts as absent here, FFh as present.
bool windowsPresent() {
    platform::Registers regs;
    regs.ax = 0x1600;
    platform::intCall(kMultiplexInterrupt, regs);
    const uint8_t al = lowByte(regs.ax);
    return al >= 3 && al != 0x80;
}

// An OS/2 virtual DOS machine reports DOS 20.x (OS/2 2.0 is 20.00, 2.1 reports 20.10 and on).
struct DosVersion {
    uint8_t major;
    uint8_t minor;
};
DosVersion dosVersion() {
    platform::Registers regs;
    regs.ax = 0x3000;
    platform::intCall(kDosInterrupt, regs);
    return {lowByte(regs.ax), highByte(regs.ax)};
}

bool os2v20Present() {
    DosVersion v = dosVersion();
    return v.major >= 20 && v.minor < 10;
}

bool os2v21Present() {
    DosVersion v = dosVersion();
    return v.major >= 20 && v.minor >= 10;
}

void releaseNothing() {}

void releaseDesqview() {
    // Switch to DESQview's stack, give up the processor, switch back.
    for (uint16_t ax : {uint16_t{0x101A}, uint16_t{0x1000}, uint16_t{0x1025}}) {
        platform::Registers regs;
        regs.ax = ax;
        platform::intCall(kSystemInterrupt, regs);
    }
}

// Release the current virtual machine's time slice: Windows enhanced mode, and OS/2 2.0.
void releaseVirtualMachine() {
    platform::Registers regs;
    regs.ax = 0x1680;
    platform::intCall(kMultiplexInterrupt, regs);
}

// The VDM wakes a halted CPU only through an interrupt, so HLT with the flag clear would never
// come back.
void releaseOs2() {
    platform::enableInterrupts();
    platform::os2IdleHalt();
}

constexpr size_t index(MultitaskerType type) { return static_cast<size_t>(type); }

using Detection = bool (*)();
using Release = void (*)();

constexpr Detection kDetection[5] = {neverPresent, desqviewPresent, windowsPresent, os2v20Present,
                                     os2v21Present};
constexpr Release kRelease[5] = {releaseNothing, releaseDesqview, releaseVirtualMachine,
                                 releaseVirtualMachine, releaseOs2};

}  // namespace

MultitaskerType detectMultitasker() {
    // DESQview first: it can run inside Windows, and then its own pause call is the one to use.
    for (size_t slot = index(MultitaskerType::desqview); slot <= index(MultitaskerType::os2v21); ++slot) {
        if (kDetection[slot]()) {
            multitaskerType = static_cast<MultitaskerType>(slot);
            return multitaskerType;
        }
    }
    return MultitaskerType::none;
}

void releaseTimeSlice() { kRelease[index(multitaskerType)](); }

}  // namespace door
