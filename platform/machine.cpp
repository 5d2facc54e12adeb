// The machine's core shared by both back ends: the exit-handler chain, clock services, the
// command line and environment, the idle waits and the software interrupts. The I/O ports, the
// devices and interrupt delivery are the port bus's (port_bus.cpp).
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/pc.h"
#include "platform/port_bus.h"

namespace platform {

namespace {

constexpr int kComPorts = port_bus::kComPorts;
constexpr int kDelaySliceMs = 55;
constexpr int kWiringBytes = 256;

struct Machine {
    ExitProc exitProc = nullptr;
    int endingCode = 0;
    int keptCode = 0;  // what an end with 0 ends with (keepEndingCode)

    char wiring[kComPorts][kWiringBytes] = {};
    uint8_t wiringLength[kComPorts] = {};
    int8_t irqJumper[kComPorts] = {};
    bool lineUtf8[kComPorts] = {};
};

Machine machine;
Backend* installed = nullptr;
// The idle count and the finest clock the polling loop has read since it last waited (an idle
// wait need not wake before that clock can show a change).
port_bus::QuickState& fast = port_bus::quick;
using port_bus::ClockRead;

}  // namespace

// ---------------------------------------------------------------- back end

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
    port_bus::reset(installed != nullptr ? installed->callsBetweenLineAsks() : 0);
    resetConsole(videoMode);
    resetKeyboard();
    resetFiles();
}

// ---------------------------------------------------------------- idle waits

static void noteClockRead(ClockRead clock) {
    if (clock > fast.clockRead) fast.clockRead = clock;
}

static int msUntilNextSecond(int32_t msOfDay) { return 1000 - msOfDay % 1000; }

// An idle wait after a run of empty polls, the clock read only then: whatever the loop saw in
// the run, nothing new can come before input or the next change of its clock.
[[gnu::noinline]] void port_bus::waitAfterEmptyPolls() {
    fast.emptyPolls = 0;
    const LocalClock now = backend().now();
    // A loop that watches the timer ticks wakes at the next tick; one that reads the time of
    // day in whole seconds, or no clock at all (only the keyboard and the line, which wake
    // the wait themselves), at the next second.
    const bool watchesTicks = fast.clockRead == ClockRead::Ticks;
    fast.clockRead = ClockRead::None;
    idleWait(watchesTicks ? msUntilNextTick(now.msOfDay) : msUntilNextSecond(now.msOfDay));
}

void idleWait(int maxMs) {
    if (port_bus::inService()) return;
    if (port_bus::newsBeforeWaiting()) return;
    presentScreen(true);
    backend().waitForInput(maxMs);
    port_bus::askLineNext();
    serviceDevices();
}

// ---------------------------------------------------------------- program end

ExitProc exitProc() { return machine.exitProc; }
void setExitProc(ExitProc proc) { machine.exitProc = proc; }

void keepEndingCode(int code) { machine.keptCode = code; }

void endProgram(int code) {
    if (code == 0) code = machine.keptCode;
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
    // It may wait for the program: what the door wrote goes out, and is shown, first.
    flushWires();
    presentScreen(true);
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
        port_bus::askLineNext();
        ms -= slice;
        serviceDevices();
    }
    notePoll(false);
}

// ---------------------------------------------------------------- software interrupts

void intCall(uint8_t vector, Registers& regs) {
    serviceDevices();
    const bool release = (vector == 0x2F && regs.ax == 0x1680) || vector == 0x15;
    if (release && port_bus::newsBeforeWaiting()) {
        if (vector == 0x2F) regs.ax &= 0xFF00;  // AL 0: the slice was given up (for no time)
        notePoll(true);
        return;
    }
    if (release) presentScreen(true);
    backend().intCall(vector, regs);
    if (release) port_bus::askLineNext();
    // The multitasker calls are what an idle pass makes: they count as empty polls.
    notePoll(true);
}

void os2IdleHalt() {
    serviceDevices();
    if (!port_bus::newsBeforeWaiting()) {
        presentScreen(true);
        backend().os2IdleHalt();
        port_bus::askLineNext();
    }
    notePoll(true);
}

}  // namespace platform
