// Chat mode: the split-screen chat's layout, sides, scrolling and word wrap; the line chat's
// wrap and line ends; and the screen from before the chat coming back.
//
// A chat runs until the sysop's ESC, which replays the old screen. Tests that look at the
// chat's own screen end it with F9 instead, which ends the program where it stands.
#include "door/console/chat.h"

#include <string>
#include <vector>

#include "door/console/status_bar.h"
#include "door/console/sysop_keys.h"
#include "door/io/output.h"
#include "door/keys/key_wait.h"
#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

using platform::Text;
namespace sim = platform::sim;

constexpr uint8_t kF9 = 0x43, kF7 = 0x41, kAltD = 0x20, kEsc = 27;

class ChatTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        consoleAsAtStartUp();
    }

    // Keys and caller bytes in the order given, each a little after the one before.
    struct Event {
        bool fromCaller;
        std::string bytes;  // a caller's bytes, or the sysop's keys
        uint8_t scanCode = 0;  // an extended key of the sysop's instead
    };
    static void script(const std::vector<Event>& events, int64_t at = sim::nowMs() + 50) {
        for (const Event& e : events) {
            if (e.fromCaller) {
                sim::callerSendsAt(1, at, e.bytes);
            } else if (e.scanCode != 0) {
                sim::pushKeyAt(at, 0, e.scanCode);
            } else {
                for (char c : e.bytes) sim::pushKeyAt(at++, static_cast<uint8_t>(c));
            }
            at += 20 * static_cast<int64_t>(e.bytes.size()) + 100;
        }
    }
    static Event sysop(const std::string& keys) { return {false, keys}; }
    static Event sysopKey(uint8_t scanCode) { return {false, "", scanCode}; }
    static Event caller(const std::string& bytes) { return {true, bytes}; }

    // Runs a chat that the script ends with F9.
    static void chatUntilF9() { EXPECT_EQ(runToEnd(runChat), 0) << "the chat did not end at F9"; }

    static std::string text(int column, int r, int count) { return sim::screenRow(r).substr(column - 1, count); }
};

// ---------------------------------------------------------------- the decision

TEST_F(ChatTest, SplitChatStepTable) {
    using A = ChatKeyAction;
    constexpr ChatSide S = ChatSide::Sysop, C = ChatSide::Caller, N = ChatSide::Neither;
    struct Case {
        ChatSide side, last;
        uint8_t key;
        int column;
        bool switchSide;
        ChatKeyAction action;
    };
    const Case cases[] = {
        {S, N, 'a', 1, true, A::Put},        {S, S, 'a', 5, false, A::Put},
        {C, S, 'a', 5, true, A::Put},        {C, C, 0, 5, false, A::Put},  // a caller's NUL is text
        {S, C, 0, 5, false, A::Ignore},      {S, C, 12, 5, false, A::Ignore},
        {C, S, 12, 5, false, A::Ignore},     {S, C, 27, 5, true, A::EndChat},
        {C, C, 27, 5, false, A::Put},        {S, S, 13, 5, false, A::NewLine},
        {S, S, ' ', 79, false, A::NewLine},  {S, S, ' ', 78, false, A::Put},
        {S, S, ' ', 80, false, A::WrapWord}, {C, C, 'x', 80, false, A::WrapWord},
        {C, C, 'x', 79, false, A::Put},      {S, S, 8, 2, false, A::Backspace},
        {S, C, 8, 1, true, A::Ignore},       {C, C, 13, 80, false, A::NewLine},
    };
    for (const Case& c : cases) {
        ChatStep step = splitChatStep(c.side, c.last, c.key, c.column);
        EXPECT_EQ(step.switchSide, c.switchSide) << "key " << int{c.key} << " column " << c.column;
        EXPECT_EQ(step.action, c.action) << "key " << int{c.key} << " column " << c.column;
    }
}

// ---------------------------------------------------------------- split-screen chat

