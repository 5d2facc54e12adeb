// The machine's core shared by both back ends: the exit-handler chain, clock services, the I/O
// port dispatch with its devices, the CPU's interrupt flag and vector table, interrupt
// delivery, and service() with its idle detection.
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/pc.h"
#include "platform/pic8259.h"
#include "platform/port_fast_path.h"
#include "platform/uart16550.h"
#include "platform/wire.h"

namespace platform {

namespace {

constexpr int kComPorts = 4;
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

using fast_path::kEmptyPollsBeforeIdle;
constexpr int kDelaySliceMs = 55;
// Waits a change of the modem lines can call off before the main line has read MSR: more than
// one pass of a polling loop makes between two carrier tests.
constexpr uint8_t kWaitsGivenUpForALineChange = 4;
constexpr int kWiringBytes = 256;

struct Machine {
    ExitProc exitProc = nullptr;
    int endingCode = 0;

    bool inHandler = false;
    bool inService = false;
    InterruptHandler vectors[256] = {};

    Pic8259 master;
    Pic8259 slave;
    UartSlot uarts[kComPorts];

    uint8_t cgaMode = kCgaModeAtBoot;
    bool retracePhase = false;

    // The quiet way through serviceDevices(): the calls between two asks of the line, the
    // calls since the last ask, and whether the door gave a device work since the last service
    // (a byte to send, room for bytes the wire holds, an interrupt line or mask that changed).
    int callsBetweenAsks = 0;
    bool deviceWork = true;

    uint32_t handlerRuns = 0;
    uint32_t handlerRunsAtLastWait = 0;

