#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/date_time.h"
#include "app/main_flow.h"
#include "app_test.h"
#include "door/setup/session.h"
#include "platform/sim.h"

namespace {

using app_test::AppTest;
using app_test::plainBlock;

using MainFlowTest = AppTest;

const std::string kQuestion = " do you want to post a message to all callers? [Y/N]";

// A question left unanswered ends the door for inactivity, with its message written below the
// question at the foot of the window (rows 1 to 23), which scrolls the screen up by two rows:
// row r as the caller saw it at the question is then row r - 2.
constexpr int kScrolled = 2;

const std::string kEmptyWall = " The wall is empty. Be the first to write on it!";

TEST_F(MainFlowTest, QuestionBeforeTheFirstPost) {
    door::session.userName = "Ann";
    callerOnLine();
    platform::sim::pushKeys("x");  // ignored
    EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
    const int question = 23 - kScrolled;
    EXPECT_EQ(row(question), " Ann" + kQuestion);
    // The line that says the wall is empty went up with the scroll; the caller had it first.
    EXPECT_TRUE(platform::sim::lineOutput(1).starts_with("\x1b[0;1;36;40m" + kEmptyWall + "\x1b[0;37;40m\r\n"))
        << testing::PrintToString(platform::sim::lineOutput(1));
    for (int r = 1; r < question; ++r) EXPECT_EQ(row(r), "") << r;
    EXPECT_EQ(platform::sim::cellAttr(2, question), 0x0D);
    EXPECT_EQ(platform::sim::cellAttr(6, question), 0x0E);
    EXPECT_EQ(platform::sim::cellAttr(51, question), 0x0A);  // " [Y/"
    EXPECT_EQ(platform::sim::cellAttr(53, question), 0x0A);  // "Y"
    EXPECT_EQ(platform::sim::cellAttr(55, question), 0x0F);  // "N"
    EXPECT_EQ(platform::sim::cellAttr(56, question), 0x0A);  // "]"
}

TEST_F(MainFlowTest, AnswersToTheQuestion) {
    struct Case {
        const char* keys;
        int code;  // -1: askToPost returned after message entry
    };
    for (Case c : {Case{"n", 0}, Case{"N", 0}, Case{"\r", 0}, Case{"q1 n", 0}, Case{"y\r\r\rA", -1},
                   Case{"Y\r\r\rA", -1}}) {
        platform::sim::reset();
        door::resetDoorState();
        door::session.userName = "Ann";
        platform::sim::pushKeys(c.keys);
        EXPECT_EQ(runToEnd([] { app::askToPost(); }), c.code) << c.keys;
        if (c.code == 0) {
            // quitDoor: grey on black, the screen cleared.
            EXPECT_EQ(row(23), "") << c.keys;
            EXPECT_EQ(platform::conTextAttr(), 0x07) << c.keys;
        } else {
            EXPECT_EQ(row(11), " [S]ave or [A]bort?") << c.keys;
        }
    }
    EXPECT_FALSE(std::filesystem::exists("TAVORIN.Dat"));
}

TEST_F(MainFlowTest, AnsiCallerSeesTheWallAndTheQuestion) {
    ASSERT_EQ(post("Ann", "hello", "", ""), -1);
    door::session.userName = "Bob";
    platform::conClrScr();
    EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
    EXPECT_EQ(row(5 - kScrolled).substr(67), "Auto Message");
    EXPECT_EQ(row(11 - kScrolled), " " + app_test::doubleRule(9) + "[ From: Ann ]" + app_test::doubleRule(56));
    EXPECT_EQ(row(12 - kScrolled), " hello");
    EXPECT_EQ(row(22 - kScrolled), "");
    EXPECT_EQ(row(23 - kScrolled), " Bob" + kQuestion);
}

TEST_F(MainFlowTest, PlainCallerSeesTheWallAndTheNotice) {
    ASSERT_EQ(post("Ann", "hello", "", ""), -1);
    door::session.graphicsMode = false;
    door::session.userName = "Bob";
    platform::conClrScr();
    EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
    EXPECT_EQ(row(5 - kScrolled).substr(67), "Auto Message");
    EXPECT_EQ(row(12 - kScrolled), " hello");
    EXPECT_EQ(row(22 - kScrolled), "");
    EXPECT_EQ(row(23 - kScrolled), " \xFE Sorry.... ASCII callers can not enter a message in TAVORIN - Press any key \xFE");

    // Any key ends the door at once, the screen cleared with a form feed.
    platform::sim::pushKeys("y");
    EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
    EXPECT_EQ(row(23), "");
    EXPECT_FALSE(std::filesystem::exists("TAVORIN.Tmp"));
}

TEST_F(MainFlowTest, PlainCallerBeforeTheFirstPostSeesTheEmptyWallAndTheNotice) {
    door::session.graphicsMode = false;
    EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
    EXPECT_EQ(row(1), kEmptyWall);
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), " \xFE Sorry.... ASCII callers can not enter a message in TAVORIN - Press any key \xFE");
}

