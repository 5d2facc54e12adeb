// The port bus's quick accesses against its full way. The serial driver's work and the local
// interpreter's transcripts sent to a caller run twice on a machine that asks the line every
// 64 calls, as the host does: once with the quick accesses and the wire's spans, once with every
// access the full way. Every machine-side effect must be the same: the bytes on the line and
// how many had gone at each event, the interrupt requests and deliveries in their order, the
// bytes looped back, the received bytes, the idle count and the virtual clock.
#include "platform/port_bus.h"

#include <functional>
#include <string>
#include <vector>

#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "tests/unit/ansi_transcripts.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

namespace sim = platform::sim;
namespace bus = platform::port_bus;

constexpr uint16_t kCom1 = 0x3F8;
constexpr int kCallsBetweenAsks = 64;

std::string trace;

// Where the machine is when an event comes: bytes on the line (staged ones included), empty
// polls, calls since the line was last asked, and the virtual clock.
std::string stamp() {
    return "@" + std::to_string(sim::lineByteCount(1)) + "/" + std::to_string(bus::quick.emptyPolls) + "/" +
           std::to_string(bus::quick.callsSinceAsk - bus::quick.quietCallsLeft) + "/" + std::to_string(sim::nowMs());
}

void record(bus::BusEvent event, int value) {
    static const char* const kNames[] = {"irq", "int", "loop"};
    trace += std::string(kNames[static_cast<int>(event)]) + " " + std::to_string(value) + stamp() + "\n";
}

std::string readRing() {
    std::string got;
    while (comCharReady()) got += static_cast<char>(comReadByte() & 0xFF);
    return got;
}

// A caller on COM1 at 38400 bps with the port open as the start-up leaves it, after `phase`
// platform calls, so that the line's asks fall on each of the driver's accesses in turn.
void openCaller(int phase = 0) {
    session.baudRate = 38400;
    session.comPort = 1;
    sim::attachCaller(1);
    comOpen(1, 0);
    comSetParams(38400, 8, 0, 1);
    for (int i = 0; i < phase; ++i) (void)platform::biosTicks();
}

// Platform calls that find nothing to do: the machine moves line bytes and runs interrupts.
void letRun() {
    for (int i = 0; i < 200; ++i) (void)platform::biosTicks();
}

std::string screen(int bytes, char first = 'A') {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(i % 71 == 70 ? '\n' : first + i % 26);
    return s;
}

void send(const std::string& text) {
    for (size_t at = 0; at < text.size(); at += 200) comSendText(platform::Text(std::string_view(text).substr(at, 200)));
}

struct Case {
    const char* name;
    std::function<void()> run;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (int phase = 0; phase < 7; ++phase) {
        all.push_back({"a screen while the caller types", [phase] {
                           openCaller(phase);
                           sim::callerSends(1, screen(300, 'a'));
                           send(screen(1500));
                           trace += "ring " + readRing() + "\n";
                       }});
    }
    all.push_back({"typing arrives while interrupts are off", [] {
                       openCaller();
                       send(screen(100));
                       for (int i = 0; i < 40; ++i) {
                           sim::callerSends(1, std::string(1, static_cast<char>('a' + i % 26)));
                           for (int j = 0; j <= i % 9; ++j) comSendChar('x');
                       }
                       trace += "ring " + readRing() + "\n";
                   }});
    all.push_back({"loopback while sending", [] {
                       openCaller();
                       send(screen(120));
                       platform::outPort(kCom1 + 4, 0x1B);  // loopback, OUT2, RTS and DTR
                       send("looped back");
                       letRun();
                       trace += "ring " + readRing() + "\n";
                       platform::outPort(kCom1 + 4, static_cast<uint8_t>(platform::inPort(kCom1 + 4) & ~0x10));
                       send(screen(120, 'a'));
                   }});
    all.push_back({"a sender that polls with interrupts off", [] {
                       openCaller();
                       send(screen(60));
                       bus::cli();
                       sim::callerSends(1, "held back");
                       for (int i = 0; i < 3 * kCallsBetweenAsks; ++i) trace += static_cast<char>('0' + (bus::in(kCom1 + 5) & 1));
                       bus::sti();
                       for (int i = 0; i < kCallsBetweenAsks; ++i) bus::out(kCom1 + 4, 0x0B);
                       trace += "\nring " + readRing() + "\n";
                   }});
    all.push_back({"XOFF, then XON, from the caller", [] {
                       openCaller();
                       sim::callerSends(1, "\x13");
                       sim::callerSendsAt(1, sim::nowMs() + 300, "\x11");
                       send(screen(400));
                   }});
    all.push_back({"CTS down, then a hang-up", [] {
                       openCaller();
                       send(screen(100));
                       sim::setCts(1, false);
                       sim::callerSendsAt(1, sim::nowMs() + 500, "k");
                       comSendChar('x');
                       sim::detachCaller(1);
                       send(screen(100));
                       trace += "carrier " + std::to_string(comCarrier()) + "\n";
                   }});
    all.push_back({"rates, formats and FIFO levels between screens", [] {
                       openCaller();
                       for (int16_t level : {1, 4, 8, 14, 0}) {
                           comSetFifo(level);
                           sim::callerSends(1, screen(20, 'a'));
                           send(screen(90));
                           comSetRate(level == 0 ? 2400 : 19200);
                           comSetLine(7, 1, 2);
                       }
                       trace += "ring " + readRing() + "\n";
                       comDiscardInput();
                   }});
    all.push_back({"a device that fills up", [] {
                       openCaller();
                       sim::setLineRoom(1, 16);
                       sim::callerSends(1, "typed ahead");
                       send(screen(600));
                       trace += "ring " + readRing() + "\n";
                   }});
    all.push_back({"the interpreter's transcripts to a caller", [] {
                       openCaller();
                       for (const Transcript& t : kTranscripts) {
                           doorWrite(platform::Text(t.before));
                           for (const std::string& w : t.writes) doorWrite(platform::Text(std::string_view(w).substr(0, 255)));
                       }
                   }});
    all.push_back({"the port closed and opened again", [] {
                       openCaller();
                       send(screen(80));
                       comClose();
                       send("dropped");
                       comOpen(1, 0);
                       send(screen(80));
                   }});
    return all;
}

// Everything the case left: the trace, the line, the registers, the clock.
std::string runCase(const Case& c, bool quickWay) {
    DoorTest::resetMachine();
    sim::resetAskingLineEvery(kCallsBetweenAsks);
    resetDoorState();
    bus::setQuickWay(quickWay);
    bus::setEventHook(record);
    trace.clear();
    try {
        c.run();
    } catch (const platform::ProgramEnd& end) {
        trace += "end " + std::to_string(end.code) + "\n";
    }
    bus::setEventHook(nullptr);
    std::string out = trace + "line " + sim::lineOutput(1) + "\nat" + stamp();
    for (uint16_t offset = 1; offset < 8; ++offset) out += " " + std::to_string(platform::inPort(kCom1 + offset));
    return out;
}

TEST(PortBusSeam, QuickAccessesLeaveWhatTheFullWayLeaves) {
    for (const Case& c : cases()) {
        const std::string full = runCase(c, false);
        const std::string quick = runCase(c, true);
        EXPECT_EQ(quick, full) << c.name;
    }
    bus::setQuickWay(true);
    sim::reset();
}

}  // namespace
}  // namespace door
