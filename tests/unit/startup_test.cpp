// Start-up and shut-down of the door runtime, from the command line and a DOOR.SYS to the
// state of the screen and the line after every kind of end.
#include "door/program/startup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "door/console/sysop_keys.h"
#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "platform/machine.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

namespace sim = platform::sim;

const char* const kIrqMessage = "\xFE" " ERROR: Invalid Nonstandard IRQ!";

class StartupTest : public DoorTest {
protected:
    // A GAP configuration whose DOOR.SYS lies in the current directory.
    static void configure(const std::string& comText, int32_t baud, int32_t lockedBaud = 0,
                          const std::string& userName = "Jo Caller") {
        writeFile("door.cfg", "GAP\r\n.\r\n\r\n\r\n" + std::to_string(lockedBaud) + "\r\n");
        std::vector<std::string> lines(38);
        lines[0] = comText;
        lines[1] = std::to_string(baud);
        lines[3] = "1";
        lines[9] = userName;
        lines[14] = "10";
        lines[18] = "45";
        lines[19] = "GR";
        std::string doorSys;
        for (const std::string& l : lines) doorSys += l + "\r\n";
        writeFile("DOOR.SYS", doorSys);
        sim::attachCaller(1);
    }

    static bool screenShows(const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (sim::screenRow(r).find(text) != std::string::npos) return true;
        return false;
    }

    // The UART's divisor latch, read with DLAB set and put back.
    static int divisor(uint16_t base) {
        uint8_t lcr = platform::inPort(base + 3);
        platform::outPort(base + 3, lcr | 0x80);
        int value = platform::inPort(base) | (platform::inPort(base + 1) << 8);
        platform::outPort(base + 3, lcr);
        return value;
    }
};

TEST_F(StartupTest, IrqFromArgumentTwo) {
    struct Case {
        const char* argument;
        bool refused;
        int16_t irq;
    };
    const Case cases[] = {
        {"15", false, 15}, {"16", true, 0}, {"-1", true, 0}, {"0", false, 0},
        {"LOG", false, 0}, {"/L", false, 0}, {"$A", false, 10},
    };
    for (const Case& c : cases) {
        resetMachine();
        configure("COM1:", 2400);
        sim::setCommandLine({"door.cfg", c.argument});
        sim::pushKeys("Sysop\r");  // for the local log-on of /L
        int code = runToEnd([] { doorStartUp(); });
        if (c.refused) {
            EXPECT_EQ(code, 0) << c.argument;
            EXPECT_TRUE(screenShows(kIrqMessage)) << c.argument;
            EXPECT_EQ(sim::bellCount(), 2) << c.argument;
            EXPECT_EQ(sim::lineOutput(1), "") << c.argument << ": the port was never opened";
        } else {
            EXPECT_EQ(code, -1) << c.argument;
            EXPECT_EQ(session.irqOverride, c.irq) << c.argument;
            EXPECT_FALSE(screenShows(kIrqMessage)) << c.argument;
        }
    }
}

// A BBSDEV.DRP that names a UART on COM2's base at IRQ 5 and a UTF-8 terminal: the port is
// opened on that IRQ (the log switch in argument 2 does not put it back), the caller's bytes come
// in through it, and the line is UTF-8.
TEST_F(StartupTest, BbsdevUartAndCharacterSetReachThePort) {
    writeFile("door.cfg", "BBSDEV\r\n.\r\n\r\n\r\n0\r\n");
    writeFile("BBSDEV.DRP", "1.0\r\nuart\r\n02F8,5\r\nJo\r\nk\r\n80\r\n24\r\nY\r\nN\r\n\r\n\r\nUTF-8\r\n"
                            "en\r\nB\r\nB\r\nS\r\n10\r\n1\r\nN\r\n");
    sim::attachCaller(2);
    sim::setCommandLine({"door.cfg", "LOG"});
    ASSERT_EQ(runToEnd([] { doorStartUp(); }), -1) << sim::screenRow(1);
    EXPECT_EQ(session.comPort, 2);
    EXPECT_EQ(session.irqOverride, 5);
    EXPECT_TRUE(platform::lineUtf8(2));
    sim::callerSends(2, "k");
    platform::delayMs(1);
    ASSERT_TRUE(comCharReady()) << "the receive interrupt came on IRQ 5";
    EXPECT_EQ(comReadByte(), 'k');
}

