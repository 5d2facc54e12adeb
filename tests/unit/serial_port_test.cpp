// The serial driver on the simulated machine's 16550s and 8259s: what the registers, the
// interrupt controllers and the line show after each operation.
#include "door/io/serial_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/program/startup.h"
#include "door/setup/session.h"
#include "platform/pc.h"
#include "platform/sim.h"

namespace {

namespace sim = platform::sim;
using platform::inPort;
using platform::outPort;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
constexpr double kMsPerTick = 65536.0 * 1000.0 / 1193182.0;

void sentinelHandler() {}

uint16_t divisorOf(uint16_t base) {
    const uint8_t lcr = inPort(base + 3);
    outPort(base + 3, lcr | 0x80);
    const uint16_t divisor = static_cast<uint16_t>(inPort(base) | (inPort(base + 1) << 8));
    outPort(base + 3, lcr);
    return divisor;
}

// Platform calls that find nothing to do: the machine moves line bytes and runs interrupts.
void letLineRun(int calls = 64) {
    for (int i = 0; i < calls; ++i) (void)platform::biosTicks();
}

std::string readRing() {
    std::string got;
    while (door::comCharReady()) got += static_cast<char>(door::comReadByte() & 0xFF);
    return got;
}

// Every case runs twice: on a machine that serves the devices at every platform call, and on
// one that asks the line only every 64 calls of busy work and lets the calls in between that
// give the devices no work pass them by, as the host does. The driver must not tell them apart.
class SerialPortTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        sim::resetAskingLineEvery(GetParam());
        door::resetDoorState();
    }
    void TearDown() override { sim::reset(); }

    // COM n opened at 8N1 with a caller on it, as the door start-up leaves it.
    static void openWithCaller(int com, int32_t rate = 2400, int16_t irq = 0) {
        sim::attachCaller(com);
        door::comOpen(static_cast<int16_t>(com), irq);
        door::comSetParams(rate, 8, 0, 1);
    }
};

TEST_P(SerialPortTest, OpenInstallsTheHandlerAndStartsReception) {
    struct Case {
        int16_t com;
        int16_t irqOverride;
        uint16_t base;
        uint8_t vector;
        uint16_t maskPort;
        uint8_t maskBit;
    };
    const Case cases[] = {
        {1, 0, 0x3F8, 0x0C, 0x21, 0x10},  {2, 0, 0x2F8, 0x0B, 0x21, 0x08},
        {3, 0, 0x3E8, 0x0C, 0x21, 0x10},  {4, 0, 0x2E8, 0x0B, 0x21, 0x08},
        {2, 5, 0x2F8, 0x0D, 0x21, 0x20},  {1, 10, 0x3F8, 0x72, 0xA1, 0x04},
        {4, 15, 0x2E8, 0x77, 0xA1, 0x80}, {3, 8, 0x3E8, 0x70, 0xA1, 0x01},
        {1, 7, 0x3F8, 0x0F, 0x21, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "COM" << c.com << " IRQ override " << c.irqOverride);
        sim::reset();
        door::resetDoorState();
        platform::setIntVec(c.vector, &sentinelHandler);
        const uint8_t master = inPort(0x21);
        const uint8_t slave = inPort(0xA1);
        // Make sure the IRQ starts masked, so that unmasking it shows.
        outPort(c.maskPort, inPort(c.maskPort) | c.maskBit);
        const uint8_t before = inPort(c.maskPort);

        door::comOpen(c.com, c.irqOverride);

        EXPECT_TRUE(door::comState.portOpen);
        EXPECT_EQ(door::comState.basePort, c.base);
        EXPECT_EQ(door::comState.onSecondController, c.maskPort == 0xA1);
        EXPECT_EQ(platform::getIntVec(c.vector), &door::comInterruptHandler);
        EXPECT_EQ(door::comState.savedVector, &sentinelHandler);
        EXPECT_EQ(inPort(c.maskPort), before & ~c.maskBit) << "only the port's IRQ is unmasked";
        EXPECT_EQ(inPort(c.maskPort == 0x21 ? 0xA1 : 0x21), c.maskPort == 0x21 ? slave : master);
        EXPECT_EQ(inPort(c.base + 4) & 0x0B, 0x0B) << "DTR, RTS and OUT2 on";
        EXPECT_EQ(inPort(c.base + 1), 0x01) << "received-data interrupt only";
        EXPECT_EQ(inPort(c.base + 2) & 0xC0, 0xC0) << "FIFO on";
    }
}

