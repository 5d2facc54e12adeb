// The machine's core on the simulated back end: the exit-handler chain, interrupt delivery
// through the 8259s, idle detection and the clock, and the multitasker answers of the sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/pic8259.h"
#include "platform/sim.h"

namespace {

using namespace platform;

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        trace.clear();
        received.clear();
    }

    static int endCode(int code) {
        try {
            endProgram(code);
        } catch (const ProgramEnd& end) {
            return end.code;
        }
        return -1;
    }

public:
    static inline std::string trace;
    static inline std::string received;
};

// ---------------------------------------------------------------- exit chain

void outerHandler() {
    MachineTest::trace += "outer;";
}

TEST_F(MachineTest, ExitChainRunsEachHandlerOnce) {
    static ExitProc previous;
    setExitProc(outerHandler);
    previous = exitProc();
    // A door handler that hands the chain on to the one it replaced.
    setExitProc([] {
        MachineTest::trace += "door;";
        setExitProc(previous);
    });
    EXPECT_EQ(endCode(3), 3);
    EXPECT_EQ(trace, "door;outer;");
    EXPECT_EQ(exitProc(), nullptr);
    // Ending again finds the chain empty.
    EXPECT_EQ(endCode(4), 4);
    EXPECT_EQ(trace, "door;outer;");
}

TEST_F(MachineTest, EndingAgainFromInsideAHandlerDoesNotRestartTheChain) {
    static ExitProc previous;
    setExitProc(outerHandler);
    previous = exitProc();
    setExitProc([] {
        MachineTest::trace += "door;";
        setExitProc(previous);
        endProgram(9);  // a file error while shutting down
    });
    EXPECT_EQ(endCode(0), 9);
    EXPECT_EQ(trace, "door;outer;");
}

// ---------------------------------------------------------------- 8259

TEST(Pic8259Test, EdgeRequestsMaskAndEndOfInterrupt) {
    Pic8259 pic;
    pic.reset(0x08, 0xFF);
    pic.setLine(4, true);
    EXPECT_EQ(pic.irr(), 0x10);
    EXPECT_EQ(pic.pending(), -1) << "masked";
    pic.write(1, 0xEF);
    EXPECT_EQ(pic.read(1), 0xEF);
    ASSERT_EQ(pic.pending(), 4);
    EXPECT_EQ(pic.acknowledge(4), 0x0C);
    EXPECT_EQ(pic.isr(), 0x10);
    EXPECT_EQ(pic.irr(), 0x00);

    // OCW3 selects which register the command port reads.
    pic.write(0, 0x0B);
    EXPECT_EQ(pic.read(0), 0x10);
    pic.write(0, 0x0A);
    EXPECT_EQ(pic.read(0), 0x00);

    // The line stays high: no new edge, no new request after the end of interrupt.
    pic.write(0, 0x20);
    EXPECT_EQ(pic.isr(), 0x00);
    EXPECT_EQ(pic.pending(), -1);
    // A new edge is a new request.
    pic.setLine(4, false);
    pic.setLine(4, true);
    EXPECT_EQ(pic.pending(), 4);
}

TEST(Pic8259Test, PriorityAndNonSpecificEoi) {
    Pic8259 pic;
    pic.reset(0x08, 0x00);
    pic.setLine(4, true);
    pic.acknowledge(pic.pending());
    pic.setLine(5, true);
    EXPECT_EQ(pic.pending(), -1) << "a lower level waits while 4 is in service";
    pic.setLine(3, true);
    ASSERT_EQ(pic.pending(), 3) << "a higher level nests";
    pic.acknowledge(3);
    pic.write(0, 0x20);  // ends the highest level in service: 3
    EXPECT_EQ(pic.isr(), 0x10);
    pic.write(0, 0x20);
    EXPECT_EQ(pic.isr(), 0x00);
    EXPECT_EQ(pic.pending(), 5);
    // A line that drops before it is taken takes its request back.
    pic.setLine(5, false);
    EXPECT_EQ(pic.pending(), -1);
}

TEST_F(MachineTest, ControllersStartWithTheBiosMasks) {
    EXPECT_EQ(inPort(0x21), 0xB8);
    EXPECT_EQ(inPort(0xA1), 0x9D);
    EXPECT_EQ(inPort(0x20), 0x00);
    EXPECT_EQ(inPort(0x300), 0xFF) << "unclaimed port";
    EXPECT_EQ(getIntVec(0x0C), nullptr);
}

TEST_F(MachineTest, SlaveInterruptIsCascadedThroughTheMaster) {
    setIntVec(0x72, [] {
        MachineTest::trace += "irq10;";
        outPort(0xA0, 0x20);
        outPort(0x20, 0x20);
    });
    outPort(0xA1, static_cast<uint8_t>(inPort(0xA1) & ~0x04));
    setIrqLine(10, true);
    EXPECT_EQ(trace, "");  // runs at the next platform call
    biosTicks();
    EXPECT_EQ(trace, "irq10;");
    outPort(0x20, 0x0B);
    EXPECT_EQ(inPort(0x20), 0x00) << "both levels ended";
    outPort(0xA0, 0x0B);
    EXPECT_EQ(inPort(0xA0), 0x00);
    setIrqLine(10, false);

    // Masked on the slave: nothing arrives.
    outPort(0xA1, 0xFF);
    setIrqLine(10, true);
    biosTicks();
    EXPECT_EQ(trace, "irq10;");
}

