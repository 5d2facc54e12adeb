// File display and the ANSI test, judged by the bytes the caller receives. Colour is off in
// these calls, so the line carries only the text, the line ends, the prompt and its erasure.
#include "door/io/file_display.h"

#include <string>

#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

namespace sim = platform::sim;

const std::string kPrompt = "<S>top, <N>onstop, <ENTER> to continue";

std::string erasure() {
    std::string s;
    for (int i = 0; i < 38; ++i) s += "\b \b";
    return s;
}

// "1\r\n2\r\n..." for lines from..to, as the file holds them and as the caller receives them.
std::string numberedLines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + "\r\n";
    return s;
}

class FileDisplayTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::conWindow(1, 1, 80, 23);
        startDoorClock();
        callerOnLine(2400);
    }

    static void callerOnLine(int32_t baud) {
        session.baudRate = baud;
        session.comPort = 1;
        session.graphicsMode = false;
        sim::attachCaller(1);
        comOpen(1);
        comSetParams(baud, 8, 0, 1);
        sim::takeLineOutput(1);
    }

    static std::string show(const std::string& contents, bool paging, const std::string& keys = "") {
        writeFile("SHOW.TXT", contents);
        sim::callerSends(1, keys);
        doorShowFile("SHOW.TXT", paging);
        return sim::takeLineOutput(1);
    }
};

TEST_F(FileDisplayTest, LinesAndPaging) {
    struct Case {
        const char* name;
        std::string contents;
        bool paging;
        std::string keys;
        std::string shown;
    };
    const std::string page = kPrompt + erasure();
    const Case cases[] = {
        {"empty file shows one empty line", "", true, "", "\r\n"},
        {"last line without a line end", "a\r\nb", false, "", "a\r\nb\r\n"},
        {"a bare LF belongs to the line", "a\nb\r\n", false, "", "a\nb\r\n"},
        {"Ctrl-Z ends the file", "a\r\n\x1a" "b\r\n", false, "", "a\r\n"},
        {"300 characters show as 255", std::string(300, 'x') + "\r\nend", false, "",
         std::string(255, 'x') + "\r\nend\r\n"},
        {"a line across a 512-byte load", std::string(400, 'x') + "\r\n" + std::string(200, 'y') + "\r\nend", false,
         "", std::string(255, 'x') + "\r\n" + std::string(200, 'y') + "\r\nend\r\n"},
        {"CR and LF in two loads", std::string(511, 'a') + "\r\nb", false, "", std::string(255, 'a') + "\r\nb\r\n"},
        {"Ctrl-Z inside a line ends the file", "ab\x1a" "cd\r\n", false, "", "ab\r\n"},
        {"24 lines prompt after the last", numberedLines(1, 24), true, "\r", numberedLines(1, 24) + page},
        {"60 lines prompt after 24 and 48", numberedLines(1, 60), true, "\r\r",
         numberedLines(1, 24) + page + numberedLines(25, 48) + page + numberedLines(49, 60)},
        {"N goes on without prompts", numberedLines(1, 60), true, "N",
         numberedLines(1, 24) + page + numberedLines(25, 60)},
        {"n in lower case", numberedLines(1, 60), true, "n",
         numberedLines(1, 24) + page + numberedLines(25, 60)},
        {"other keys are ignored", numberedLines(1, 30), true, "xy\r",
         numberedLines(1, 24) + page + numberedLines(25, 30)},
        {"S stops and the prompt stays", numberedLines(1, 60), true, "S", numberedLines(1, 24) + kPrompt},
        {"s in lower case", numberedLines(1, 60), true, "s", numberedLines(1, 24) + kPrompt},
        {"no paging, no prompt", numberedLines(1, 60), false, "", numberedLines(1, 60)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.contents, c.paging, c.keys), c.shown) << c.name;
        EXPECT_FALSE(comCharReady()) << c.name << ": every key taken";
    }
}