TEST_F(ChatTest, SplitChatLayoutAndSidesSwitchOnlyWhenTheOtherSideTypes) {
    callerOnLine();
    script({sysop("Hi"), caller("yo"), caller("u"), sysop("!"), sysopKey(kF9)});
    chatUntilF9();

    for (int c = 1; c <= 80; ++c) {
        if (c >= 33 && c <= 45) continue;
        ASSERT_EQ(sim::cellChar(c, 11), 0xCD) << c;
        ASSERT_EQ(sim::cellAttr(c, 11), 0x0E) << c;
    }
    EXPECT_EQ(text(33, 11, 13), "[ Chat Mode ]");
    EXPECT_EQ(sim::cellAttr(33, 11), 0x0E);
    EXPECT_EQ(sim::cellAttr(34, 11), 0x0A);
    EXPECT_EQ(sim::cellAttr(44, 11), 0x0A);
    EXPECT_EQ(sim::cellAttr(45, 11), 0x0E);

    EXPECT_EQ(row(1), "Hi!");
    EXPECT_EQ(sim::cellAttr(1, 1), 0x0F);
    EXPECT_EQ(sim::cellAttr(3, 1), 0x0F);
    EXPECT_EQ(row(12), "you");
    EXPECT_EQ(sim::cellAttr(1, 12), 0x0B);
    EXPECT_EQ(row(22), "");

    std::string line = sim::lineOutput(1);
    std::string white = ansiColorSequence(0x0F).str(), cyan = ansiColorSequence(0x0B).str();
    std::string typed = white + "\x1b[1;1HHi" + cyan + "\x1b[12;1Hyou" + white + "\x1b[1;3H!";
    EXPECT_NE(line.find(typed), std::string::npos) << line;
}

TEST_F(ChatTest, EachHalfScrollsItsLastFourRowsToItsTop) {
    callerOnLine();
    std::string sysopLines, callerLines;
    for (int i = 1; i <= 10; ++i) {
        sysopLines += "s" + std::to_string(i) + "\r";
        callerLines += "c" + std::to_string(i) + "\r";
    }
    script({sysop(sysopLines + "X"), caller(callerLines + "Y"), sysopKey(kF9)});
    chatUntilF9();

    const char* kSysopRows[] = {"s7", "s8", "s9", "s10", "X", "", "", "", "", ""};
    const char* kCallerRows[] = {"c7", "c8", "c9", "c10", "Y", "", "", "", "", ""};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(row(1 + i), kSysopRows[i]) << "row " << 1 + i;
        EXPECT_EQ(row(12 + i), kCallerRows[i]) << "row " << 12 + i;
    }
    EXPECT_EQ(sim::cellAttr(1, 4), 0x0F);
    EXPECT_EQ(sim::cellAttr(1, 15), 0x0B);
    EXPECT_EQ(text(33, 11, 13), "[ Chat Mode ]") << "the divider stays";
}

TEST_F(ChatTest, SplitChatWrapsWordsAtTheRightEdge) {
    struct Case {
        const char* name;
        std::string typed;
        std::string row1, row2;
        std::string lineBytes = "";  // what the caller gets around the wrap, when it matters
    };
    std::string words;
    for (int i = 0; i < 15; ++i) words += "abcd ";  // 75 columns
    const Case cases[] = {
        // From column 80 back to column 75: five erasures take "efgh" and the space before it.
        {"the partial word moves down", words + "efghij", words.substr(0, 74), "efghij",
         "abcd efgh\b \b\b \b\b \b\b \b\b \b\x1b[2;1Hefghi"},
        {"no space: broken where it stands", std::string(79, 'x') + "yz", std::string(79, 'x'), "yz"},
        {"space in column 79 starts a new line", std::string(78, 'x') + " z", std::string(78, 'x'), "z"},
        {"space in column 80 is dropped", std::string(79, 'x') + " z", std::string(79, 'x'), "z"},
    };
    for (const Case& c : cases) {
        resetMachine();
        consoleAsAtStartUp();
        callerOnLine();
        script({sysop(c.typed), sysopKey(kF9)});
        chatUntilF9();
        EXPECT_EQ(row(1), c.row1) << c.name;
        EXPECT_EQ(row(2), c.row2) << c.name;
        if (!c.lineBytes.empty()) {
            EXPECT_NE(sim::lineOutput(1).find(c.lineBytes), std::string::npos) << c.name;
        }
    }
}

