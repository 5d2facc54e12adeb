// The everyday calls of the public API on the simulated machine: keys waiting or not, time-outs,
// the caller's key sequences decoded (split across reads too), an input line with every editing
// key, answers, pipe colour codes and long texts, the door's log, and the call's limits inside
// every wait.
#include <functional>
#include <string>

#include "door/door.h"
#include "door/setup/dropfiles.h"
#include "tests/unit/door_test.h"

using namespace std::string_literals;

namespace door {
namespace {

namespace sim = platform::sim;
namespace scan = platform::scan;

constexpr const char* kCarrierMessage = "Loss of Carrier Detected!  Returning to BBS!";
constexpr const char* kTimeMessage = "Sorry, your time has expired!";
constexpr const char* kIdleMessage = "Keyboard input time has expired!";

class DoorCallsTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::conWindow(1, 1, 80, 23);
        startDoorClock();
        callerOnLine(38400);
    }
    static std::string line() { return sim::takeLineOutput(1); }
};

TEST_F(DoorCallsTest, CallerSequencesArriveAsTheLocalKeyboardsKeys) {
    struct Case {
        const char* sent;
        uint8_t scanCode;
    };
    const Case cases[] = {
        {"\x1b[A", scan::kUp},       {"\x1b[B", scan::kDown},      {"\x1b[C", scan::kRight},
        {"\x1b[D", scan::kLeft},     {"\x1bOA", scan::kUp},        {"\x1bOD", scan::kLeft},
        {"\x1b[1;5C", scan::kRight}, {"\x1b[H", scan::kHome},      {"\x1b[F", scan::kEnd},
        {"\x1b[1~", scan::kHome},    {"\x1b[4~", scan::kEnd},      {"\x1bOH", scan::kHome},
        {"\x1b[K", scan::kEnd},      {"\x1b[2~", scan::kInsert},   {"\x1b[@", scan::kInsert},
        {"\x1b[3~", scan::kDelete},  {"\x1b[5~", scan::kPageUp},   {"\x1b[6~", scan::kPageDown},
        {"\x1b[V", scan::kPageUp},   {"\x1b[U", scan::kPageDown},  {"\x1bOP", scan::kF1},
        {"\x1bOS", scan::kF4},       {"\x1b[11~", scan::kF1},      {"\x1b[15~", scan::kF5},
        {"\x1b[17~", scan::kF6},     {"\x1b[21~", scan::kF10},     {"\x1b[[A", scan::kF1},
        {"\x1b[[E", scan::kF5},      {"\x1b[1;2P", scan::kF1},
    };
    for (const Case& c : cases) {
        const std::string sent = c.sent;
        // Whole, and split after every byte: the rest comes 20 ms later, in a read of its own.
        for (size_t split = 0; split < sent.size(); ++split) {
            SCOPED_TRACE(sent.substr(1) + " split at " + std::to_string(split));
            resetMachine();
            platform::conWindow(1, 1, 80, 23);
            startDoorClock();
            callerOnLine(38400);
            if (split == 0) {
                sim::callerSends(1, sent + "x");
            } else {
                sim::callerSends(1, sent.substr(0, split));
                sim::callerSendsAt(1, sim::nowMs() + 20, sent.substr(split) + "x");
            }
            const DoorKey key = doorGetKey();
            EXPECT_EQ(key.key, 0);
            EXPECT_EQ(key.scanCode, c.scanCode);
            EXPECT_EQ(key.source, KeySource::caller);
            EXPECT_EQ(doorGetKey().key, 'x');  // the sequence was taken whole
        }
    }
}

