// Finding the multitasker and giving it idle time. The detection table is driven through a back
// end that answers the interrupt calls with chosen register values (the simulated machine's own
// hosts answer with one value each); the release calls are read from the call log.
#include "door/program/multitasker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/io/serial_port.h"
#include "door/program/startup.h"
#include "door/setup/session.h"
#include "platform/backend.h"
#include "platform/sim.h"

namespace {

using platform::Registers;

// The simulated machine, except that the multitasker calls get the answers a test sets.
class AnsweringBackend final : public platform::Backend {
public:
    explicit AnsweringBackend(platform::Backend& inner) : inner_(inner) {}

    uint8_t desqviewAl = 0xFF;     // DOS refuses the impossible date
    uint8_t windowsAl = 0x00;      // no Windows
    uint16_t dosVersion = 0x0005;  // AH minor, AL major: DOS 5.00
    std::vector<std::string> calls;

    void intCall(uint8_t vector, Registers& regs) override {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%02X:%04X", vector, regs.ax);
        calls.emplace_back(entry);
        if (vector == 0x21 && regs.ax == 0x2B01 && regs.cx == 0x4445 && regs.dx == 0x5351) {
            regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | desqviewAl);
        } else if (vector == 0x21 && (regs.ax >> 8) == 0x30) {
            regs.ax = dosVersion;
        } else if (vector == 0x2F && regs.ax == 0x1600) {
            regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | windowsAl);
        }
    }
    void os2IdleHalt() override { calls.emplace_back("HLT"); }

    platform::LocalClock now() override { return inner_.now(); }
    int64_t steadyMs() override { return inner_.steadyMs(); }
    void waitForInput(int maxMs) override { inner_.waitForInput(maxMs); }
    void delay(int ms) override { inner_.delay(ms); }
    bool pollKey(uint8_t& character, uint8_t& scanCode) override { return inner_.pollKey(character, scanCode); }
    bool keyboardEnded() override { return inner_.keyboardEnded(); }
    void present(const uint8_t* video, int column, int row, bool visible, bool force) override {
        inner_.present(video, column, row, visible, force);
    }
    void bell() override { inner_.bell(); }
    platform::Wire& wire(int com) override { return inner_.wire(com); }
    int paramCount() override { return inner_.paramCount(); }
    platform::Text paramStr(int index) override { return inner_.paramStr(index); }
    platform::Text getEnv(const char* name) override { return inner_.getEnv(name); }
    int exec(const platform::Text& program, const platform::Text& line) override { return inner_.exec(program, line); }
    [[noreturn]] void terminate(int code) override {
        inner_.terminate(code);
        std::abort();  // not reached: the simulated machine throws
    }

private:
    platform::Backend& inner_;
};

class MultitaskerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::sim::reset();
        door::resetDoorState();
    }
    void TearDown() override { platform::sim::reset(); }
};