TEST_P(SerialPortTest, SecondControllerGetsItsEndOfInterruptAndSoDoesTheFirst) {
    // The simulated COM 2 is wired to IRQ 3; the door was told IRQ 10. Routing IRQ 3 to the
    // driver's handler shows what the handler does for a slave IRQ: the master, whose in-service
    // bit the cascade would have set, must be released too.
    sim::attachCaller(2);
    door::comOpen(2, 10);
    ASSERT_EQ(platform::getIntVec(0x72), &door::comInterruptHandler);
    static uint8_t masterInService = 0xFF;
    static int runs = 0;
    runs = 0;
    platform::setIntVec(0x0B, [] {
        door::comInterruptHandler();
        outPort(0x20, 0x0B);  // OCW3: read the in-service register
        masterInService = inPort(0x20);
        outPort(0x20, 0x0A);
        ++runs;
    });
    outPort(0x21, inPort(0x21) & ~0x08);
    sim::callerSends(2, "a");
    letLineRun();
    sim::callerSends(2, "b");
    letLineRun();
    EXPECT_EQ(readRing(), "ab");
    EXPECT_EQ(runs, 2) << "a second interrupt comes only after an end of interrupt";
    EXPECT_EQ(masterInService & 0x08, 0);
}

TEST_P(SerialPortTest, CardJumperedToAnyIrqIsHeardByADriverGivenTheSameNumber) {
    // The UART's IRQ line follows TAVORIN_COMn_IRQ, the door's handler follows its command
    // line; given the same number, the door hears its caller on every line of either
    // controller (the second needs the end of interrupt on both to hear a second byte). 0 is
    // the port's standard line on both; 2, as an AT wires a card's IRQ 2, reaches the second
    // controller as IRQ 9, whose BIOS handler passes it on to IRQ 2's vector, so a driver on
    // either number hears a card on either.
    struct Case {
        int card, driver;
    };
    std::vector<Case> cases;
    for (int irq = 0; irq <= 15; ++irq) cases.push_back({irq, irq});
    cases.push_back({2, 9});
    cases.push_back({9, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "card on IRQ " << c.card << ", driver on IRQ " << c.driver);
        sim::reset();
        door::resetDoorState();
        sim::setEnv("TAVORIN_COM2_IRQ", std::to_string(c.card));
        openWithCaller(2, 2400, static_cast<int16_t>(c.driver));
        sim::callerSends(2, "a");
        letLineRun();
        sim::callerSends(2, "b");
        letLineRun();
        EXPECT_EQ(readRing(), "ab");
    }
}

TEST_P(SerialPortTest, FlowControlBytesPauseAndResumeAndAreNeverStored) {
    openWithCaller(1);
    sim::callerSends(1, "a\x13");
    letLineRun();
    EXPECT_TRUE(door::comState.outputPaused);
    sim::callerSends(1, "\x11" "b");
    letLineRun();
    EXPECT_FALSE(door::comState.outputPaused);
    sim::callerSends(1, "\x13" "c");
    letLineRun();
    EXPECT_FALSE(door::comState.outputPaused) << "any other byte resumes output";
    EXPECT_EQ(readRing(), "abc");
}

TEST_P(SerialPortTest, BytesAfterAFlowControlByteInTheFifoAreNotLeftBehind) {
    // Left in the FIFO, they would hold the IRQ line up, and the edge-triggered controller
    // would never interrupt for this port again: the caller's line would go deaf.
    openWithCaller(1);
    sim::callerSends(1, "ab\x13" "cd\x11" "ef");
    letLineRun();
    EXPECT_EQ(readRing(), "abcdef");
    EXPECT_FALSE(door::comState.outputPaused);
    sim::callerSends(1, "gh");
    letLineRun();
    EXPECT_EQ(readRing(), "gh");
}