TEST_F(DoorCallsTest, EscapeUnknownSequencesAndTheSysopsKeys) {
    // ESC alone is the Escape key once nothing follows; ESC and a letter are two keys; a
    // sequence of no key (here a cursor-position report) is dropped whole.
    sim::callerSends(1, "\x1b");
    int64_t start = sim::nowMs();
    EXPECT_EQ(doorGetKey().key, 27);
    EXPECT_GE(sim::nowMs() - start, 150);
    EXPECT_LT(sim::nowMs() - start, 400);
    sim::callerSends(1, "\x1bq\x1b[24;80Ry");
    EXPECT_EQ(doorGetKey().key, 27);
    EXPECT_EQ(doorGetKey().key, 'q');
    EXPECT_EQ(doorGetKey().key, 'y');
    // The raw read still gives the bytes as they came.
    sim::callerSends(1, "\x1b[A");
    for (int b : {27, int{'['}, int{'A'}}) EXPECT_EQ(doorReadKey(), b);
    // The sysop's own arrow is the same key, from the other side; a hot key (F7) is handled
    // on the way and gives nothing.
    sim::pushExtended(scan::kF7);
    sim::pushExtended(scan::kUp);
    const int16_t minutes = session.minutesLeft;
    const DoorKey key = doorGetKey();
    EXPECT_EQ(key.scanCode, scan::kUp);
    EXPECT_EQ(key.source, KeySource::sysop);
    EXPECT_EQ(session.minutesLeft, minutes + 5);
}

TEST_F(DoorCallsTest, KeyWaitingAndTimedReads) {
    EXPECT_FALSE(doorKeyWaiting());
    // A time-out with nothing: none, after the time asked (a tick more at most).
    int64_t start = sim::nowMs();
    EXPECT_FALSE(doorReadKeyFor(500).has_value());
    EXPECT_GE(sim::nowMs() - start, 500);
    EXPECT_LT(sim::nowMs() - start, 560);
    start = sim::nowMs();
    EXPECT_FALSE(doorReadKeyFor(20).has_value());
    EXPECT_LT(sim::nowMs() - start, 30);
    // A key that comes during the wait is given when it comes.
    sim::callerSendsAt(1, sim::nowMs() + 200, "k");
    start = sim::nowMs();
    auto key = doorReadKeyFor(1000);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->key, 'k');
    EXPECT_LT(sim::nowMs() - start, 260);
    // Waiting, without being taken: the next read gets it, from either side.
    sim::callerSends(1, "c");
    platform::biosTicks();
    EXPECT_TRUE(doorKeyWaiting());
    EXPECT_TRUE(doorKeyWaiting());
    EXPECT_EQ(doorReadKey(), 'c');
    sim::pushKey('s');
    EXPECT_TRUE(doorKeyWaiting());
    EXPECT_EQ(doorReadKeyFor(0)->key, 's');
    EXPECT_FALSE(doorKeyWaiting());
    // Half a sequence is no key yet; the whole of it is.
    sim::callerSends(1, "\x1b[");
    platform::biosTicks();
    EXPECT_FALSE(doorKeyWaiting());
    sim::callerSends(1, "B");
    platform::biosTicks();
    EXPECT_TRUE(doorKeyWaiting());
    EXPECT_EQ(doorGetKey().scanCode, scan::kDown);
}

