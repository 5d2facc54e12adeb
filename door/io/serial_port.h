// The serial port driver: the 8250-family UART and the 8259 interrupt controllers driven at
// register level, received bytes taken by an interrupt handler into a 1024-byte ring.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace door {

struct ComPortState {
    bool portOpen = false;
    uint16_t basePort = 0;
    uint8_t vectorNumber = 0;
    uint8_t irqMask = 0;
    uint16_t picBase = 0;
    bool onSecondController = false;
    platform::InterruptHandler savedVector = nullptr;
    // The ring holds at most 1023 unread bytes; each index is written by one side only.
    uint8_t receiveRing[1024] = {};
    volatile uint16_t readIndex = 0;
    volatile uint16_t writeIndex = 0;
    bool ctsHandshake = true;
    bool xonXoffHandshake = true;
    volatile bool outputPaused = false;
    // A send that waited out its whole budget: the line counts as lost from then on (no
    // carrier, nothing more sent), so a caller who stopped reading is let go as one who hung up.
    bool lineLost = false;
    // Run in every pass of a send wait (the door's time limit ends the call from there); while
    // it ends the call, sends do not wait.
    void (*sendWaitWatch)() = nullptr;
    bool inSendWaitWatch = false;
};

extern ComPortState comState;

// Opens COM `port` (1-4) on `irq` (0-15); 0 is the port's standard IRQ, 4 for COM 1 and 3,
// 3 for COM 2 and 4.
void comOpen(int16_t port, int16_t irq = 0);
void comClose();
void comSetParams(int32_t rate, int16_t dataBits, int16_t parity, int16_t stopBits);
void comSetRate(int32_t rate);
void comSetLine(int16_t dataBits, int16_t parity, int16_t stopBits);
void comSetFifo(int16_t level);
void comSendChar(uint8_t byte);
void comSendText(const platform::Text& text);
bool comCharReady();
// Drops every byte the caller has sent so far: the ring's, the UART's, and what the line
// delivers while they are emptied. A byte that arrives afterwards is kept.
void comDiscardInput();
uint16_t comReadByte();
bool comCarrier();
void comInterruptHandler();

}  // namespace door