// A page is the caller's screen rows less the prompt's row.
TEST_F(FileDisplayTest, APageIsTheScreenRowsLessOne) {
    const std::string page = kPrompt + erasure();
    const std::pair<int16_t, int> cases[] = {{25, 24}, {24, 23}, {50, 49}, {2, 1}, {1, 1}, {0, 24}};
    for (const auto& [rows, lines] : cases) {
        SCOPED_TRACE(rows);
        session.screenRows = rows;
        std::string shown;
        for (int line = 1; line <= 2 * lines + 1; ++line)
            shown += numberedLines(line, line) + (line % lines == 0 ? page : "");
        EXPECT_EQ(show(numberedLines(1, 2 * lines + 1), true, "\r\r\r"), shown);
        sim::takeLineOutput(1);
        comDiscardInput();
    }
}

TEST_F(FileDisplayTest, CallerWhoHangsUpIsNotShownTheRest) {
    sim::setCarrier(1, false);
    EXPECT_EQ(show(numberedLines(1, 60), false), numberedLines(1, 1));
    EXPECT_EQ(row(2), "");
}

TEST_F(FileDisplayTest, MissingFileShowsNothing) {
    doorShowFile("NOSUCH.TXT", true);
    EXPECT_EQ(sim::takeLineOutput(1), "");
}

TEST_F(FileDisplayTest, PromptInBrightWhiteThenTheColourAgain) {
    session.graphicsMode = true;
    platform::conSetTextAttr(0x1E);
    writeFile("SHOW.TXT", numberedLines(1, 24));
    sim::callerSends(1, "S");
    doorShowFile("SHOW.TXT", true);
    std::string out = sim::takeLineOutput(1);
    EXPECT_NE(out.find("\x1b[0;1;37;40m" + kPrompt + "\x1b[0;1;33;44m"), std::string::npos);
    EXPECT_EQ(platform::conTextAttr(), 0x1E);
}

TEST_F(FileDisplayTest, DetectAnsiWaitsByTheRate) {
    struct Case {
        int32_t baud;
        int64_t ticks;
    };
    for (const Case& c : {Case{2400, 54}, Case{1200, 108}, Case{38400, 54}}) {
        resetMachine();
        callerOnLine(c.baud);
        uint32_t before = platform::biosTicks();
        EXPECT_FALSE(doorDetectAnsi()) << c.baud;
        uint32_t waited = platform::biosTicks() - before;
        EXPECT_GE(waited, c.ticks - 1) << c.baud;
        EXPECT_LE(waited, c.ticks) << c.baud;
        EXPECT_EQ(sim::takeLineOutput(1), "\x1b[6n\b \b\b \b\b \b\b \b") << c.baud;
    }
}

TEST_F(FileDisplayTest, DetectAnsiReadsTheAnswer) {
    sim::callerSends(1, "stale");
    sim::advanceMs(100);
    sim::callerSendsAt(1, sim::nowMs() + 500, "\x1b[12;1R");
    EXPECT_TRUE(doorDetectAnsi());
    EXPECT_FALSE(comCharReady());

    // An answer that does not begin with ESC: not ANSI, and the rest stays unread.
    sim::callerSendsAt(1, sim::nowMs() + 500, "12;1R");
    EXPECT_FALSE(doorDetectAnsi());
    EXPECT_TRUE(comCharReady());
    EXPECT_EQ(comReadByte(), '2');
}

TEST_F(FileDisplayTest, DetectAnsiEndsSilentlyOnLostCarrier) {
    sim::setCarrier(1, false);
    EXPECT_EQ(runToEnd([] { doorDetectAnsi(); }), 0);
    EXPECT_EQ(row(1), "");  // no message
}

TEST_F(FileDisplayTest, LocalCallIsAnsiWithoutAsking) {
    session.baudRate = 0;
    EXPECT_TRUE(doorDetectAnsi());
    EXPECT_EQ(sim::lineOutput(1), "");
}

}  // namespace
}  // namespace door
