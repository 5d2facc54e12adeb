// The I/O port bus: dispatch to the devices, the CPU's interrupt flag, its vector table and
// interrupt delivery, the device service with its quiet-call budget, and the hand-off of held
// bytes to the wires.
#include "platform/port_bus.h"

#include "platform/backend.h"
#include "platform/machine.h"

namespace platform {

namespace port_bus {

QuickState quick;

namespace {

constexpr uint16_t kUartBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kUartIrq[kComPorts] = {4, 3, 4, 3};
constexpr uint16_t kUartPorts = 8;

constexpr uint16_t kMasterPic = 0x20;
constexpr uint16_t kSlavePic = 0xA0;
constexpr int kCascadeIrq = 2;
// An AT wires the bus's IRQ 2 to the slave's first line, IRQ 9, and its BIOS handler of IRQ 9
// passes the interrupt on to IRQ 2's vector.
constexpr int kBusIrq2 = 9;
constexpr uint8_t kIrq9Vector = 0x71;
constexpr uint8_t kIrq2Vector = 0x0A;
// What a PC BIOS leaves in the masks: on the master the timer, keyboard, cascade and floppy
// lines open and the serial and printer lines shut until a driver opens its own; on the slave
// the redirected IRQ 9, the coprocessor and the hard disk open.
constexpr uint8_t kMasterMaskAtBoot = 0xB8;
constexpr uint8_t kSlaveMaskAtBoot = 0x9D;
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;
constexpr uint8_t kEoi = 0x20;

constexpr uint16_t kCgaModePort = 0x3D8;
constexpr uint16_t kCgaStatusPort = 0x3DA;
// The BIOS's mode-control value for text modes 3 and 7: 80 columns, video on, blink.
constexpr uint8_t kCgaModeAtBoot = 0x29;

// Waits a change of the modem lines can call off before the main line has read MSR: more than
// one pass of a polling loop makes between two carrier tests.
constexpr uint8_t kWaitsGivenUpForALineChange = 4;

struct Bus {
    bool inHandler = false;
    bool inService = false;
    InterruptHandler vectors[256] = {};

    Pic8259 master;
    Pic8259 slave;
    UartSlot uarts[kComPorts];

    uint8_t cgaMode = kCgaModeAtBoot;
    bool retracePhase = false;

    // The calls between two asks of the line (0: every call asks), and whether the door gave a
    // device work since the last service (a byte to send, room for bytes the wire holds, an
    // interrupt line or mask that changed).
    int callsBetweenAsks = 0;
    bool deviceWork = true;
    bool quickWay = true;

    uint32_t handlerRuns = 0;
    uint32_t handlerRunsAtLastWait = 0;