    char wiring[kComPorts][kWiringBytes] = {};
    uint8_t wiringLength[kComPorts] = {};
    int8_t irqJumper[kComPorts] = {};
    bool lineUtf8[kComPorts] = {};
};

Machine machine;
Backend* installed = nullptr;
// The quiet calls, the busy UART, the interrupt flag, the idle count and the finest clock the
// polling loop has read since it last waited (an idle wait need not wake before that clock can
// show a change).
PortFastPath& fast = portFastPath;

void updateCascade() { machine.master.setLine(kCascadeIrq, machine.slave.output()); }

// The next service looks at the devices even when the line is not asked.
// Ends the quiet calls at once; those not made are not counted as made.
void endQuietCalls() {
    fast.callsSinceAsk -= fast.quietCallsLeft;
    fast.quietCallsLeft = 0;
    fast.quietBase = kNoQuietBase;
}

void noteDeviceWork() {
    machine.deviceWork = true;
    endQuietCalls();
}

// The next service asks the line: after a wait, input may have come.
void askLineNext() {
    endQuietCalls();
    fast.callsSinceAsk = machine.callsBetweenAsks;
}

// After a service: the calls that may pass the devices by until the line is due to be asked.
void countQuietCalls() {
    const bool quiet = !machine.inService && machine.callsBetweenAsks > 0 && !machine.deviceWork;
    const int left = machine.callsBetweenAsks - 1 - fast.callsSinceAsk;
    if (!quiet || left <= 0) return;
    fast.quietCallsLeft = left;
    fast.callsSinceAsk += left;
    if (fast.busyUart != nullptr) fast.quietBase = fast.busyUart->base;
}

void uartIrqChanged(void* context, bool asserted) {
    noteDeviceWork();
    auto* slot = static_cast<UartSlot*>(context);
    slot->asserted = asserted;
    // COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: the line is up while any of them drives it.
    bool level = false;
    for (const UartSlot& other : machine.uarts)
        if (other.irq == slot->irq && other.asserted) level = true;
    setIrqLine(slot->irq, level);
}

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
bool inputReady(const UartSlot& slot) {
    return slot.wire->inputWaiting() && slot.uart.receiveRoom() > 0;
}

// One step of a line: hands a waiting transmit byte to the wire when it can take one; when the
// wire may have news (`lineNews`), or holds bytes for room made since, takes in as many received
// bytes as the receiver has room for (the wire keeps the rest) and pushes CTS and DCD in.
[[gnu::always_inline]] inline void pumpLine(UartSlot& slot, bool lineNews = true) {
    Uart16550& uart = slot.uart;
    Wire& wire = *slot.wire;
    const bool roomFreed = uart.takeRoomFreed();
    const bool takeInput = lineNews || (roomFreed && wire.inputWaiting());
    const bool hearsLine = uart.hearsLine();
    uint8_t byte = 0;
    if (uart.transmitWaiting() && (!hearsLine || wire.transmitterReady()) && uart.shiftOut(byte))
        wire.transmit(byte);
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
    for (UartSlot& slot : machine.uarts)
        if (slot.uart.lineAttached() && (news || wantsPump(slot))) pumpLine(slot, news);
}

void runHandler(uint8_t vector, bool fromSlave) {
    InterruptHandler handler = machine.vectors[vector];
    if (handler == nullptr && vector == kIrq9Vector && machine.vectors[kIrq2Vector] != nullptr) {
        // The BIOS's IRQ 9 handler: the slave's end of interrupt, then interrupt 0Ah, whose
        // handler ends it at the master.
        machine.slave.write(0, kEoi);
        updateCascade();
        handler = machine.vectors[kIrq2Vector];
    }
    if (handler == nullptr) {
        // No handler installed: the end of interrupt a BIOS default handler would send.
        if (fromSlave) machine.slave.write(0, kEoi);
        machine.master.write(0, kEoi);
        updateCascade();
        return;
    }
    struct Restore {
        ~Restore() {
            machine.inHandler = false;
            fast.interruptsEnabled = true;  // IRET restores the flags of the main line
        }
    } restore;
    machine.inHandler = true;
    fast.interruptsEnabled = false;
    handler();
    ++machine.handlerRuns;
    // A handler that ran took input: the loop around it is not idle.
    fast.emptyPolls = 0;
    fast.clockRead = ClockRead::None;
}

void deliverInterrupts() {
    // A handler that sends no end of interrupt blocks its level, so this ends.
    for (int round = 0; round < 16; ++round) {
        if (!fast.interruptsEnabled || machine.inHandler) return;
        const int irq = machine.master.pending();
        if (irq < 0) return;
        uint8_t vector = machine.master.acknowledge(irq);
        bool fromSlave = false;
        if (irq == kCascadeIrq) {
            const int slaveIrq = machine.slave.pending();
            if (slaveIrq < 0) {
                // The slave's request went away: a spurious interrupt, ended at the master.
                machine.master.write(0, kEoi);
                continue;
            }
            vector = machine.slave.acknowledge(slaveIrq);
            fromSlave = true;
            updateCascade();
        }
        runHandler(vector, fromSlave);
    }
}

// The IRQ line a UART's card is jumpered to: TAVORIN_COMn_IRQ (0 to 15), for a BBS set up
// with a nonstandard IRQ on the door's command line; otherwise, or 0 (as on that command
// line), the PC's standard line. A card's IRQ 2 is IRQ 9 on an AT.
int jumperedIrq(int com) {
    char name[] = "TAVORIN_COM0_IRQ";
    name[11] = static_cast<char>('0' + com);
    Text setting = backend().getEnv(name);
    int irq = 0;
    // What a drop file said the card is on, else the PC's standard line.
    const int jumper = machine.irqJumper[com - 1];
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
    UartSlot& slot = machine.uarts[com - 1];
    slot.wire = &backend().wire(com);
    const bool clearToSend = slot.wire->clearToSend();
    slot.uart.attachLine(slot.wire->carrier(), clearToSend);
    slot.irq = jumperedIrq(com);
}

[[gnu::always_inline]] inline UartSlot* uartAt(uint16_t port, int& com) {
    // Every UART's ports are 8 aligned ones at 3F8h, 2F8h, 3E8h or 2E8h: 2E8h with bit 4, bit 8
    // or both added, clear for COM4, COM3, COM2 and set for COM1.
    constexpr uint16_t kComBits = 0x110;
    if ((port & ~(kComBits | (kUartPorts - 1))) != 0x2E8) return nullptr;
    const int i = ((port & 0x100) ? 0 : 1) | ((port & 0x010) ? 0 : 2);
    com = i + 1;
    UartSlot& slot = machine.uarts[i];
    if (!slot.uart.lineAttached()) connectUart(com);
    fast.busyUart = &slot;
    if (fast.quietCallsLeft > 0) fast.quietBase = slot.base;
    return &slot;
}

}  // namespace

// ---------------------------------------------------------------- back end

PortFastPath portFastPath = {0, 0, nullptr, kNoQuietBase, true, 0, ClockRead::None, &machine.master};

Backend& backend() {
    if (installed == nullptr) {
        std::fputs("tavorin: no machine back end installed\n", stderr);
        std::abort();
    }
    return *installed;
}

void installBackend(Backend* backend) { installed = backend; }

void resetMachine(uint8_t videoMode) {
    machine = Machine{};
    fast = PortFastPath{};
    fast.master = &machine.master;
    machine.master.reset(kMasterVectorBase, kMasterMaskAtBoot);
    machine.slave.reset(kSlaveVectorBase, kSlaveMaskAtBoot);
    for (int i = 0; i < kComPorts; ++i) {
        UartSlot& slot = machine.uarts[i];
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
    machine.callsBetweenAsks = installed != nullptr ? installed->callsBetweenLineAsks() : 0;
    resetConsole(videoMode);
    resetKeyboard();
    resetFiles();
}

void setIrqLine(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    noteDeviceWork();
    if (irq < 8) {
        machine.master.setLine(irq, level);
    } else {
        machine.slave.setLine(irq - 8, level);
        updateCascade();
    }
}

void modemLinesChanged(int com) {
    if (com < 1 || com > kComPorts) return;
    UartSlot& slot = machine.uarts[com - 1];
    if (!slot.uart.lineAttached()) return;
    const bool clearToSend = slot.wire->clearToSend();
    slot.uart.setModemLines(slot.wire->carrier(), clearToSend);
}

// ---------------------------------------------------------------- service

// The full service, for a call that has something to move or is due to ask the line.
static void serviceDevicesFully();

// The quiet way through, the common one while a screen is sent: a call that gave no device
// work and is not due to ask the line. Inlined at the port accesses of this file.
[[gnu::always_inline]] static inline bool quietCall() { return fast_path::takeQuietCall(); }

void serviceDevices() {
    if (!quietCall()) serviceDevicesFully();
}

static void serviceDevicesFully() {
    if (machine.inService) {
        // A handler's own port accesses: the line keeps moving (what the wire holds comes in as
        // the handler makes room), nothing else happens.
        pumpUarts(machine.callsBetweenAsks == 0);
        return;
    }
    // The line is asked every so many calls (after a wait at once); between those, a call
    // that gave no device work has nothing to move.
    bool askLine = true;
    if (machine.callsBetweenAsks > 0) {
        if (++fast.callsSinceAsk < machine.callsBetweenAsks) {
            if (!machine.deviceWork) {
                countQuietCalls();
                return;
            }
            askLine = false;
        } else {
            fast.callsSinceAsk = 0;
        }
    }
    machine.deviceWork = false;
    struct Leave {
        ~Leave() {
            machine.inService = false;
            countQuietCalls();
        }
    } leave;
    machine.inService = true;
    const bool news = askLine && backend().lineNews();
    pumpUarts(news);
    deliverInterrupts();
    // The sysop's screen is drawn every few milliseconds of output at the most: it need not be
    // asked more often than the line.
    if (news) presentScreen(false);
}

static void noteClockRead(ClockRead clock) {
    if (clock > fast.clockRead) fast.clockRead = clock;
}

static int msUntilNextSecond(int32_t msOfDay) { return 1000 - msOfDay % 1000; }

// An idle wait after a run of empty polls, the clock read only then: whatever the loop saw in
// the run, nothing new can come before input or the next change of its clock.
[[gnu::noinline]] void fast_path::waitAfterEmptyPolls() {
    fast.emptyPolls = 0;
    const LocalClock now = backend().now();
    // A loop that watches the timer ticks wakes at the next tick; one that reads the time of
    // day in whole seconds, or no clock at all (only the keyboard and the line, which wake
    // the wait themselves), at the next second.
    const bool watchesTicks = fast.clockRead == ClockRead::Ticks;
    fast.clockRead = ClockRead::None;
    idleWait(watchesTicks ? msUntilNextTick(now.msOfDay) : msUntilNextSecond(now.msOfDay));
}

// Inlined at the port accesses of this file.
[[gnu::always_inline]] static inline void notePollHere(bool empty) {
    if (machine.inService || machine.inHandler) return;
    fast_path::noteMainLinePoll(empty);
}

void notePoll(bool empty) { notePollHere(empty); }

void service(bool emptyPoll) {
    serviceDevices();
    notePoll(emptyPoll);
}

void flushWires() {
    for (UartSlot& slot : machine.uarts) {
        if (!slot.uart.lineAttached()) continue;
        pumpLine(slot);  // the holding register's last byte goes out with the batch
        slot.wire->flush();
    }
}

// Flushes the wires before a wait; true when there is news the polling loop has not seen yet:
// bytes a wire has read ahead for a receiver that now has room, or a change of the modem lines
// (a caller who just hung up). Then the wait is not made.
static bool newsBeforeWaiting() {
    // A byte a transmitter holds for a line that could not take it: the send loop waiting on
    // the transmitter goes on as soon as the byte leaves, never after a sleep on its clock.
    bool holding[kComPorts] = {};
    for (int i = 0; i < kComPorts; ++i) {
        const Uart16550& uart = machine.uarts[i].uart;
        holding[i] = uart.lineAttached() && uart.hearsLine() && uart.transmitWaiting();
    }
    flushWires();
    serviceDevices();  // a byte the flush took in is delivered now
    // An interrupt handler that ran since the last wait may have left the loop something (the
    // receive ring is plain memory the machine cannot see): one more pass looks first.
    bool news = machine.handlerRuns != machine.handlerRunsAtLastWait;
    machine.handlerRunsAtLastWait = machine.handlerRuns;
    for (int i = 0; i < kComPorts; ++i) {
        UartSlot& slot = machine.uarts[i];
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

void idleWait(int maxMs) {
    if (machine.inService) return;
    if (newsBeforeWaiting()) return;
    presentScreen(true);
    backend().waitForInput(maxMs);
    askLineNext();
    serviceDevices();
}

// ---------------------------------------------------------------- program end

ExitProc exitProc() { return machine.exitProc; }
void setExitProc(ExitProc proc) { machine.exitProc = proc; }

void endProgram(int code) {
    machine.endingCode = code;
    backend().ending();
    // Each handler is taken off before it runs, so a handler that ends the program again only
    // runs what is left of the chain: every handler runs once.
    for (;;) {
        ExitProc proc = machine.exitProc;
        if (proc == nullptr) break;
        machine.exitProc = nullptr;
        proc();
    }
    flushWires();
    presentScreen(true);
    backend().terminate(code);
    std::abort();  // terminate() does not return
}

int endingCode() { return machine.endingCode; }

void diagnostic(std::string_view line, Severity severity) { backend().diagnostic(line, severity); }

// ---------------------------------------------------------------- command line, environment

int paramCount() { return backend().paramCount(); }
Text paramStr(int index) { return backend().paramStr(index); }
Text getEnv(const char* name) { return backend().getEnv(name); }

int runInBackground(const Text& program, const uint8_t* input, int length, int waitMs) {
    return backend().runInBackground(program, input, length, waitMs);
}

void setDefaultWiring(int com, const Text& wiring) {
    if (com < 1 || com > kComPorts) return;
    const int i = com - 1;
    for (int b = 0; b < wiring.length(); ++b) machine.wiring[i][b] = static_cast<char>(wiring[b]);
    machine.wiringLength[i] = static_cast<uint8_t>(wiring.length());
    // The wires' own tests set a wiring with no machine running.
    if (installed != nullptr) installed->defaultWiringSet(com);
}

StandardIo standardIo() { return backend().standardIo(); }
bool isSocket(int32_t fd) { return backend().isSocket(fd); }

Text defaultWiring(int com) {
    if (com < 1 || com > kComPorts) return Text();
    const int i = com - 1;
    return Text(std::string_view(machine.wiring[i], machine.wiringLength[i]));
}

void setDefaultIrq(int com, int irq) {
    if (com < 1 || com > kComPorts) return;
    machine.irqJumper[com - 1] = static_cast<int8_t>(irq >= 1 && irq <= 15 ? irq : 0);
}

int defaultIrq(int com) { return com >= 1 && com <= kComPorts ? machine.irqJumper[com - 1] : 0; }

void setLineUtf8(int com, bool utf8) {
    if (com >= 1 && com <= kComPorts) machine.lineUtf8[com - 1] = utf8;
}

bool lineUtf8(int com) { return com >= 1 && com <= kComPorts && machine.lineUtf8[com - 1]; }

int64_t unixTime() { return backend().unixSeconds(); }

int64_t daysSince1970(int year, int month, int day) {
    // Counted in 400-year eras from 1 March 0000, so that a leap day ends its year.
    const int64_t y = int64_t{year} - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int64_t Backend::unixSeconds() {
    const LocalClock clock = now();
    return daysSince1970(clock.year, clock.month, clock.day) * 86400 + clock.msOfDay / 1000;
}

// ---------------------------------------------------------------- clock

uint32_t ticksOfDay(int32_t msOfDay) {
    // The timer runs at 1193182 Hz / 65536, about 18.2 ticks a second.
    return static_cast<uint32_t>(int64_t{msOfDay} * 1193182 / 65536 / 1000);
}

int msUntilNextTick(int32_t msOfDay) {
    const int64_t next = int64_t{ticksOfDay(msOfDay)} + 1;
    int64_t startMs = (next * 65536 * 1000 + 1193181) / 1193182;
    if (startMs > 86400000) startMs = 86400000;
    int64_t wait = startMs - msOfDay;
    if (wait < 1) wait = 1;
    if (wait > 55) wait = 55;
    return static_cast<int>(wait);
}

namespace {

DosDate dateOf(const LocalClock& now) { return DosDate{now.year, now.month, now.day, now.dayOfWeek}; }

DosTime timeOf(const LocalClock& now) {
    const int32_t ms = now.msOfDay;
    return DosTime{static_cast<uint8_t>(ms / 3600000), static_cast<uint8_t>(ms / 60000 % 60),
                   static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint8_t>(ms % 1000 / 10)};
}

// One reading of the local clock by the main line: a clock read in whole seconds, and an empty
// poll.
LocalClock readLocalClock() {
    serviceDevices();
    const LocalClock now = backend().now();
    noteClockRead(ClockRead::Seconds);
    notePoll(true);
    return now;
}

}  // namespace

DosDate getDate() { return dateOf(readLocalClock()); }

DosTime getTime() { return timeOf(readLocalClock()); }

void getDateAndTime(DosDate& date, DosTime& time) {
    const LocalClock now = readLocalClock();
    date = dateOf(now);
    time = timeOf(now);
}

uint32_t biosTicks() {
    serviceDevices();
    const uint32_t ticks = ticksOfDay(backend().now().msOfDay);
    noteClockRead(ClockRead::Ticks);
    notePoll(true);
    return ticks;
}

int64_t steadyMs() {
    serviceDevices();
    const int64_t ms = backend().steadyMs();
    // A loop that watches elapsed time counts it in whole seconds, as it did the time of day.
    noteClockRead(ClockRead::Seconds);
    notePoll(true);
    return ms;
}

void delayMs(int ms) {
    flushWires();
    presentScreen(true);
    serviceDevices();
    while (ms > 0) {
        const int slice = ms < kDelaySliceMs ? ms : kDelaySliceMs;
        backend().delay(slice);
        askLineNext();
        ms -= slice;
        serviceDevices();
    }
    notePoll(false);
}

// ---------------------------------------------------------------- I/O ports

// A read of one of a UART's registers; true when it was a status read (IIR, LSR, MSR) that
// shows no change, an empty poll.
[[gnu::always_inline]] static inline bool readUart(UartSlot& slot, uint8_t offset, uint8_t& value) {
    value = slot.uart.read(offset);
    if (offset == uart::kRbrThr) {
        if (wantsPump(slot)) noteDeviceWork();  // room for bytes the wire holds
        return false;
    }
    return fast_path::noteStatusRead(slot, offset, value, machine.inHandler);
}

// A byte written to the holding register moves on to the line at once when the line can take
// it, as the next service would have moved it: no register can be read in between, and the main
// line's next access finds the holding register empty either way.
[[gnu::noinline]] static void sendHeldByteTheLongWay(UartSlot& slot) {
    pumpLine(slot, false);
    if (wantsPump(slot)) noteDeviceWork();
}

void fast_path::sendHeldByte(UartSlot& slot) {
    Uart16550& uart = slot.uart;
    if (uart.roomFreed() || !uart.hearsLine()) return sendHeldByteTheLongWay(slot);
    // The common case, pumpLine's transmit step alone: no room made for bytes the wire holds.
    if (!uart.transmitWaiting() || sendHeldByteQuickly(slot)) return;
    uint8_t byte = 0;
    if (slot.wire->transmitIfReady(uart.heldByte())) uart.shiftOut(byte);
    if (uart.transmitWaiting()) noteDeviceWork();
}

[[gnu::always_inline]] static inline void writeUart(UartSlot& slot, uint8_t offset, uint8_t value) {
    slot.uart.write(offset, value);
    if (offset == uart::kRbrThr && slot.uart.transmitWaiting()) return fast_path::sendHeldByte(slot);
    if (wantsPump(slot)) noteDeviceWork();
}

// The quiet way to the UART a polled sender is busy with: a call that is not due to service
// the devices (so outside any service and handler), to one of that UART's ports.
[[gnu::always_inline]] static inline UartSlot* quietUartAt(uint16_t port) {
    UartSlot* slot = fast_path::quietUart(port);
    if (slot != nullptr) fast_path::takeMatchedQuietCall();
    return slot;
}

[[gnu::noinline]] static uint8_t inPortTheLongWay(uint16_t port) {
    if (!quietCall()) serviceDevicesFully();
    uint8_t value = 0xFF;
    bool empty = false;
    int com = 0;
    if (UartSlot* slot = uartAt(port, com)) {
        empty = readUart(*slot, static_cast<uint8_t>(port - kUartBase[com - 1]), value);
    } else if (port == kMasterPic || port == kMasterPic + 1) {
        value = machine.master.read(static_cast<uint8_t>(port - kMasterPic));
    } else if (port == kSlavePic || port == kSlavePic + 1) {
        value = machine.slave.read(static_cast<uint8_t>(port - kSlavePic));
    } else if (port == kCgaStatusPort) {
        // Bit 3 (vertical retrace) and bit 0 (display inactive) toggle on every read, so a
        // wait for either edge ends at once.
        machine.retracePhase = !machine.retracePhase;
        value = machine.retracePhase ? 0x09 : 0x00;
        empty = true;
    }
    notePollHere(empty);
    return value;
}

uint8_t fast_path::inPortAnyway(uint16_t port) {
    UartSlot* slot = quietUartAt(port);
    if (slot == nullptr) return inPortTheLongWay(port);
    uint8_t value = 0;
    const bool empty = readUart(*slot, static_cast<uint8_t>(port & (kUartPorts - 1)), value);
    notePollHere(empty);
    return value;
}

[[gnu::noinline]] static void outPortTheLongWay(uint16_t port, uint8_t value) {
    if (!quietCall()) serviceDevicesFully();
    int com = 0;
    if (UartSlot* slot = uartAt(port, com)) {
        writeUart(*slot, static_cast<uint8_t>(port - kUartBase[com - 1]), value);
    } else if (port == kMasterPic || port == kMasterPic + 1) {
        machine.master.write(static_cast<uint8_t>(port - kMasterPic), value);
        noteDeviceWork();
    } else if (port == kSlavePic || port == kSlavePic + 1) {
        machine.slave.write(static_cast<uint8_t>(port - kSlavePic), value);
        updateCascade();
        noteDeviceWork();
    } else if (port == kCgaModePort) {
        machine.cgaMode = value;
    }
    notePollHere(false);
}

void fast_path::outPortAnyway(uint16_t port, uint8_t value) {
    UartSlot* slot = quietUartAt(port);
    if (slot == nullptr) return outPortTheLongWay(port, value);
    writeUart(*slot, static_cast<uint8_t>(port & (kUartPorts - 1)), value);
    notePollHere(false);
}

uint8_t cgaModeRegister() { return machine.cgaMode; }

// ---------------------------------------------------------------- CPU

void fast_path::disableInterruptsAnyway() {
    if (!quietCall()) serviceDevicesFully();
    fast.interruptsEnabled = false;
    notePoll(false);
}

void fast_path::enableInterruptsAnyway() {
    fast.interruptsEnabled = true;
    // An interrupt held back meanwhile is delivered now.
    if (machine.master.requesting()) noteDeviceWork();
    serviceDevices();
    notePoll(false);
}

InterruptHandler getIntVec(uint8_t vector) {
    serviceDevices();
    notePoll(false);
    return machine.vectors[vector];
}

void setIntVec(uint8_t vector, InterruptHandler handler) {
    serviceDevices();
    machine.vectors[vector] = handler;
    noteDeviceWork();
    notePoll(false);
}

// ---------------------------------------------------------------- software interrupts

void intCall(uint8_t vector, Registers& regs) {
    serviceDevices();
    const bool release = (vector == 0x2F && regs.ax == 0x1680) || vector == 0x15;
    if (release && newsBeforeWaiting()) {
        if (vector == 0x2F) regs.ax &= 0xFF00;  // AL 0: the slice was given up (for no time)
        notePoll(true);
        return;
    }
    if (release) presentScreen(true);
    backend().intCall(vector, regs);
    if (release) askLineNext();
    // The multitasker calls are what an idle pass makes: they count as empty polls.
    notePoll(true);
}

void os2IdleHalt() {
    serviceDevices();
    if (!newsBeforeWaiting()) {
        presentScreen(true);
        backend().os2IdleHalt();
        askLineNext();
    }
    notePoll(true);
}

}  // namespace platform