TEST_F(ChatTest, FormFeedsAreIgnoredAndTheCallersEscDoesNotEndTheChat) {
    callerOnLine();
    script({sysop("ab\f"), caller("\f"), sysop("c"), caller("\x1b"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(row(1), "abc");
}

TEST_F(ChatTest, HangUpDuringTheSplitChatEndsTheCallWithTheCarrierMessage) {
    callerOnLine();
    sim::setCarrier(1, false);  // gone while neither side types
    EXPECT_EQ(runToEnd(runChat), 0);
    EXPECT_EQ(row(22), "Loss of Carrier Detected!  Returning to BBS!");
}

TEST_F(ChatTest, CallersByteAfterAHotKeyGoesToTheCallersHalf) {
    callerOnLine();
    script({sysop("a"), sysopKey(kF7), caller("z"), sysop("b"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(session.minutesLeft, 65);
    EXPECT_EQ(row(1), "ab");
    EXPECT_EQ(row(12), "z");
    EXPECT_EQ(sim::cellAttr(1, 12), 0x0B);
}

// A door's hot key that drops what the caller typed meanwhile leaves the sysop's next key
// the sysop's: whose key it is does not follow from the receive ring having moved.
TEST_F(ChatTest, SysopsKeyAfterAHotKeyThatTookTheCallersBytesStaysTheSysops) {
    callerOnLine();
    setSysopKeyHook([](uint8_t) {
        platform::delayMs(300);  // the caller's byte arrives meanwhile
        doorDiscardTypeAhead();
    });
    script({sysop("a"), sysopKey(0x3B), caller("q"), sysop("b"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(row(1), "ab");
    EXPECT_EQ(row(12), "");
}

int shellRuns = 0;
int countingShell(const Text&, const Text&) {
    ++shellRuns;
    return 0;
}

TEST_F(ChatTest, ShellFromInsideTheChatComesBackToIt) {
    callerOnLine();
    shellRuns = 0;
    sim::setExecHook(&countingShell);
    sim::setEnv("COMSPEC", "C:\\COMMAND.COM");
    script({sysop("a"), sysopKey(kAltD), sysop("b"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(shellRuns, 1);
    EXPECT_EQ(row(1), "ab");
    EXPECT_EQ(text(33, 11, 13), "[ Chat Mode ]");
}

TEST_F(ChatTest, EscEndsTheChatAndBothScreensGetTheOldScreenBack) {
    callerOnLine();
    doorGotoXY(5, 3);
    doorSetColor(12, 1);
    doorWrite("Before");
    doorGotoXY(20, 9);
    doorSetColor(3, 0);
    std::string before[24];
    for (int r = 1; r <= 23; ++r) before[r] = sim::screenRow(r);
    sim::takeLineOutput(1);

    script({sysop("hello"), caller("there"), sysop("\x1b")});
    EXPECT_EQ(runToEnd(runChat), -1);

    EXPECT_FALSE(inChat);
    for (int r = 1; r <= 22; ++r) EXPECT_EQ(sim::screenRow(r), before[r]) << "row " << r;
    EXPECT_EQ(sim::screenRow(23).substr(0, 78), before[23].substr(0, 78));
    EXPECT_EQ(sim::cellAttr(5, 3), 0x1C);
    EXPECT_EQ(platform::conWhereX(), 20);
    EXPECT_EQ(platform::conWhereY(), 9);
    EXPECT_EQ(platform::conTextAttr(), 0x03);
    std::string line = sim::lineOutput(1);
    EXPECT_NE(line.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 9), " \b\x1b[9;20H");
    EXPECT_EQ(line.find("Chat mode ended"), std::string::npos);
}

TEST_F(ChatTest, SplitChatIsChosenInALocalCall) {
    script({sysop("me"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(text(33, 11, 13), "[ Chat Mode ]");
    EXPECT_EQ(row(1), "me");
}

// Our choice: a terminal that answers the ANSI request gets the real split-screen layout even
// when the drop file said no graphics; graphicsMode is back off after the chat.
TEST_F(ChatTest, AnsiTerminalWithoutGraphicsModeGetsThePositionedSplitChat) {
    callerOnLine();
    session.graphicsMode = false;
    sim::callerSendsAt(1, sim::nowMs() + 300, "\x1b[10;1R");
    int64_t typing = sim::nowMs() + 5000;
    sim::pushKeyAt(typing, 'q');
    sim::pushKeyAt(typing + 100, kEsc);
    EXPECT_EQ(runToEnd(runChat), -1);
    EXPECT_FALSE(session.graphicsMode);
    std::string line = sim::lineOutput(1);
    EXPECT_NE(line.find("\x1b[11;33H["), std::string::npos);
    EXPECT_NE(line.find("\x1b[1;1Hq"), std::string::npos);
}

// ---------------------------------------------------------------- line chat

// A caller whose terminal does not answer the ANSI request, the cursor at the top left.
class LineChatTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        callerOnLine();
        session.graphicsMode = false;
        startMs_ = sim::nowMs() + 4000;  // past the ANSI test's three seconds
    }
    void scriptAfterAnsiTest(const std::vector<Event>& events) { script(events, startMs_); }
    int64_t startMs_ = 0;
};

TEST_F(LineChatTest, WrapsTheLastWordAtColumn80) {
    std::string words;
    for (int i = 0; i < 15; ++i) words += "abcd ";
    scriptAfterAnsiTest({sysop(words + "efgh"), caller("ij"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(row(2), "Chat mode entered..........");
    EXPECT_EQ(row(4), words.substr(0, 74));
    EXPECT_EQ(row(5), "efghij");
}

TEST_F(LineChatTest, LongWordWithoutSpaceRunsOnToTheNextRow) {
    scriptAfterAnsiTest({sysop(" " + std::string(80, 'w') + "v"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(row(4), " " + std::string(79, 'w')) << "a space in column 1 is no place to break";
    EXPECT_EQ(row(5), "wv");
}

TEST_F(LineChatTest, EnterLeavesAnEmptyLineFromEitherSide) {
    scriptAfterAnsiTest({sysop("one\r"), caller("two\r"), sysop("three"), sysopKey(kF9)});
    chatUntilF9();
    EXPECT_EQ(row(4), "one");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "two");
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), "three");
}

TEST_F(LineChatTest, EscSaysGoodbyeWaitsASecondAndReplaysTheOldScreen) {
    platform::conWrite("old text");
    int64_t delayedBefore = sim::delayedMs();
    scriptAfterAnsiTest({sysop("hi\x1b")});
    EXPECT_EQ(runToEnd(runChat), -1);
    EXPECT_NE(sim::lineOutput(1).find("hi\r\nChat mode ended..........\r\n"), std::string::npos);
    EXPECT_GE(sim::delayedMs() - delayedBefore, 1000);
    EXPECT_EQ(row(1), "old text");
}

int hangUpShell(const Text&, const Text&) {
    sim::detachCaller(1);
    return 0;
}

TEST_F(LineChatTest, LostCarrierEndsTheChatSilently) {
    // The caller hangs up while the sysop is in the shell.
    sim::setExecHook(&hangUpShell);
    sim::setEnv("COMSPEC", "C:\\COMMAND.COM");
    scriptAfterAnsiTest({sysopKey(kAltD)});
    EXPECT_EQ(runToEnd(runChat), 0);
    EXPECT_EQ(sim::lineOutput(1).find("Carrier"), std::string::npos);
    EXPECT_EQ(sim::lineOutput(1).find("Chat mode ended"), std::string::npos);
}

}  // namespace
}  // namespace door
