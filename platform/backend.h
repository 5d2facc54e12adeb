// What differs between the host machine and the simulated one. The machine's core (video
// memory, console rules, keyboard buffer, files, port devices, interrupt delivery, the
// exit-handler chain) is shared; it asks the installed back end for time, keys, drawing, wires,
// waiting and the end of the process.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
#include "platform/pc.h"
#include "platform/wire.h"

namespace platform {

// The local date and time of day, to the millisecond.
struct LocalClock {
    uint16_t year = 1995;
    uint8_t month = 7;
    uint8_t day = 4;
    uint8_t dayOfWeek = 2;
    int32_t msOfDay = 0;  // 0 to 86399999
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual LocalClock now() = 0;
    // Milliseconds of a clock that never steps back, from an arbitrary start.
    virtual int64_t steadyMs() = 0;
    // Seconds since 1970-01-01 00:00 UTC. The simulated machine's clock has no time zone: its
    // local time is taken as UTC.
    virtual int64_t unixSeconds();
    // Waits until input may be there (a key, a line byte, room to send) or `maxMs` milliseconds
    // have passed, whichever comes first. The simulated machine moves its clock on instead.
    virtual void waitForInput(int maxMs) = 0;
    // A plain delay of `ms` milliseconds.
    virtual void delay(int ms) = 0;

    // The next key from the sysop's keyboard, decoded to a BIOS key (character, scan code), or
    // false when none is waiting.
    virtual bool pollKey(uint8_t& character, uint8_t& scanCode) = 0;
    // True when no key will ever come again (standard input closed, no terminal).
    virtual bool keyboardEnded() = 0;
    virtual bool keyboardIsSysops() { return true; }

    // Draws video memory on the sysop's screen when it changed; `force` draws now even when
    // the last drawing was only a moment ago.
    virtual void present(const uint8_t* video, int cursorColumn, int cursorRow, bool cursorVisible,
                         bool force) = 0;
    virtual void bell() = 0;

    // The wire of COM n (1 to 4), opened on first use; never null.
    virtual Wire& wire(int com) = 0;
    // True when the wires may have news for the UARTs (a received byte, a modem line that
    // changed) that the machine has not been told of: the host says so after every wait and
    // once its clock has moved on. The simulated machine always says so.
    virtual bool lineNews() { return true; }
    // How many platform calls of busy work go by between two asks of lineNews(), so that a
    // screen sent byte by byte does not ask the line for input at every port access. 0 for the
    // simulated machine: each call sees the line, as its tests expect.
    virtual int callsBetweenLineAsks() const { return 0; }

    virtual int paramCount() = 0;
    virtual Text paramStr(int index) = 0;
    virtual Text getEnv(const char* name) = 0;

    // What standard input and output are, and whether a descriptor is a socket (see pc.h).
    virtual StandardIo standardIo() { return StandardIo::Neither; }
    virtual bool isSocket(int32_t) { return false; }
    // The door gave COM n a wiring of its own (setDefaultWiring).
    virtual void defaultWiringSet(int) {}

    // Runs a child program on the sysop's terminal and waits for it; returns 0 or a DOS error.
    virtual int exec(const Text& program, const Text& commandLine) = 0;
    // Starts a program beside the door (pc.h's runInBackground); returns 0 or a DOS error.
    virtual int runInBackground(const Text&, const uint8_t*, int, int) { return dosError::kFileNotFound; }

    // One line for the sysop beside the screens (the prefix "tavorin: " is the back end's).
    virtual void diagnostic(std::string_view, Severity) {}

    // The file calls the DOS file services are made of: the host's own, or on the simulated
    // machine a layer over them that fails the calls a test chooses.
    virtual FileSystem& files() { return hostFileSystem(); }

    // Answers the software interrupts of the multitasker support.
    virtual void intCall(uint8_t vector, Registers& regs) = 0;
    virtual void os2IdleHalt() = 0;

    // The program begins to end: the exit-handler chain runs next.
    virtual void ending() {}
    // Ends the process after the exit-handler chain has run: restore the sysop's terminal,
    // flush and close the wires, exit. The simulated machine throws ProgramEnd.
    [[noreturn]] virtual void terminate(int code) = 0;
};

// The installed back end; the host's start-up or sim::reset() installs one.
Backend& backend();
void installBackend(Backend* backend);

// Moves bytes between the wires and the UARTs and delivers pending interrupts. Every platform
// call of the main line runs it; `emptyPoll` marks a call that found nothing to do (a key test
// with no key, a status read that shows no change), so that repeated empty polls within one
// timer tick turn into a wait for input instead of burning the processor.
void service(bool emptyPoll = false);

}  // namespace platform
