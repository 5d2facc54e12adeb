// The key wait on the virtual clock: which key comes first, and how each limit ends the door.
#include "door/keys/key_wait.h"

#include <functional>
#include <string>

#include "door/io/cursor_shape.h"
#include "door/io/door_clock.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/program/multitasker.h"
#include "door/program/startup.h"
#include "door/setup/session.h"
#include "tests/unit/door_test.h"

using namespace std::string_literals;

namespace door {
namespace {

namespace sim = platform::sim;

constexpr const char* kCarrierMessage = "Loss of Carrier Detected!  Returning to BBS!";
constexpr const char* kTimeMessage = "Sorry, your time has expired!";
constexpr const char* kIdleMessage = "Keyboard input time has expired!";

class KeyWaitTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::conWindow(1, 1, 80, 23);
        startDoorClock();
    }

    // Waits for keys until a limit ends the door; gives the exit code.
    static int waitForEver() {
        return runToEnd([] {
            for (;;) doorReadKey();
        });
    }
};

// Elapsed time is counted on the steady clock: passing midnight, or the time of day stepping
// back (the DST fall-back hour, an NTP step) or forward by a day, changes nothing.
TEST_F(KeyWaitTest, MinutesFromTheStartTime) {
    struct Case {
        const char* name;
        int startHour, startMinute, startSecond;
        int64_t passedMs;
        int64_t clockStepMs;  // the time of day stepped by this, after the start
        int16_t elapsed;
    };
    const Case cases[] = {
        {"59:59 passed", 12, 0, 0, 3'599'000, 0, 59},
        {"an hour passed", 12, 0, 0, 3'600'000, 0, 60},
        {"midnight passed: 59 seconds", 23, 59, 30, 59'000, 0, 0},
        {"midnight passed: 60 seconds", 23, 59, 30, 60'000, 0, 1},
        {"a day less a second", 12, 0, 0, 86'399'000, 0, 1439},
        {"the clock falls back an hour", 2, 59, 55, 600'000, -3'600'000, 10},
        {"the clock steps back a day", 0, 0, 10, 600'000, -86'400'000, 10},
        {"the clock steps forward a day", 12, 0, 0, 600'000, 86'400'000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::setDateTime(1995, 7, 4, c.startHour, c.startMinute, c.startSecond);
        startDoorClock();
        sim::stepClock(c.clockStepMs);
        sim::advanceMs(c.passedMs);
        session.minutesLeft = 60;
        EXPECT_EQ(elapsedMinutes(), c.elapsed);
        EXPECT_EQ(minutesRemaining(), 60 - c.elapsed);
    }
}

// Each limit: the message in yellow from row 23 (its own line end scrolls it up to row 22),
// exit code 0, the pause, and the moment on the virtual clock it came.
TEST_F(KeyWaitTest, LimitsEndTheDoor) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
        int64_t endsAfterMs;  // at least, and less than a second more
        int64_t pauseMs;
    };
    const Case cases[] = {
        {"no time left", [] { session.minutesLeft = 0; }, kTimeMessage, 0, 1000},
        {"time runs out", [] { session.minutesLeft = 2; }, kTimeMessage, 120'000, 1000},
        {"three idle periods", [] {}, kIdleMessage, 183'000, 1000},
        {"idle across midnight",
         [] {
             sim::setDateTime(1995, 7, 4, 23, 59, 0);
             startDoorClock();
         },
         kIdleMessage, 183'000, 1000},
        // The time of day steps while the call goes on: the limit still comes when its minutes
        // have passed, not at once.
        {"the clock falls back an hour",
         [] {
             session.minutesLeft = 2;
             sim::stepClock(-3'600'000);
         },
         kTimeMessage, 120'000, 1000},
        {"the clock steps forward a day",
         [] {
             session.minutesLeft = 2;
             sim::stepClock(86'400'000);
         },
         kTimeMessage, 120'000, 1000},
        {"a hot key starts the count again",
         [] { sim::pushKeyAt(sim::nowMs() + 100'000, 0, 0x3B); },  // F1: no action
         kIdleMessage, 283'000, 1000},
        {"no carrier when the wait begins",
         [] {
             callerOnLine();
             sim::setCarrier(1, false);
         },
         kCarrierMessage, 0, 0},
    };
    for (const Case& c : cases) {
        resetMachine();
        platform::conWindow(1, 1, 80, 23);
        startDoorClock();
        c.arrange();
        int64_t start = sim::nowMs();
        int code = runToEnd([] {
            for (;;) doorReadKey();
        });
        int64_t took = sim::nowMs() - start - sim::delayedMs();
        EXPECT_EQ(code, 0) << c.name;
        EXPECT_EQ(row(22), c.message) << c.name;
        EXPECT_EQ(row(23), "") << c.name;
        EXPECT_EQ(sim::cellAttr(1, 22), 0x0E) << c.name;
        EXPECT_EQ(sim::delayedMs(), c.pauseMs) << c.name;
        EXPECT_GE(took, c.endsAfterMs) << c.name;
        EXPECT_LT(took, c.endsAfterMs + 1000) << c.name;
    }
}

// A caller whose line takes nothing (CTS down) while the door writes: the time limit still
// ends the call, with its message, when the minutes are up.
TEST_F(KeyWaitTest, TheTimeLimitEndsAWaitToSend) {
    callerOnLine();
    watchTimeWhileSending();
    session.minutesLeft = 1;
    sim::setCts(1, false);
    const int64_t start = sim::nowMs();
    EXPECT_EQ(runToEnd([] { doorWrite("hello"); }), 0);
    const int64_t took = sim::nowMs() - start - sim::delayedMs();
    EXPECT_EQ(row(22), kTimeMessage);
    EXPECT_GE(took, 60'000);
    EXPECT_LT(took, 61'000);
}

TEST_F(KeyWaitTest, WaitingKeysComeBeforeTheTimeLimit) {
    session.minutesLeft = 0;
    sim::pushKeys("ab");
    EXPECT_EQ(doorReadKey(), 'a');
    EXPECT_EQ(doorReadKey(), 'b');
    EXPECT_EQ(waitForEver(), 0);
    EXPECT_EQ(row(22), kTimeMessage);
}

TEST_F(KeyWaitTest, LocalKeyBeforeCallerByteAndNulFromTheCaller) {
    callerOnLine();
    sim::callerSends(1, "R\0"s);
    platform::biosTicks();  // any platform call lets the receive interrupt take the bytes
    ASSERT_TRUE(comCharReady());
    sim::pushKey('L');
    EXPECT_EQ(doorReadKey(), 'L');
    EXPECT_EQ(doorReadKey(), 'R');
    EXPECT_EQ(doorReadKey(), 0);
}

// Whose key it is comes with the key: the sysop's first when both wait.
TEST_F(KeyWaitTest, EachKeySaysWhoseItIs) {
    callerOnLine();
    sim::callerSends(1, "R");
    platform::biosTicks();
    sim::pushKey('L');
    struct Expected {
        uint8_t key;
        KeySource source;
    };
    for (const Expected& e : {Expected{'L', KeySource::sysop}, Expected{'R', KeySource::caller}}) {
        const DoorKey got = doorReadKeyWithSource();
        EXPECT_EQ(got.key, e.key);
        EXPECT_EQ(got.source, e.source) << got.key;
    }
}

TEST_F(KeyWaitTest, TypeAheadIsTakenWithoutIdling) {
    // Bytes already in the ring are taken one wait after another; none of those waits may
    // count as idle and give the machine away (a flood at a question would crawl in).
    callerOnLine(38400);
    const std::string typed(1000, 'x');
    sim::callerSends(1, typed);
    const int64_t start = sim::nowMs();
    for (size_t i = 0; i < typed.size(); ++i) ASSERT_EQ(doorReadKey(), 'x') << i;
    EXPECT_LT(sim::nowMs() - start, 100);
}

TEST_F(KeyWaitTest, LocalCallLeavesTheReceiveRingAlone) {
    sim::attachCaller(1);
    comOpen(1);  // baudRate stays 0
    sim::callerSends(1, "zz");
    sim::pushKeyAt(sim::nowMs() + 5000, 'k');
    EXPECT_EQ(doorReadKey(), 'k');
    EXPECT_TRUE(comCharReady());
}

TEST_F(KeyWaitTest, IdleTimeGoesToTheMultitasker) {
    sim::setHost(sim::Host::Windows);
    multitaskerType = MultitaskerType::windows;
    sim::pushKeyAt(sim::nowMs() + 2000, 'k');
    EXPECT_EQ(doorReadKey(), 'k');
    bool released = false;
    for (const std::string& call : sim::interruptLog()) released |= call == "2F:1680";
    EXPECT_TRUE(released);
}

TEST_F(KeyWaitTest, CursorShapeIsSavedOnce) {
    hideCursor();
    EXPECT_EQ(platform::biosCursorShape(), 0x2000);
    platform::biosSetCursorShape(0x0007);  // another program's change is not picked up
    restoreCursor();
    EXPECT_EQ(platform::biosCursorShape(), 0x0607);
    EXPECT_EQ(savedCursorShape, 0x0607);
}

}  // namespace
}  // namespace door