TEST_F(StartupTest, PortRateIsTheLockedRateWhenSet) {
    struct Case {
        int32_t locked;
        int divisor;
    };
    for (const Case& c : {Case{0, 48}, Case{38400, 3}}) {
        resetMachine();
        configure("COM1:", 2400, c.locked);
        sim::setCommandLine({"door.cfg"});
        ASSERT_EQ(runToEnd([] { doorStartUp(); }), -1);
        EXPECT_TRUE(comState.portOpen);
        EXPECT_EQ(divisor(0x3F8), c.divisor) << c.locked;
    }
}

TEST_F(StartupTest, ReadyForTheDoor) {
    configure("COM1:", 2400, 0, "Jo Caller Smith");
    sim::setCommandLine({"door.cfg"});
    sim::setDateTime(1995, 7, 4, 14, 3, 27);
    ASSERT_EQ(runToEnd([] { doorStartUp(); }), -1);
    EXPECT_EQ(session.firstName, "Jo");
    EXPECT_EQ(doorStartTime.hour, 14);
    EXPECT_EQ(doorStartTime.minute, 3);
    EXPECT_EQ(doorStartTime.second, 27);
    EXPECT_FALSE(platform::conSnowCheck());
    EXPECT_EQ(platform::conTextAttr(), 0x07);
    EXPECT_EQ(videoSegment, 0xB800);
    EXPECT_EQ(row(1), "");  // the set-up messages were cleared away
    EXPECT_EQ(row(24).substr(0, 16), " Jo Caller Smith");
    EXPECT_EQ(row(25).substr(0, 19), " Security Level: 10");
    // The door window is rows 1 to 23.
    platform::conGotoXY(1, 23);
    EXPECT_EQ(platform::conWhereY(), 23);
    platform::conWrite("\r\n");
    EXPECT_EQ(platform::conWhereY(), 23);
    EXPECT_EQ(row(24).substr(0, 16), " Jo Caller Smith");
}

TEST_F(StartupTest, FirstNameIsTheFirstWord) {
    for (const char* name : {"Single", " Leading", "Two Words"}) {
        resetMachine();
        configure("COM0:", 0, 0, name);
        sim::setCommandLine({"door.cfg"});
        ASSERT_EQ(runToEnd([] { doorStartUp(); }), -1);
        std::string expected(name);
        EXPECT_EQ(session.firstName.str(), expected.substr(0, expected.find(' '))) << name;
    }
}

TEST_F(StartupTest, MonochromeConsoleUsesSegmentB000) {
    sim::setVideoMode(7);
    configure("COM0:", 0);
    sim::setCommandLine({"door.cfg"});
    ASSERT_EQ(runToEnd([] { doorStartUp(); }), -1);
    EXPECT_EQ(videoSegment, 0xB000);
}

TEST_F(StartupTest, LocalLogonNeverTouchesAPort) {
    configure("COM1:", 2400);
    sim::setCommandLine({"door.cfg", "/l"});
    sim::pushKeys("Sysop\r");
    EXPECT_EQ(runToEnd([] {
                  doorStartUp();
                  platform::endProgram(0);
              }),
              0);
    for (int com = 1; com <= 4; ++com) EXPECT_EQ(sim::lineOutput(com), "") << com;
    EXPECT_FALSE(comState.portOpen);
}

// Whatever ends the program, the status rows are blank, the cursor stands on row 24, and only
// a port that was opened gets the colour reset.
TEST_F(StartupTest, EveryEndClearsTheStatusRows) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool afterStartUp;  // end the program once start-up is done
        std::string lineEnds;
    };
    const Case cases[] = {
        {"normal end of a remote call", {"door.cfg"}, true, "\x1b[0;37;40m"},
        {"set-up error: no arguments", {}, false, ""},
        {"set-up error: bad IRQ", {"door.cfg", "16"}, false, ""},
    };
    for (const Case& c : cases) {
        resetMachine();
        configure("COM1:", 2400);
        sim::setCommandLine(c.arguments);
        bool after = c.afterStartUp;
        EXPECT_EQ(runToEnd([after] {
                      doorStartUp();
                      if (after) platform::endProgram(0);
                  }),
                  0)
            << c.name;
        EXPECT_EQ(row(24), "") << c.name;
        EXPECT_EQ(row(25), "") << c.name;
        EXPECT_EQ(platform::conWhereX(), 1) << c.name;
        EXPECT_EQ(platform::conWhereY(), 1) << c.name << ": row 24 in the window of rows 24-25";
        std::string line = sim::lineOutput(1);
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.lineEnds.size())), c.lineEnds) << c.name;
        if (c.lineEnds.empty()) {
            EXPECT_EQ(line, "") << c.name;
        }
        EXPECT_FALSE(comState.portOpen) << c.name;
        EXPECT_EQ(platform::exitProc(), nullptr) << c.name;
    }
}

}  // namespace
}  // namespace door
