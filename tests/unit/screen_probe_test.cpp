// The caller's screen size at start-up: from the drop file, else asked of an ANSI caller's
// terminal. The terminal's answer in time, late, never, and in the middle of what the caller
// types; it never reaches the door as keys, and never counts as a key for the idle limit.
#include "door/keys/screen_probe.h"

#include <string>
#include <vector>

#include "door/keys/key_wait.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

namespace sim = platform::sim;

const std::string kProbe = "\x1b[s\x1b[999;999H\x1b[6n\x1b[u";

class ScreenProbeTest : public DoorTest {
protected:
    // A GAP call on COM1 at 38400 whose DOOR.SYS says `graphics` and, on line 21, `pageLength`.
    static void configure(const std::string& graphics = "GR", const std::string& pageLength = "0",
                          const std::string& comText = "COM1:") {
        writeFile("door.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
        std::vector<std::string> lines(38, "0");
        lines[0] = comText;
        lines[1] = "38400";
        lines[9] = "Jo Caller";
        lines[18] = "45";
        lines[19] = graphics;
        lines[20] = pageLength;
        std::string doorSys;
        for (const std::string& l : lines) doorSys += l + "\r\n";
        writeFile("DOOR.SYS", doorSys);
        sim::setCommandLine({"door.cfg"});
        sim::attachCaller(1);
    }

    static std::string size() {
        return std::to_string(session.screenColumns) + "x" + std::to_string(session.screenRows);
    }

    // The keys the door reads after start-up, until `count` have come.
    static std::string keysAfterStartUp(int count) {
        static std::string keys;
        static int wanted = 0;
        keys.clear();
        wanted = count;
        EXPECT_EQ(runToEnd([] {
                      doorStartUp();
                      while (static_cast<int>(keys.size()) < wanted) keys += static_cast<char>(doorReadKey());
                  }),
                  -1);
        return keys;
    }
};

TEST_F(ScreenProbeTest, TheSizeComesFromTheDropFileOrTheTerminal) {
    struct Case {
        const char* name;
        const char* graphics;
        const char* pageLength;
        const char* comText;
        bool asked;
        const char* answer;  // the terminal's, 100 ms after the door starts; empty: none
        const char* size;
    };
    const Case cases[] = {
        {"answered", "GR", "0", "COM1:", true, "\x1b[30;100R", "100x30"},
        {"unanswered", "GR", "0", "COM1:", true, "", "80x24"},
        {"the drop file says", "GR", "30", "COM1:", false, "", "80x30"},
        {"page length not a number", "GR", "X", "COM1:", true, "\x1b[50;132R", "132x50"},
        {"no ANSI", "NG", "0", "COM1:", false, "", "80x25"},
        {"local", "GR", "0", "COM0:", false, "", "80x25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMachine();
        configure(c.graphics, c.pageLength, c.comText);
        if (*c.answer != '\0') sim::callerSendsAt(1, sim::nowMs() + 100, c.answer);
        const int64_t startMs = sim::nowMs();
        ASSERT_EQ(runToEnd([] { doorStartUp(); }), -1);
        EXPECT_EQ(size(), c.size);
        EXPECT_EQ(sim::lineOutput(1).find(kProbe) != std::string::npos, c.asked);
        // The door goes on as soon as the answer is there, and waits 500 ms at the most.
        EXPECT_LE(sim::nowMs() - startMs, c.asked && *c.answer == '\0' ? 600 : 200);
        if (c.asked && *c.answer == '\0') EXPECT_GE(sim::nowMs() - startMs, 500);
    }
}

TEST_F(ScreenProbeTest, TheAnswerIsNeverTakenAsTyping) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, std::string>> sent;  // at ms after the start
        int keys;
        std::string typed;
        const char* size;
    };
    const Case cases[] = {
        {"in time, then typing", {{100, "\x1b[25;80R"}, {1000, "hi"}}, 2, "hi", "80x25"},
        {"typed before it", {{50, "ok"}, {100, "\x1b[40;90R"}}, 2, "ok", "90x40"},
        {"late: it corrects the size", {{2000, "\x1b[33;120R"}, {3000, "y"}}, 1, "y", "120x33"},
        {"in the middle of a typed line", {{1000, "he\x1b[25;80Rllo\r"}}, 6, "hello\r", "80x25"},
        {"an arrow key and an ESC of the caller's", {{1000, "\x1b[A"}, {2000, "\x1b"}, {3000, "q"}}, 5,
         "\x1b[A\x1bq", "80x24"},
        {"a position report that is not the answer's shape", {{1000, "\x1b[12345;1R"}}, 10, "\x1b[12345;1R", "80x24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMachine();
        configure();
        for (const auto& [atMs, bytes] : c.sent) sim::callerSendsAt(1, sim::nowMs() + atMs, bytes);
        EXPECT_EQ(keysAfterStartUp(c.keys), c.typed);
        EXPECT_EQ(size(), c.size);
    }
}

// An answer that comes while the door waits for a key is no key: the idle limit still ends the
// call three minutes after the wait began.
TEST_F(ScreenProbeTest, ALateAnswerDoesNotKeepAnIdleCallerOn) {
    configure();
    sim::callerSendsAt(1, sim::nowMs() + 150 * 1000, "\x1b[25;80R");
    const int64_t startMs = sim::nowMs();
    EXPECT_EQ(runToEnd([] {
                  doorStartUp();
                  doorReadKey();
              }),
              0);
    EXPECT_LT(sim::nowMs() - startMs, 190 * 1000);
    EXPECT_NE(sim::lineOutput(1).find("Keyboard input time has expired!"), std::string::npos);
    EXPECT_EQ(size(), "80x25");
}

}  // namespace
}  // namespace door