// After a save the caller sees the new wall and the word that the post is on it, until a key,
// for 10 seconds at most, or until the call's time is up.
TEST_F(MainFlowTest, ConfirmationAfterTheSave) {
    struct Case {
        const char* what;
        std::string after;  // keys after the "S"
        int minutesLeft;
        int64_t waitedFrom, waitedTo;  // the confirmation's time on the clock
        int code;  // -1: askToPost returned
    };
    for (const Case& c : {Case{"a key", "x", 60, 0, 500, -1}, Case{"10 seconds", "", 60, 9900, 11000, -1},
                          Case{"the time limit", "", 1, 4000, 6100, 0}}) {
        SCOPED_TRACE(c.what);
        resetMachine();
        app::resetAppState();
        consoleAsAtStartUp();
        door::session.userName = "Ann";
        door::session.minutesLeft = static_cast<int16_t>(c.minutesLeft);
        platform::sim::advanceMs(55000);  // the first minute is nearly used up
        platform::sim::pushKeys("yhello\r\r\rS" + c.after);
        const int64_t start = platform::sim::nowMs();
        EXPECT_EQ(runToEnd([] { app::askToPost(); }), c.code);
        const int64_t waited = platform::sim::nowMs() - start;
        EXPECT_GE(waited, c.waitedFrom);
        EXPECT_LE(waited, c.waitedTo);
        EXPECT_TRUE(readFile("TAVORIN.ASC").find(" hello\r\n") != std::string::npos);
        if (c.code == -1) {
            EXPECT_EQ(row(12), " hello");
            EXPECT_EQ(row(23), " Your message is on the wall!");
            EXPECT_EQ(platform::sim::cellAttr(2, 23), 0x0E);
        } else {
            EXPECT_EQ(row(22), "Sorry, your time has expired!");
            EXPECT_EQ(row(23 - kScrolled), " Your message is on the wall!");
        }
    }
}

// A save that fails (the wall folder not writable, or the wall busy for 30 seconds): the wall
// stays as it was, the sysop is told once, both sides read the notice on row 23 until a key or
// for 10 seconds, and the door ends with the error, also when the time runs out meanwhile.
TEST_F(MainFlowTest, FailedSaveIsReadBeforeTheEnd) {
    const char* notice = "The wall could not be saved. Please tell the sysop.";
    struct Case {
        const char* what;
        bool busy;          // the wall busy for good, else its lock is refused (access denied)
        std::string after;  // keys after the "S"
        int minutesLeft;
        int64_t waitedFrom, waitedTo;  // from the failure to the end, on the clock
        int code;
        int noticeRow;  // the time's message scrolls the screen up
    };
    for (const Case& c : {Case{"a key", false, "x", 60, 0, 500, 5, 23}, Case{"10 seconds", false, "", 60, 9900, 11000, 5, 23},
                          Case{"the time limit", false, "", 1, 4000, 6100, 5, 21},
                          Case{"busy, a key", true, "x", 60, 30000, 30600, 33, 23}}) {
        SCOPED_TRACE(c.what);
        resetMachine();
        app::resetAppState();
        consoleAsAtStartUp();
        platform::setExitProc(&door::doorShutDown);
        door::doorSetFileErrorNotice(notice);
        door::session.userName = "Ann";
        door::session.minutesLeft = static_cast<int16_t>(c.minutesLeft);
        writeFile("TAVORIN.Dat", "old");
        platform::sim::advanceMs(55000);  // the first minute is nearly used up
        if (c.busy) {
            platform::sim::holdLockElsewhere(-1);
        } else {
            platform::sim::failFileCall(platform::sim::FileCall::Lock, 1, EACCES);
        }
        platform::sim::pushKeys("yhello\r\r\rS" + c.after);
        const size_t toldBefore = platform::sim::diagnostics().size();
        const int64_t start = platform::sim::nowMs();
        EXPECT_EQ(runToEnd([] { app::askToPost(); }), c.code);
        const int64_t waited = platform::sim::nowMs() - start;
        EXPECT_GE(waited, c.waitedFrom);
        EXPECT_LE(waited, c.waitedTo);
        EXPECT_EQ(readFile("TAVORIN.Dat"), "old");
        const std::vector<std::string>& told = platform::sim::diagnostics();
        ASSERT_GT(told.size(), toldBefore);
        EXPECT_TRUE(told[toldBefore].starts_with("tavorin: lock TAVORIN.Lck in ")) << told[toldBefore];
        EXPECT_TRUE(told[toldBefore].ends_with(c.busy ? ": held by another process" : ": Permission denied"))
            << told[toldBefore];
        size_t fileLines = 0;
        for (size_t i = toldBefore; i < told.size(); ++i) fileLines += told[i].find("TAVORIN.Lck") != std::string::npos;
        EXPECT_EQ(fileLines, 1u) << "the sysop is told once";
        EXPECT_EQ(row(c.noticeRow), c.busy ? "Sorry, the wall is busy! Your message could not be saved." : notice);
        EXPECT_EQ(platform::sim::cellAttr(1, c.noticeRow), 0x0E);
        if (c.minutesLeft == 1) {
            EXPECT_EQ(row(22), "Sorry, your time has expired!");
        }
    }
}

TEST_F(MainFlowTest, WholeLocalCall) {
    writeFile("local.cfg", "GAP\r\n\\\r\n\r\n\r\n0\r\n");
    platform::sim::setCommandLine({"local.cfg", "/L"});
    platform::sim::pushKeys("Sysop\r");
    platform::sim::pushKeys("y" "first line\r" "\r" "third\r" "s");
    EXPECT_EQ(runToEnd([] { app::runDoor(); }), 0);
    EXPECT_EQ(door::session.doorTitle.str(), "TAVORIN v1.2");
    EXPECT_EQ(app::dateText.str(), "07-04-95");
    EXPECT_EQ(app::timeText.str(), "12:00:00");
    EXPECT_EQ(readFile("TAVORIN.ASC"), plainBlock("Sysop", "first line", "", "third"));
    EXPECT_FALSE(std::filesystem::exists("TAVORIN.LOG"));  // "/L" is the second argument
    EXPECT_GE(platform::sim::bellCount(), 1);
}

}  // namespace
