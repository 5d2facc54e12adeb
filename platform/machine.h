// The machine's core, seen from the two back ends: what they need beyond pc.h and backend.h.
// Internal to platform/.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace platform {

// Puts every part of the machine back to its power-on state (after the BIOS): video memory blank
// in attribute 7, the window the whole screen, the keyboard empty, every device reset and no
// wire opened, interrupts enabled, the vector table empty, no exit handler, files closed.
// `videoMode` is the mode found at start-up (3, or 7 for a monochrome console).
void resetMachine(uint8_t videoMode);

// What setDefaultWiring left for COM n (1 to 4); empty when the door set nothing.
Text defaultWiring(int com);
// What setDefaultIrq and setLineUtf8 left for COM n: 0 for none, and whether the line is UTF-8.
int defaultIrq(int com);
bool lineUtf8(int com);

// The last value written to the CGA mode-control port 3D8h (29h until one is written).
uint8_t cgaModeRegister();

// Flushes every wire the door has opened (before a wait, a child program or the end).
void flushWires();

// Draws video memory through the back end; `force` draws now.
void presentScreen(bool force);

// The parts of the core kept by their own modules.
void resetConsole(uint8_t videoMode);
void resetKeyboard();
void resetFiles();

// The BIOS tick that a millisecond of the day falls in, and how many milliseconds are left
// until the next one starts (1 to 55).
uint32_t ticksOfDay(int32_t msOfDay);
int msUntilNextTick(int32_t msOfDay);

// The two halves of service(): devices first (wires to UARTs, interrupts, the screen), then
// the idle count, for calls that only know after their work whether they found anything.
void serviceDevices();
void notePoll(bool empty);

// The door is about to wait: flush the wires, draw the screen, and let the back end wait for
// input for at most `maxMs`; then service the devices.
void idleWait(int maxMs);

// The modem lines of COM n's wire changed: they are pushed into its UART at once (nothing
// happens while the door has not opened the port).
void modemLinesChanged(int com);

// A device's interrupt request line: IRQ 0 to 7 on the master controller, 8 to 15 on the
// slave (cascaded on the master's line 2).
void setIrqLine(int irq, bool level);

// The video mode found at start-up, without touching the screen (the simulated machine's
// setVideoMode).
void setVideoModeFound(uint8_t mode);

}  // namespace platform