    EventHook eventHook = nullptr;
};

Bus bus;

void tell(BusEvent event, int value) {
    if (bus.eventHook != nullptr) bus.eventHook(event, value);
}

// ---------------------------------------------------------------- the quiet-call budget

// The one place the budget ends: a device event, a wait (input may have come) or a service.
// The calls not made are not counted as made.
void quietCallsEnd() {
    quick.callsSinceAsk -= quick.quietCallsLeft;
    quick.quietCallsLeft = 0;
    quick.quietBase = kNoQuietBase;
}

void noteDeviceWork() {
    bus.deviceWork = true;
    quietCallsEnd();
}

// After a service: the calls that may pass the devices by until the line is due to be asked.
void grantQuietCalls() {
    const bool quiet = !bus.inService && bus.callsBetweenAsks > 0 && !bus.deviceWork;
    const int left = bus.callsBetweenAsks - 1 - quick.callsSinceAsk;
    if (!quiet || left <= 0) return;
    quick.quietCallsLeft = left;
    quick.callsSinceAsk += left;
    if (quick.busyUart != nullptr && bus.quickWay) quick.quietBase = quick.busyUart->base;
}

// ---------------------------------------------------------------- the wires

// The bytes staged in the span go to the wire: before any other call to it.
[[gnu::always_inline]] inline void commitSpan(UartSlot& slot) {
    if (slot.spanUsed > 0) slot.wire->commit(slot.span, slot.spanUsed);
    slot.spanUsed = 0;
    slot.spanEnd = 0;
}

void updateCascade() { bus.master.setLine(kCascadeIrq, bus.slave.output()); }

void uartIrqChanged(void* context, bool asserted) {
    noteDeviceWork();
    auto* slot = static_cast<UartSlot*>(context);
    slot->asserted = asserted;
    tell(BusEvent::IrqLine, slot->irq * 2 + (asserted ? 1 : 0));
    // COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: the line is up while any of them drives it.
    bool level = false;
    for (const UartSlot& other : bus.uarts)
        if (other.irq == slot->irq && other.asserted) level = true;
    setIrqLine(slot->irq, level);
}

// The output pins change only in a register write, which has committed the span.
void tellModemControl(void* context, bool dtr, bool rts) {
    static_cast<UartSlot*>(context)->wire->setModemControl(dtr, rts);
}

void tellLineFormat(void* context, uint32_t bitsPerSecond, uint8_t lineControl) {
    static_cast<UartSlot*>(context)->wire->setLineFormat(bitsPerSecond, lineControl);
}

// True when the bus side has given the line work since the last pump: a byte in the transmit
// holding register, or room in the receiver for bytes the wire holds already.
[[gnu::always_inline]] inline bool wantsPump(const UartSlot& slot) {
    return slot.uart.transmitWaiting() || (slot.uart.roomFreed() && slot.wire->inputWaiting());
}

// True while the wire holds bytes that the receiver has room for now.
bool inputReady(const UartSlot& slot) { return slot.wire->inputWaiting() && slot.uart.receiveRoom() > 0; }

// The transmit step of a pump: the held byte to the wire when it can take one, or back to the
// receiver in loopback.
[[gnu::always_inline]] inline void transmitStep(UartSlot& slot, bool hearsLine) {
    Uart16550& uart = slot.uart;
    if (!uart.transmitWaiting()) return;
    uint8_t byte = 0;
    if (!hearsLine) {
        const uint8_t looped = uart.heldByte();
        uart.shiftOut(byte);
        tell(BusEvent::LoopedBack, looped);
    } else if (slot.wire->transmitterReady() && uart.shiftOut(byte)) {
        slot.wire->transmit(byte);
    }
}

// One step of a line: hands a waiting transmit byte to the wire when it can take one; when the
// wire may have news (`lineNews`), or holds bytes for room made since, takes in as many received
// bytes as the receiver has room for (the wire keeps the rest) and pushes CTS and DCD in.
[[gnu::always_inline]] inline void pumpLine(UartSlot& slot, bool lineNews = true) {
    commitSpan(slot);
    Uart16550& uart = slot.uart;
    Wire& wire = *slot.wire;
    const bool roomFreed = uart.takeRoomFreed();
    const bool takeInput = lineNews || (roomFreed && wire.inputWaiting());
    const bool hearsLine = uart.hearsLine();
    transmitStep(slot, hearsLine);
    if (!hearsLine || !takeInput) return;
    const uint8_t room = uart.receiveRoom();
    if (room == 0) {
        wire.receive(nullptr, 0);  // the wire reads ahead while the receiver is full
    } else {
        uint8_t bytes[uart::kFifoBytes];
        const size_t got = wire.receive(bytes, room);
        uart.receive(bytes, got < room ? got : room);
        if (got < room) uart.lineQuiet();
    }
    const bool clearToSend = wire.clearToSend();
    uart.setModemLines(wire.carrier(), clearToSend);
}

// Pumps the UARTs whose state can have changed: those the door gave work (a byte to send, room
// for bytes the wire holds), and all of them when the wires have news.
void pumpUarts(bool news) {
    for (UartSlot& slot : bus.uarts)
        if (slot.uart.lineAttached() && (news || wantsPump(slot))) pumpLine(slot, news);
}

// ---------------------------------------------------------------- interrupts

void runHandler(uint8_t vector, bool fromSlave) {
    InterruptHandler handler = bus.vectors[vector];
    tell(BusEvent::Interrupt, vector);
    if (handler == nullptr && vector == kIrq9Vector && bus.vectors[kIrq2Vector] != nullptr) {
        // The BIOS's IRQ 9 handler: the slave's end of interrupt, then interrupt 0Ah, whose
        // handler ends it at the master.
        bus.slave.write(0, kEoi);
        updateCascade();
        handler = bus.vectors[kIrq2Vector];
    }
    if (handler == nullptr) {
        // No handler installed: the end of interrupt a BIOS default handler would send.
        if (fromSlave) bus.slave.write(0, kEoi);
        bus.master.write(0, kEoi);
        updateCascade();
        return;
    }
    struct Restore {
        ~Restore() {
            bus.inHandler = false;
            quick.interruptsEnabled = true;  // IRET restores the flags of the main line
        }
    } restore;
    bus.inHandler = true;
    quick.interruptsEnabled = false;
    handler();
    ++bus.handlerRuns;
    // A handler that ran took input: the loop around it is not idle.
    quick.emptyPolls = 0;
    quick.clockRead = ClockRead::None;
}

void deliverInterrupts() {
    // A handler that sends no end of interrupt blocks its level, so this ends.
    for (int round = 0; round < 16; ++round) {
        if (!quick.interruptsEnabled || bus.inHandler) return;
        const int irq = bus.master.pending();
        if (irq < 0) return;
        uint8_t vector = bus.master.acknowledge(irq);
        bool fromSlave = false;
        if (irq == kCascadeIrq) {
            const int slaveIrq = bus.slave.pending();
            if (slaveIrq < 0) {
                // The slave's request went away: a spurious interrupt, ended at the master.
                bus.master.write(0, kEoi);
                continue;
            }
            vector = bus.slave.acknowledge(slaveIrq);
            fromSlave = true;
            updateCascade();
        }
        runHandler(vector, fromSlave);
    }
}

// ---------------------------------------------------------------- the UARTs

// The IRQ line a UART's card is jumpered to: TAVORIN_COMn_IRQ (0 to 15), for a BBS set up
// with a nonstandard IRQ on the door's command line; otherwise, or 0 (as on that command
// line), the PC's standard line. A card's IRQ 2 is IRQ 9 on an AT.
int jumperedIrq(int com) {
    char name[] = "TAVORIN_COM0_IRQ";
    name[11] = static_cast<char>('0' + com);
    Text setting = backend().getEnv(name);
    int irq = 0;
    // What a drop file said the card is on, else the PC's standard line.
    const int jumper = defaultIrq(com);
    const int standard = jumper == 0 ? kUartIrq[com - 1] : jumper == kCascadeIrq ? kBusIrq2 : jumper;
    if (setting.empty() || setting.length() > 2) return standard;
    for (int i = 0; i < setting.length(); ++i) {
        if (setting[i] < '0' || setting[i] > '9') return standard;
        irq = irq * 10 + (setting[i] - '0');
    }
    if (irq == 0 || irq > 15) return standard;
    return irq == kCascadeIrq ? kBusIrq2 : irq;
}

// The wire is opened only when the door first touches the UART, so a local call never opens one.
[[gnu::noinline]] void connectUart(int com) {
    UartSlot& slot = bus.uarts[com - 1];
    slot.wire = &backend().wire(com);
    const bool clearToSend = slot.wire->clearToSend();
    slot.uart.attachLine(slot.wire->carrier(), clearToSend);
    slot.irq = jumperedIrq(com);
}

[[gnu::always_inline]] inline UartSlot* uartAt(uint16_t port) {
    // Every UART's ports are 8 aligned ones at 3F8h, 2F8h, 3E8h or 2E8h: 2E8h with bit 4, bit 8
    // or both added, clear for COM4, COM3, COM2 and set for COM1.
    constexpr uint16_t kComBits = 0x110;
    if ((port & ~(kComBits | (kUartPorts - 1))) != 0x2E8) return nullptr;
    const int i = ((port & 0x100) ? 0 : 1) | ((port & 0x010) ? 0 : 2);
    UartSlot& slot = bus.uarts[i];
    if (!slot.uart.lineAttached()) connectUart(i + 1);
    quick.busyUart = &slot;
    if (quick.quietCallsLeft > 0 && bus.quickWay) quick.quietBase = slot.base;
    return &slot;
}

// A read of one of a UART's registers; true when it was a status read (IIR, LSR, MSR) that
// shows no change, an empty poll.
[[gnu::always_inline]] inline bool readUart(UartSlot& slot, uint8_t offset, uint8_t& value) {
    value = slot.uart.read(offset);
    if (offset == uart::kRbrThr) {
        if (wantsPump(slot)) noteDeviceWork();  // room for bytes the wire holds
        return false;
    }
    return noteStatusRead(slot, offset, value, bus.inHandler);
}

// A byte written to the holding register moves on to the line at once when the line can take
// it, as the next service would have moved it: no register can be read in between, and the main
// line's next access finds the holding register empty either way.
[[gnu::noinline]] void sendHeldByteTheLongWay(UartSlot& slot) {
    pumpLine(slot, false);
    if (wantsPump(slot)) noteDeviceWork();
}

[[gnu::always_inline]] inline void writeUart(UartSlot& slot, uint8_t offset, uint8_t value) {
    commitSpan(slot);
    slot.uart.write(offset, value);
    if (offset == uart::kRbrThr && slot.uart.transmitWaiting()) return sendHeldByte(slot);
    if (wantsPump(slot)) noteDeviceWork();
}

// ---------------------------------------------------------------- the service

// The full service, for a call that has something to move or is due to ask the line.
void serviceDevicesFully() {
    if (bus.inService) {
        // A handler's own port accesses: the line keeps moving (what the wire holds comes in as
        // the handler makes room), nothing else happens.
        pumpUarts(bus.callsBetweenAsks == 0);
        return;
    }
    // The line is asked every so many calls (after a wait at once); between those, a call
    // that gave no device work has nothing to move.
    bool askLine = true;
    if (bus.callsBetweenAsks > 0) {
        if (++quick.callsSinceAsk < bus.callsBetweenAsks) {
            if (!bus.deviceWork) {
                grantQuietCalls();
                return;
            }
            askLine = false;
        } else {
            quick.callsSinceAsk = 0;
        }
    }
    bus.deviceWork = false;
    struct Leave {
        ~Leave() {
            bus.inService = false;
            grantQuietCalls();
        }
    } leave;
    bus.inService = true;
    const bool news = askLine && backend().lineNews();
    pumpUarts(news);
    deliverInterrupts();
    // The sysop's screen is drawn every few milliseconds of output at the most: it need not be
    // asked more often than the line.
    if (news) presentScreen(false);
}

// A main-line call: the devices are served unless the call may pass them by.
[[gnu::always_inline]] inline void serviceHere() {
    if (!takeQuietCall()) serviceDevicesFully();
}

[[gnu::always_inline]] inline void notePollHere(bool empty) {
    if (bus.inService || bus.inHandler) return;
    noteMainLinePoll(empty);
}

// ---------------------------------------------------------------- dispatch

[[gnu::noinline]] uint8_t inPortTheLongWay(uint16_t port) {
    serviceHere();
    uint8_t value = 0xFF;
    bool empty = false;
    if (UartSlot* slot = uartAt(port)) {
        empty = readUart(*slot, static_cast<uint8_t>(port & (kUartPorts - 1)), value);
    } else if (port == kMasterPic || port == kMasterPic + 1) {
        value = bus.master.read(static_cast<uint8_t>(port - kMasterPic));
    } else if (port == kSlavePic || port == kSlavePic + 1) {
        value = bus.slave.read(static_cast<uint8_t>(port - kSlavePic));
    } else if (port == kCgaStatusPort) {
        // Bit 3 (vertical retrace) and bit 0 (display inactive) toggle on every read, so a
        // wait for either edge ends at once.
        bus.retracePhase = !bus.retracePhase;
        value = bus.retracePhase ? 0x09 : 0x00;
        empty = true;
    }
    notePollHere(empty);
    return value;
}

[[gnu::noinline]] void outPortTheLongWay(uint16_t port, uint8_t value) {
    serviceHere();
    if (UartSlot* slot = uartAt(port)) {
        writeUart(*slot, static_cast<uint8_t>(port & (kUartPorts - 1)), value);
    } else if (port == kMasterPic || port == kMasterPic + 1) {
        bus.master.write(static_cast<uint8_t>(port - kMasterPic), value);
        noteDeviceWork();
    } else if (port == kSlavePic || port == kSlavePic + 1) {
        bus.slave.write(static_cast<uint8_t>(port - kSlavePic), value);
        updateCascade();
        noteDeviceWork();
    } else if (port == kCgaModePort) {
        bus.cgaMode = value;
    }
    notePollHere(false);
}

}  // namespace

// ---------------------------------------------------------------- the machine's side

void reset(int callsBetweenAsks) {
    bus = Bus{};
    quick = QuickState{};
    quick.master = &bus.master;
    bus.master.reset(kMasterVectorBase, kMasterMaskAtBoot);
    bus.slave.reset(kSlaveVectorBase, kSlaveMaskAtBoot);
    for (int i = 0; i < kComPorts; ++i) {
        UartSlot& slot = bus.uarts[i];
        slot.irq = kUartIrq[i];
        slot.base = kUartBase[i];
        UartOutputs outputs;
        outputs.context = &slot;
        outputs.interrupt = uartIrqChanged;
        outputs.modemControl = tellModemControl;
        outputs.lineFormat = tellLineFormat;
        slot.uart = Uart16550(outputs);
        slot.uart.reset();
    }
    bus.callsBetweenAsks = callsBetweenAsks;
}

void setQuickWay(bool on) {
    bus.quickWay = on;
    quietCallsEnd();
}

void setEventHook(EventHook hook) { bus.eventHook = hook; }

void commitSpans() {
    for (UartSlot& slot : bus.uarts)
        if (slot.uart.lineAttached()) commitSpan(slot);
}

int stagedBytes(int com) { return com >= 1 && com <= kComPorts ? bus.uarts[com - 1].spanUsed : 0; }

void askLineNext() {
    quietCallsEnd();
    quick.callsSinceAsk = bus.callsBetweenAsks;
}

bool inService() { return bus.inService; }

void sendHeldByte(UartSlot& slot) {
    Uart16550& uart = slot.uart;
    commitSpan(slot);
    if (uart.roomFreed() || !uart.hearsLine()) return sendHeldByteTheLongWay(slot);
    // The common case, pumpLine's transmit step alone: no room made for bytes the wire holds.
    if (!uart.transmitWaiting()) return;
    uint8_t byte = 0;
    if (slot.wire->transmitIfReady(uart.heldByte())) uart.shiftOut(byte);
    if (uart.transmitWaiting()) return noteDeviceWork();
    // The bytes after it go to the span the wire reserves for them.
    if (!bus.quickWay) return;
    const size_t room = slot.wire->reserve();
    slot.spanEnd = static_cast<int>(room < kSpanBytes ? room : kSpanBytes);
}

bool newsBeforeWaiting() {
    // A byte a transmitter holds for a line that could not take it: the send loop waiting on
    // the transmitter goes on as soon as the byte leaves, never after a sleep on its clock.
    bool holding[kComPorts] = {};
    for (int i = 0; i < kComPorts; ++i) {
        const Uart16550& uart = bus.uarts[i].uart;
        holding[i] = uart.lineAttached() && uart.hearsLine() && uart.transmitWaiting();
    }
    flushWires();
    serviceDevices();  // a byte the flush took in is delivered now
    // An interrupt handler that ran since the last wait may have left the loop something (the
    // receive ring is plain memory the machine cannot see): one more pass looks first.
    bool news = bus.handlerRuns != bus.handlerRunsAtLastWait;
    bus.handlerRunsAtLastWait = bus.handlerRuns;
    for (int i = 0; i < kComPorts; ++i) {
        UartSlot& slot = bus.uarts[i];
        if (!slot.uart.lineAttached()) continue;
        const uint8_t lines = slot.uart.modemInputs();
        if (inputReady(slot)) news = true;
        // The flush made room for the held byte: it goes now, if it has not gone with the flush.
        if (holding[i] && slot.uart.transmitWaiting() && slot.wire->transmitterReady()) pumpLine(slot, false);
        if (holding[i] && !slot.uart.transmitWaiting()) news = true;
        if (lines != slot.modemLinesSeen) {
            if (++slot.waitsGivenUp <= kWaitsGivenUpForALineChange) {
                news = true;
            } else {
                slot.modemLinesSeen = lines;
                slot.waitsGivenUp = 0;
            }
        }
    }
    return news;
}

}  // namespace port_bus

using namespace port_bus;

void serviceDevices() { serviceHere(); }

void notePoll(bool empty) { notePollHere(empty); }

void service(bool emptyPoll) {
    serviceDevices();
    notePoll(emptyPoll);
}

void flushWires() {
    for (UartSlot& slot : bus.uarts) {
        if (!slot.uart.lineAttached()) continue;
        pumpLine(slot);  // the holding register's last byte goes out with the batch
        slot.wire->flush();
    }
}

void setIrqLine(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    noteDeviceWork();
    if (irq < 8) {
        bus.master.setLine(irq, level);
    } else {
        bus.slave.setLine(irq - 8, level);
        updateCascade();
    }
}

void modemLinesChanged(int com) {
    if (com < 1 || com > kComPorts) return;
    UartSlot& slot = bus.uarts[com - 1];
    if (!slot.uart.lineAttached()) return;
    commitSpan(slot);
    const bool clearToSend = slot.wire->clearToSend();
    slot.uart.setModemLines(slot.wire->carrier(), clearToSend);
}

uint8_t cgaModeRegister() { return bus.cgaMode; }

// ---------------------------------------------------------------- pc.h: ports and the CPU

uint8_t inPort(uint16_t port) {
    UartSlot* slot = quietUart(port);
    if (slot == nullptr) return inPortTheLongWay(port);
    takeMatchedQuietCall();
    uint8_t value = 0;
    const bool empty = readUart(*slot, static_cast<uint8_t>(port & (kUartPorts - 1)), value);
    notePollHere(empty);
    return value;
}

void outPort(uint16_t port, uint8_t value) {
    UartSlot* slot = quietUart(port);
    if (slot == nullptr) return outPortTheLongWay(port, value);
    takeMatchedQuietCall();
    writeUart(*slot, static_cast<uint8_t>(port & (kUartPorts - 1)), value);
    notePollHere(false);
}

void disableInterrupts() {
    serviceHere();
    quick.interruptsEnabled = false;
    notePoll(false);
}

void enableInterrupts() {
    quick.interruptsEnabled = true;
    // An interrupt held back meanwhile is delivered now.
    if (bus.master.requesting()) noteDeviceWork();
    serviceDevices();
    notePoll(false);
}

InterruptHandler getIntVec(uint8_t vector) {
    serviceDevices();
    notePoll(false);
    return bus.vectors[vector];
}

void setIntVec(uint8_t vector, InterruptHandler handler) {
    serviceDevices();
    bus.vectors[vector] = handler;
    noteDeviceWork();
    notePoll(false);
}

}  // namespace platform