TEST_P(SerialPortTest, PausedOutputWaitsForTheCaller) {
    struct Case {
        const char* name;
        std::string resume;  // what the caller sends a second later
        std::string stored;
    };
    const Case cases[] = {{"XON", "\x11", ""}, {"another byte", "k", "k"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        door::resetDoorState();
        openWithCaller(1);
        sim::callerSends(1, "\x13");
        letLineRun();
        ASSERT_TRUE(door::comState.outputPaused);
        const int64_t start = sim::nowMs();
        sim::callerSendsAt(1, start + 1000, c.resume);
        door::comSendChar('x');
        EXPECT_GE(sim::nowMs() - start, 1000) << "the pause lasts until the caller's byte (its send budget is far longer)";
        EXPECT_EQ(sim::lineOutput(1), "x");
        EXPECT_EQ(readRing(), c.stored);
    }
}

TEST_P(SerialPortTest, AnXoffNeverFollowedUpEndsAfterASendBudget) {
    openWithCaller(1);
    sim::callerSends(1, "\x13");
    letLineRun();
    const int64_t start = sim::nowMs();
    door::comSendText("xy");
    const double ticks = static_cast<double>(sim::nowMs() - start) / kMsPerTick;
    EXPECT_GT(ticks, 2159.0);
    EXPECT_LT(ticks, 2162.0) << "the second byte goes out at once";
    EXPECT_EQ(sim::lineOutput(1), "xy");
    EXPECT_FALSE(door::comState.outputPaused);
}

TEST_P(SerialPortTest, CarrierLostWhilePausedEndsThePause) {
    openWithCaller(1);
    sim::callerSends(1, "\x13");
    letLineRun();
    sim::setCarrier(1, false);
    door::comSendChar('x');
    EXPECT_EQ(sim::lineOutput(1), "x") << "sent once the transmitter empties";
    EXPECT_TRUE(door::comState.outputPaused);
    EXPECT_FALSE(door::comCarrier());
}

// Without CTS the first byte waits out its budget of 2160 tick changes (about 119 s); then the
// line counts as lost, as after a hang-up: carrier reads lost and later bytes are dropped at
// once, instead of each waiting out a budget of its own.
TEST_P(SerialPortTest, ALineWithoutCtsForASendBudgetIsLost) {
    openWithCaller(1);
    sim::setCts(1, false);
    const int64_t start = sim::nowMs();
    door::comSendChar('a');
    const double firstTicks = static_cast<double>(sim::nowMs() - start) / kMsPerTick;
    EXPECT_GT(firstTicks, 2159.0);
    EXPECT_LT(firstTicks, 2161.0);
    EXPECT_FALSE(door::comCarrier());

    door::comSendText("bc");
    EXPECT_LT(static_cast<double>(sim::nowMs() - start) / kMsPerTick, 2161.0) << "the later bytes waited";
    sim::setCts(1, true);
    door::comSendText("d");
    EXPECT_EQ(sim::lineOutput(1), "");
    EXPECT_FALSE(door::comCarrier());
}

TEST_P(SerialPortTest, RatesProgramTheDivisorAndLeaveTheLineFormat) {
    openWithCaller(1);
    door::comSetLine(7, 1, 2);
    const std::pair<int32_t, uint16_t> rates[] = {
        {300, 384}, {2400, 48}, {9600, 12}, {14400, 8}, {19200, 6}, {38400, 3},
        {57600, 2}, {115200, 1}, {33600, 3}, {0, 3},  // 0 leaves the divisor as it was
    };
    for (auto [rate, divisor] : rates) {
        door::comSetRate(rate);
        EXPECT_EQ(divisorOf(kCom1), divisor) << rate;
        EXPECT_EQ(inPort(kCom1 + 3), 0x1E) << "DLAB off again, format kept";
    }
}

TEST_P(SerialPortTest, LineFormats) {
    openWithCaller(1, 9600);
    struct Case {
        int16_t dataBits, parity, stopBits;
        uint8_t lcr;
    };
    const Case cases[] = {
        {8, 0, 1, 0x03}, {7, 1, 2, 0x1E}, {5, 2, 1, 0x08}, {6, 0, 2, 0x05}, {7, 2, 1, 0x0A},
        // Out of range: nothing changes.
        {9, 0, 1, 0x0A}, {4, 0, 1, 0x0A}, {8, 3, 1, 0x0A}, {8, -1, 1, 0x0A}, {8, 0, 0, 0x0A}, {8, 0, 3, 0x0A},
    };
    for (const Case& c : cases) {
        door::comSetLine(c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(inPort(kCom1 + 3), c.lcr) << c.dataBits << "/" << c.parity << "/" << c.stopBits;
    }
    // A local call: rate 0 keeps the BBS's divisor, the format still becomes 8N1.
    door::comSetParams(0, 8, 0, 1);
    EXPECT_EQ(divisorOf(kCom1), 12);
    EXPECT_EQ(inPort(kCom1 + 3), 0x03);
}

TEST_P(SerialPortTest, FifoLevels) {
    openWithCaller(1);
    // IIR bits 6-7 show the FIFO on; the trigger level itself is only visible in when the
    // received-data interrupt comes, so these check on and off.
    for (auto [level, on] : {std::pair{1, true}, {4, true}, {8, true}, {14, true}, {0, false}, {2, false}, {16, false}}) {
        door::comSetFifo(static_cast<int16_t>(level));
        EXPECT_EQ((inPort(kCom1 + 2) & 0xC0) == 0xC0, on) << level;
    }
}

TEST_P(SerialPortTest, CloseLeavesDtrUpAndPutsEverythingElseBack) {
    platform::setIntVec(0x0C, &sentinelHandler);
    const uint8_t masterBefore = inPort(0x21);
    openWithCaller(1);
    door::comClose();

    EXPECT_FALSE(door::comState.portOpen);
    EXPECT_EQ(inPort(kCom1 + 4) & 0x0B, 0x01) << "DTR on, RTS and OUT2 off";
    EXPECT_EQ(inPort(kCom1 + 1), 0x00);
    EXPECT_EQ(inPort(kCom1 + 2) & 0xC0, 0x00) << "FIFO off";
    EXPECT_EQ(inPort(0x21) & 0x10, 0x10) << "IRQ 4 masked";
    EXPECT_EQ(inPort(0x21), masterBefore | 0x10);
    EXPECT_EQ(platform::getIntVec(0x0C), &sentinelHandler);

    // A second close changes nothing; the port can be opened again.
    door::comClose();
    EXPECT_EQ(platform::getIntVec(0x0C), &sentinelHandler);
    door::comOpen(1);
    EXPECT_EQ(platform::getIntVec(0x0C), &door::comInterruptHandler);
    EXPECT_EQ(door::comState.savedVector, &sentinelHandler);
}

TEST_P(SerialPortTest, SecondOpenChangesNothing) {
    openWithCaller(1);
    door::comOpen(2);
    EXPECT_EQ(door::comState.basePort, kCom1);
    EXPECT_EQ(inPort(kCom2 + 1), 0x00);
}

TEST_P(SerialPortTest, The1024thUnreadByteEmptiesTheRing) {
    openWithCaller(1, 115200);
    auto fill = [](size_t count, char first) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(first + i % 10);
        return bytes;
    };
    sim::callerSends(1, fill(1023, '0'));
    letLineRun(4000);
    EXPECT_TRUE(door::comCharReady());
    EXPECT_EQ(door::comReadByte(), '0');
    sim::callerSends(1, "AB");  // 1024 unread once A is in
    letLineRun();
    EXPECT_FALSE(door::comCharReady()) << "all 1024 unread bytes are lost";
    EXPECT_EQ(door::comReadByte(), 0xFFFF);
    sim::callerSends(1, "z");
    letLineRun();
    EXPECT_EQ(readRing(), "z");
}

// What the caller sent before the discard goes, from the ring and the UART alike; an XOFF among
// it (the last byte sent) still pauses the output; what comes after is kept.
TEST_P(SerialPortTest, DiscardDropsWhatHasArrivedAndKeepsWhatComesLater) {
    openWithCaller(1, 115200);
    sim::callerSends(1, std::string(600, 'x') + "\x13");
    letLineRun(4000);
    ASSERT_TRUE(door::comCharReady());
    door::comDiscardInput();
    EXPECT_FALSE(door::comCharReady());
    EXPECT_TRUE(door::comState.outputPaused);
    sim::callerSends(1, "k");
    letLineRun();
    EXPECT_EQ(readRing(), "k");
}

TEST_P(SerialPortTest, ReceivedBytesComeInOrderAcrossTheRingsWrap) {
    openWithCaller(1, 115200);
    std::string all;
    for (int round = 0; round < 5; ++round) {
        std::string chunk;
        for (int i = 0; i < 700; ++i) chunk += static_cast<char>(0x20 + (round * 700 + i) % 90);
        sim::callerSends(1, chunk);
        letLineRun(3000);
        EXPECT_EQ(readRing(), chunk) << round;
    }
}

TEST_P(SerialPortTest, WithoutAnOpenPortNothingIsTouched) {
    // A remote call on COM 0 or 5 never opens the port: no vector, no mask, no UART.
    door::session.baudRate = 2400;
    sim::attachCaller(1);
    platform::setIntVec(0x0C, &sentinelHandler);
    const uint8_t master = inPort(0x21);
    for (int16_t port : {0, 5, -1}) {
        door::comOpen(port);
        EXPECT_FALSE(door::comState.portOpen);
    }
    EXPECT_EQ(platform::getIntVec(0x0C), &sentinelHandler);
    EXPECT_EQ(inPort(0x21), master);

    // After a close the old base port is still known; a UART left to the BBS must stay as it is.
    door::comOpen(1);
    door::comSetParams(2400, 8, 0, 1);
    door::comClose();
    const uint8_t mcr = inPort(kCom1 + 4);
    const uint8_t lcr = inPort(kCom1 + 3);
    const uint8_t iir = inPort(kCom1 + 2);

    const int64_t start = sim::nowMs();
    door::comSendText("hello");
    EXPECT_LT(sim::nowMs() - start, 100) << "dropped at once, without the send time-out";
    door::comSetParams(9600, 7, 1, 2);
    door::comSetRate(9600);
    door::comSetLine(7, 1, 2);
    door::comSetFifo(14);
    EXPECT_FALSE(door::comCarrier()) << "no open port reads as no carrier, whatever the line";
    EXPECT_FALSE(door::comCharReady());
    EXPECT_EQ(door::comReadByte(), 0xFFFF);

    EXPECT_EQ(sim::lineOutput(1), "");
    EXPECT_EQ(inPort(kCom1 + 4), mcr);
    EXPECT_EQ(inPort(kCom1 + 3), lcr);
    EXPECT_EQ(inPort(kCom1 + 2) & 0xC0, iir & 0xC0);
    EXPECT_EQ(divisorOf(kCom1), 48);
}

TEST_P(SerialPortTest, CarrierFollowsTheModemStatus) {
    openWithCaller(1);
    EXPECT_TRUE(door::comCarrier());
    sim::setCarrier(1, false);
    EXPECT_FALSE(door::comCarrier());
    sim::setCarrier(1, true);
    EXPECT_TRUE(door::comCarrier());
    sim::detachCaller(1);
    EXPECT_FALSE(door::comCarrier());
}

TEST_P(SerialPortTest, SendTextPutsEveryByteOnTheLineAndRaisesTheModemLines) {
    openWithCaller(1);
    outPort(kCom1 + 4, 0x00);  // something lowered DTR, RTS and OUT2
    door::comSendText(platform::Text("\x1b[2J" "\xFE" " Hi\r\n"));
    EXPECT_EQ(sim::lineOutput(1), "\x1b[2J" "\xFE" " Hi\r\n");
    EXPECT_EQ(inPort(kCom1 + 4) & 0x0B, 0x0B);
}

// A screen sent byte by byte is busy work from start to end: the caller's keys and a hang-up
// still reach the driver within the calls between two asks of the line.
TEST_P(SerialPortTest, BusyOutputStillHearsTheCaller) {
    openWithCaller(1);
    door::comSendText(platform::Text("warm"));
    sim::callerSends(1, "k");
    for (int i = 0; i < 12 && !door::comCharReady(); ++i) door::comSendChar('x');  // 7 calls each
    EXPECT_EQ(readRing(), "k");
    sim::detachCaller(1);
    for (int i = 0; i < 12 && door::comCarrier(); ++i) door::comSendChar('x');
    EXPECT_FALSE(door::comCarrier());
}

// A device that fills up (a pty whose reader takes what the door flushes) holds the byte in the
// transmitter only until the next flush: the send wait goes on at once, never after a sleep
// until the clock's next tick.
TEST_P(SerialPortTest, AFullDeviceCostsTheSenderNoClock) {
    openWithCaller(1, 38400);
    sim::setLineRoom(1, 16);
    std::string sent;
    const int64_t start = sim::nowMs();
    for (int block = 0; block < 4; ++block) {
        std::string text;
        for (int i = 0; i < 200; ++i) text += static_cast<char>('A' + (block * 200 + i) % 26);
        door::comSendText(platform::Text(text));
        sent += text;
    }
    EXPECT_EQ(sim::nowMs(), start);
    platform::delayMs(1);  // the last bytes the device held
    EXPECT_EQ(sim::lineOutput(1), sent);
}

INSTANTIATE_TEST_SUITE_P(LineAsked, SerialPortTest, ::testing::Values(0, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("AtEveryCall") : "Every64Calls";
                         });

}  // namespace