// Every call that waits, and a loop on doorKeyWaiting, ends the call on a hang-up, at the time
// limit and (the poll too) after three minutes without a key.
TEST_F(DoorCallsTest, TheCallsLimitsInsideEveryWait) {
    struct Wait {
        const char* name;
        std::function<void()> forEver;
    };
    const Wait waits[] = {
        {"doorGetKey", [] { for (;;) doorGetKey(); }},
        {"doorReadKeyFor", [] { for (;;) doorReadKeyFor(100); }},
        {"doorKeyWaiting", [] { for (;;) doorKeyWaiting(); }},
        {"doorInputLine", [] { for (;;) doorInputLine(10); }},
        {"doorGetAnswer", [] { for (;;) doorGetAnswer("YN"); }},
    };
    struct Limit {
        const char* message;
        std::function<void()> arrange;
        int64_t afterMs;
    };
    const Limit limits[] = {
        {kCarrierMessage, [] {}, 5000},
        {kTimeMessage, [] { session.minutesLeft = 1; }, 60'000},
        {kIdleMessage, [] {}, 180'000},
    };
    for (const Wait& w : waits) {
        for (const Limit& l : limits) {
            SCOPED_TRACE(std::string(w.name) + ": " + l.message);
            resetMachine();
            platform::conWindow(1, 1, 80, 23);
            startDoorClock();
            callerOnLine(38400);
            l.arrange();
            const int64_t start = sim::nowMs();
            if (l.message == kCarrierMessage) {
                // The caller hangs up 5 s in.
                const std::function<void()>& body = w.forEver;
                EXPECT_EQ(runToEnd([&] {
                              doorReadKeyFor(5000);
                              sim::detachCaller(1);
                              body();
                          }),
                          0);
            } else {
                EXPECT_EQ(runToEnd(w.forEver), 0);
            }
            const int64_t took = sim::nowMs() - start;  // the closing pause (1 s) included
            EXPECT_EQ(row(22), l.message);
            EXPECT_GE(took, l.afterMs);
            EXPECT_LT(took, l.afterMs + 5000);
        }
    }
}

TEST_F(DoorCallsTest, InputLineEditing) {
    struct Case {
        const char* name;
        int maxLength;
        InputLineOptions options;
        std::string typed;
        std::string text;
        std::string shown;  // the row as it ends
    };
    const Case cases[] = {
        {"plain", 20, {}, "hello\r", "hello", "hello"},
        {"backspace and DEL", 20, {}, "abx\bc\x7f" "d\r", "abd", "abd"},
        {"Ctrl-X and Ctrl-Y clear the line", 20, {}, "abc\x18xy\x19z\r", "z", "z"},
        {"at most maxLength", 3, {}, "abcdef\b!\r", "ab!", "ab!"},
        {"control bytes and cursor keys left out", 20, {}, "a\x01\x1b[Db\x1bOC\tc\r", "abc", "abc"},
        {"colour settings left out", 20, {}, "a\x1b[31mb\r", "ab", "ab"},
        {"colour settings kept", 20, {.colourCodes = true}, "a\x1b[31mb\r", "a\x1b[31mb", "ab"},
        {"a colour setting taken back", 20, {.colourCodes = true}, "a\x1b[31m\bb\r", "ab", "ab"},
        {"initial text", 20, {.initial = "Ann"}, "\be\r", "Ane", "Ane"},
        {"initial text, long, cut", 4, {.initial = "Annabel"}, "\r", "Anna", "Anna"},
        {"masked", 20, {.mask = '*'}, "s3c\bx\r", "s3x", "***"},
        {"a long line", 300, {}, std::string(280, 'w') + "\r", std::string(280, 'w'), std::string(79, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMachine();
        platform::conWindow(1, 1, 80, 23);
        startDoorClock();
        callerOnLine(38400);
        platform::conGotoXY(1, 5);
        sim::callerSends(1, c.typed);
        EXPECT_EQ(doorInputLine(c.maxLength, c.options), c.text);
        if (c.text.size() < 79) {
            EXPECT_EQ(row(5), c.shown);
        }
    }
    // What the caller sees is what the sysop sees: the echo went out too.
    resetMachine();
    platform::conWindow(1, 1, 80, 23);
    startDoorClock();
    callerOnLine(38400);
    sim::callerSends(1, "ab\b\r");
    EXPECT_EQ(doorInputLine(5), "a");
    EXPECT_EQ(line(), "ab\b \b");
}

TEST_F(DoorCallsTest, AnswersAreCaseFolded) {
    sim::callerSends(1, "x\x1b[Aqy");
    EXPECT_EQ(doorGetAnswer("YNQ"), 'Q');
    EXPECT_EQ(doorGetAnswer("yn"), 'y');
    sim::pushKey('N');
    EXPECT_EQ(doorGetAnswer("yn"), 'n');
}

TEST_F(DoorCallsTest, PipeCodesFormatsAndLongTexts) {
    struct Case {
        const char* text;
        std::string sent;
    };
    const std::string red = ansiColorSequence(0x04).str();
    const std::string yellowOnBlue = ansiColorSequence(0x1E).str();
    const Case cases[] = {
        {"|04red", red + "red"},
        {"|14|17x", ansiColorSequence(0x0E).str() + yellowOnBlue + "x"},
        {"a||b", "a|b"},
        {"|24 |7 |x |", "|24 |7 |x |"},
        {"end|0", "end|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doorSetColor(7, 0);
        line();
        doorPrint(c.text);
        EXPECT_EQ(line(), c.sent);
    }
    // Without ANSI the codes are left out.
    session.graphicsMode = false;
    doorPrint("|04plain||");
    EXPECT_EQ(line(), "plain|");
    session.graphicsMode = true;

    doorPrintf("%s has %d votes|15!", "Ann", 12);
    EXPECT_EQ(line(), "Ann has 12 votes" + ansiColorSequence(0x0F).str() + "!");
    // No 255-byte limit on the door's side, and a clear at a piece's edge stays whole.
    const std::string longText = std::string(253, 'a') + "\x1b[2J" + std::string(300, 'b');
    doorWrite(std::string_view(longText));
    EXPECT_EQ(line(), std::string(253, 'a') + "\x1b[2J\x1b[H" + std::string(300, 'b'));
    doorRepeat(0xC4, 300);
    EXPECT_EQ(line(), std::string(300, '\xC4'));
    platform::conGotoXY(70, 3);
    doorClearLine();
    EXPECT_EQ(line(), "\x1b[K");
    session.graphicsMode = false;
    doorClearLine();
    EXPECT_EQ(line(), std::string(10, ' ') + std::string(10, '\b'));
}

TEST_F(DoorCallsTest, TheDoorsLog) {
    session.userName = "Ann Caller";
    session.nodeNumber = 2;
    doorLog("no file: the system log only");
    ASSERT_FALSE(sim::diagnostics().empty());
    EXPECT_NE(sim::diagnostics().back().find("no file: the system log only"), std::string::npos);

    sim::setEnv("TAVORIN_DOOR_LOG", "POLL.LOG");
    doorLog("voted 2");
    doorLog("forged\nline\x1b[2J");
    EXPECT_EQ(readFile("POLL.LOG"),
              "1995-07-04 12:00:00 node 2 Ann Caller: voted 2\n"
              "1995-07-04 12:00:00 node 2 Ann Caller: forgedline[2J\n");
    doorSetLogFile("OWN.LOG");
    doorLog("own");
    EXPECT_NE(readFile("OWN.LOG").find(": own\n"), std::string::npos);
}

TEST_F(DoorCallsTest, TimeOnAndTheBbsName) {
    // The drop files that name the BBS, and the one that tells the time on.
    const auto lines = [](int count, std::initializer_list<std::pair<int, std::string>> set) {
        std::string text;
        for (int n = 1; n <= count; ++n) {
            std::string value = "1";
            for (const auto& [at, v] : set)
                if (at == n) value = v;
            text += value + "\r\n";
        }
        return text;
    };
    struct Case {
        const char* file;
        std::string bytes;
        void (*reader)();
        const char* bbsName;
        int16_t minutesOn;
    };
    const Case cases[] = {
        {"DORINFO1.DEF", lines(12, {{1, "MY BBS"}, {4, "COM1"}}), readDorinfoDef, "MY BBS", 0},
        {"CHAIN.TXT", lines(25, {{22, "WWIV PLACE"}, {25, "754"}}), readChainTxt, "WWIV PLACE", 12},
        {"CHAIN.TXT", lines(21, {}), readChainTxt, "", 0},
        {"TRIBBS.SYS", lines(19, {{17, "TRI BBS"}}), readTribbsSys, "TRI BBS", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        resetMachine();
        writeFile(c.file, c.bytes);
        c.reader();
        EXPECT_EQ(session.bbsName, c.bbsName);
        EXPECT_EQ(session.minutesOn, c.minutesOn);
    }
    startDoorClock();
    sim::advanceMs(5 * 60'000);
    EXPECT_EQ(minutesOn(), 5);  // the last file told none
    session.minutesOn = 12;
    EXPECT_EQ(minutesOn(), 17);
}

}  // namespace
}  // namespace door