TEST_F(MultitaskerTest, DetectionTable) {
    struct Case {
        const char* host;
        uint8_t desqviewAl;
        uint8_t windowsAl;
        uint16_t dosVersion;  // minor in the high byte
        door::MultitaskerType expected;
    };
    const Case cases[] = {
        {"plain DOS 6.22", 0xFF, 0x00, 0x1606, door::MultitaskerType::none},
        {"DESQview", 0x00, 0x00, 0x0005, door::MultitaskerType::desqview},
        {"DESQview answering with AL 02h", 0x02, 0x00, 0x0005, door::MultitaskerType::desqview},
        {"DESQview inside Windows: DESQview's test comes first", 0x00, 0x04, 0x0005, door::MultitaskerType::desqview},
        {"Windows 4.0 enhanced mode", 0xFF, 0x04, 0x0007, door::MultitaskerType::windows},
        {"Windows 3.1", 0xFF, 0x03, 0x0005, door::MultitaskerType::windows},
        {"Windows/386 2.x (AL FFh)", 0xFF, 0xFF, 0x0005, door::MultitaskerType::windows},
        {"AL 01h counts as absent", 0xFF, 0x01, 0x0005, door::MultitaskerType::none},
        {"AL 02h counts as absent", 0xFF, 0x02, 0x0005, door::MultitaskerType::none},
        {"AL 80h counts as absent", 0xFF, 0x80, 0x0005, door::MultitaskerType::none},
        {"OS/2 2.0: DOS 20.00", 0xFF, 0x00, 0x0014, door::MultitaskerType::os2v20},
        {"OS/2 DOS 20.09", 0xFF, 0x00, 0x0914, door::MultitaskerType::os2v20},
        {"OS/2 2.1: DOS 20.10", 0xFF, 0x00, 0x0A14, door::MultitaskerType::os2v21},
        {"OS/2 Warp: DOS 20.30", 0xFF, 0x00, 0x1E14, door::MultitaskerType::os2v21},
        {"OS/2 1.x box: DOS 10.30 is neither", 0xFF, 0x00, 0x1E0A, door::MultitaskerType::none},
        {"DOS 19.99 is neither", 0xFF, 0x00, 0x6313, door::MultitaskerType::none},
        {"Windows before OS/2", 0xFF, 0x03, 0x1E14, door::MultitaskerType::windows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        platform::sim::reset();
        door::resetDoorState();
        AnsweringBackend answers(platform::backend());
        answers.desqviewAl = c.desqviewAl;
        answers.windowsAl = c.windowsAl;
        answers.dosVersion = c.dosVersion;
        platform::installBackend(&answers);

        EXPECT_EQ(door::detectMultitasker(), c.expected);
        EXPECT_EQ(door::multitaskerType, c.expected);
        // The tests run in order and stop at the first host found.
        std::vector<std::string> expectedCalls = {"21:2B01", "2F:1600", "21:3000", "21:3000"};
        expectedCalls.resize(c.expected == door::MultitaskerType::none ? 4 : static_cast<size_t>(c.expected));
        EXPECT_EQ(answers.calls, expectedCalls);
        platform::sim::reset();
    }
}

TEST_F(MultitaskerTest, EachHostIsGivenItsIdleTime) {
    struct Case {
        platform::sim::Host host;
        door::MultitaskerType expectedType;
        std::vector<std::string> releaseCalls;
    };
    const Case cases[] = {
        {platform::sim::Host::None, door::MultitaskerType::none, {}},
        {platform::sim::Host::Desqview, door::MultitaskerType::desqview, {"15:101A", "15:1000", "15:1025"}},
        {platform::sim::Host::DesqviewInWindows, door::MultitaskerType::desqview, {"15:101A", "15:1000", "15:1025"}},
        {platform::sim::Host::Windows, door::MultitaskerType::windows, {"2F:1680"}},
        {platform::sim::Host::Os2v20, door::MultitaskerType::os2v20, {"2F:1680"}},
        {platform::sim::Host::Os2v21, door::MultitaskerType::os2v21, {"HLT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.host));
        platform::sim::reset();
        door::resetDoorState();
        platform::sim::setHost(c.host);
        ASSERT_EQ(door::detectMultitasker(), c.expectedType);
        const size_t before = platform::sim::interruptLog().size();
        door::releaseTimeSlice();
        const auto& log = platform::sim::interruptLog();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()), c.releaseCalls);
    }
}

// OS/2 wakes a halted VDM only through an interrupt: the idle halt must be made with the
// interrupt flag set, or a caller's byte would never be taken while the door sleeps.
TEST_F(MultitaskerTest, Os2IdleHaltIsMadeWithInterruptsEnabled) {
    platform::sim::setHost(platform::sim::Host::Os2v21);
    ASSERT_EQ(door::detectMultitasker(), door::MultitaskerType::os2v21);
    door::session.baudRate = 2400;
    platform::sim::attachCaller(1);
    door::comOpen(1);
    door::comSetParams(2400, 8, 0, 1);
    platform::disableInterrupts();
    platform::sim::callerSends(1, "x");
    platform::sim::advanceMs(100);
    platform::biosTicks();
    ASSERT_FALSE(door::comCharReady()) << "the byte came in with interrupts off";
    door::releaseTimeSlice();
    EXPECT_TRUE(door::comCharReady());
    platform::enableInterrupts();
}

}  // namespace