// ---------------------------------------------------------------- interrupt delivery

// A receive handler in the manner of the door's serial driver.
void receiveHandler() {
    if ((inPort(0x3FA) & 0x07) == 0x04) {
        do {
            MachineTest::received += static_cast<char>(inPort(0x3F8));
        } while (inPort(0x3FD) & 0x01);
    }
    outPort(0x20, 0x20);
}

void openCom1(InterruptHandler handler) {
    disableInterrupts();
    setIntVec(0x0C, handler);
    outPort(0x3FC, 0x0B);  // DTR, RTS, OUT2
    outPort(0x3F9, 0x01);  // received-data interrupt
    outPort(0x21, static_cast<uint8_t>(inPort(0x21) & ~0x10));
    enableInterrupts();
    outPort(0x3FA, 0xC1);  // FIFO, trigger 14
}

TEST_F(MachineTest, InterruptReachesTheHandlerOnlyWhileEnabled) {
    sim::attachCaller(1);
    openCom1(receiveHandler);
    disableInterrupts();
    sim::callerSends(1, "hi");
    for (int i = 0; i < 5; ++i) keyPressed();
    EXPECT_EQ(received, "");
    enableInterrupts();
    EXPECT_EQ(received, "hi");

    // More than the FIFO holds arrives in one interrupt: the handler keeps reading.
    sim::callerSends(1, std::string(40, 'x'));
    keyPressed();
    EXPECT_EQ(received, "hi" + std::string(40, 'x'));
}

TEST_F(MachineTest, NullVectorGetsADefaultEndOfInterrupt) {
    sim::attachCaller(1);
    openCom1(nullptr);
    sim::callerSends(1, "a");
    keyPressed();
    outPort(0x20, 0x0B);
    EXPECT_EQ(inPort(0x20), 0x00) << "nothing left in service";
    // The byte still waits in the UART; a handler installed now sees the next interrupt.
    inPort(0x3F8);
    setIntVec(0x0C, receiveHandler);
    sim::callerSends(1, "b");
    keyPressed();
    EXPECT_EQ(received, "b");
}

TEST_F(MachineTest, HandlerIsNotReenteredByItsOwnPortCalls) {
    static int depth = 0;
    static int deepest = 0;
    depth = deepest = 0;
    sim::attachCaller(1);
    openCom1([] {
        ++depth;
        if (depth > deepest) deepest = depth;
        while (inPort(0x3FD) & 0x01) inPort(0x3F8);
        sim::callerSends(1, "more");  // arrives while the handler runs
        while (inPort(0x3FD) & 0x01) inPort(0x3F8);
        outPort(0x20, 0x20);
        --depth;
    });
    sim::callerSends(1, "x");
    keyPressed();
    EXPECT_EQ(deepest, 1);
}

// ---------------------------------------------------------------- idle detection and clock

TEST_F(MachineTest, APollingLoopWaitsUntilTheClockItReadsCanChange) {
    // 16 empty polls make an idle wait. A loop that reads the timer ticks wakes at the next
    // tick; one that reads whole seconds, or no clock at all, at the next second.
    struct Case {
        const char* loop;
        void (*pass)();
        int passes;            // 160 empty polls: 10 idle waits
        int64_t minMs, maxMs;  // the clock's move over them
    };
    const Case cases[] = {
        {"keyboard and ticks", [] { keyPressed(), biosTicks(); }, 80, 9 * 54, 10 * 55},
        {"keyboard and time of day", [] { keyPressed(), getTime(); }, 80, 9 * 1000, 10 * 1000},
        {"keyboard only", [] { keyPressed(); }, 160, 9 * 1000, 10 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        sim::reset();
        const int64_t start = sim::nowMs();
        for (int i = 0; i < c.passes; ++i) c.pass();
        const int64_t moved = sim::nowMs() - start;
        EXPECT_GE(moved, c.minMs);
        EXPECT_LE(moved, c.maxMs);
    }

    // A key scheduled for later ends the wait at its time.
    const int64_t at = sim::nowMs() + 3000;
    sim::pushKeyAt(at, 'z');
    while (!keyPressed()) {
    }
    EXPECT_EQ(sim::nowMs(), at);
}

// A hang-up found by an idle wait that the loop's own clock reads make stays news until the
// loop reads the modem status: the time-slice release right after it does not sleep either. A
// loop that never reads the modem status still gets to wait after a few passes.
TEST_F(MachineTest, AHangUpIsNewsUntilTheModemStatusIsRead) {
    constexpr uint16_t kMsr = 0x3FE;
    sim::setHost(sim::Host::Windows);
    sim::attachCaller(1);
    inPort(kMsr);
    for (int i = 0; i < 40; ++i) getTime();  // idle waits with the caller there
    sim::detachCaller(1);
    for (int i = 0; i < 16; ++i) getTime();  // an idle attempt finds the hang-up
    const auto release = [] {
        Registers regs;
        regs.ax = 0x1680;
        intCall(0x2F, regs);
    };
    const int64_t before = sim::nowMs();
    release();
    EXPECT_EQ(sim::nowMs(), before) << "the release slept with the hang-up unseen";
    EXPECT_EQ(inPort(kMsr) & 0x80, 0);
    release();
    EXPECT_GT(sim::nowMs(), before) << "a seen hang-up is no news";

    // CTS drops and nothing reads MSR: a handful of waits are called off, then the loop idles.
    sim::attachCaller(2);
    inPort(0x2FE);
    sim::setCts(2, false);
    const int64_t start = sim::nowMs();
    for (int i = 0; i < 20; ++i) release();
    EXPECT_GE(sim::nowMs() - start, 10 * 1000);
}

TEST_F(MachineTest, BusyWorkIsNotTakenForIdling) {
    const int64_t start = sim::nowMs();
    for (int i = 0; i < 1000; ++i) {
        keyPressed();
        outPort(0x3FB, 0x03);
    }
    EXPECT_EQ(sim::nowMs(), start);
}

TEST_F(MachineTest, WaitingForEverStalls) {
    EXPECT_THROW(readKey(), sim::Stalled);
}

TEST_F(MachineTest, ClockServices) {
    sim::setDateTime(1999, 12, 31, 23, 59, 59);
    sim::advanceMs(1234);
    const DosDate date = getDate();
    const DosTime time = getTime();
    EXPECT_EQ(date.year, 2000);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 1);
    EXPECT_EQ(date.dayOfWeek, 6);  // a Saturday
    EXPECT_EQ(time.hour, 0);
    EXPECT_EQ(time.second, 0);
    EXPECT_EQ(time.hundredths, 23);
    EXPECT_EQ(biosTicks(), 234u * 1193182 / 65536 / 1000);

    sim::setDateTime(1995, 7, 4, 12, 0, 0);
    EXPECT_EQ(biosTicks(), 43200000ull * 1193182 / 65536 / 1000);
    delayMs(1500);
    EXPECT_EQ(sim::delayedMs(), 1500);
    EXPECT_EQ(getTime().second, 1);
}

struct HostCase {
    sim::Host host;
    uint8_t desqviewAl, windowsAl, dosMajor, dosMinor;
};

TEST_F(MachineTest, SimulatedHostsAnswerTheMultitaskerCalls) {
    const std::vector<HostCase> cases = {
        {sim::Host::None, 0xFF, 0x00, 5, 0},       {sim::Host::Desqview, 0x00, 0x00, 5, 0},
        {sim::Host::Windows, 0xFF, 0x03, 5, 0},    {sim::Host::Os2v20, 0xFF, 0x00, 20, 0},
        {sim::Host::Os2v21, 0xFF, 0x00, 20, 30},   {sim::Host::DesqviewInWindows, 0x00, 0x03, 5, 0},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.host));
        sim::reset();
        sim::setHost(c.host);
        Registers r;
        r.ax = 0x2B01;
        r.cx = 0x4445;
        r.dx = 0x5351;
        intCall(0x21, r);
        EXPECT_EQ(r.ax & 0xFF, c.desqviewAl);
        r = Registers{};
        r.ax = 0x1600;
        intCall(0x2F, r);
        EXPECT_EQ(r.ax & 0xFF, c.windowsAl);
        r = Registers{};
        r.ax = 0x3000;
        intCall(0x21, r);
        EXPECT_EQ(r.ax & 0xFF, c.dosMajor);
        EXPECT_EQ(r.ax >> 8, c.dosMinor);
    }
    sim::setDateTime(1995, 7, 4, 12, 0, 0);
    sim::advanceMs(300);
    Registers r;
    r.ax = 0x1680;
    intCall(0x2F, r);
    EXPECT_EQ(r.ax & 0xFF, 0);
    EXPECT_EQ(sim::nowMs(), 12 * 3600000LL + 1000) << "released to the next whole second";
    r.ax = 0x101A;
    intCall(0x15, r);
    os2IdleHalt();
    const std::vector<std::string> tail(sim::interruptLog().end() - 5, sim::interruptLog().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"2F:1600", "21:3000", "2F:1680", "15:101A", "HLT"}));
}

TEST_F(MachineTest, CgaPortsAndWiring) {
    // A wait for vertical retrace ends.
    int reads = 0;
    while ((inPort(0x3DA) & 0x08) == 0 && reads < 4) ++reads;
    EXPECT_LT(reads, 4);
    outPort(0x3D8, 0x25);
    EXPECT_EQ(cgaModeRegister(), 0x25);

    EXPECT_TRUE(defaultWiring(2).empty());
    setDefaultWiring(2, "fd:5,telnet");
    EXPECT_EQ(defaultWiring(2), "fd:5,telnet");
}

}  // namespace
