// Output to the caller and the console: the colour sequences byte for byte, the console
// attribute they give back, and what goes to which side in local and remote calls.
#include "door/io/output.h"

#include <string>

#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

class OutputTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::conWindow(1, 1, 80, 23);
    }

    static std::string line() { return platform::sim::takeLineOutput(1); }
};

TEST(AnsiColorSequence, Examples) {
    EXPECT_EQ(ansiColorSequence(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(ansiColorSequence(0x0E), "\x1b[0;1;33;40m");
    EXPECT_EQ(ansiColorSequence(0x1F), "\x1b[0;1;37;44m");
    EXPECT_EQ(ansiColorSequence(0x70), "\x1b[0;30;47m");
    EXPECT_EQ(ansiColorSequence(0x8C), "\x1b[0;5;1;31;40m");
}

// The caller's sequence, read back by the interpreter, must give the attribute it was built
// from, and the pair of readers must reproduce it (blink included) when a colour is saved.
TEST_F(OutputTest, EveryAttributeComesBackFromItsSequence) {
    callerOnLine();
    for (int a = 0; a < 256; ++a) {
        doorSetColor(static_cast<int16_t>(a & 15), static_cast<int16_t>(a >> 4));
        ASSERT_EQ(platform::conTextAttr(), a) << "attribute " << a;
        EXPECT_EQ(line(), ansiColorSequence(static_cast<uint8_t>(a)).str()) << "attribute " << a;
        EXPECT_EQ(currentForeground(), a & 15);
        EXPECT_EQ(currentBackground(), a >> 4);
    }
}

TEST_F(OutputTest, GraphicsOffChangesNeitherSide) {
    callerOnLine();
    session.graphicsMode = false;
    platform::conGotoXY(5, 5);
    doorSetColor(14, 1);
    doorGotoXY(10, 10);
    EXPECT_EQ(platform::conTextAttr(), 0x07);
    EXPECT_EQ(platform::conWhereX(), 5);
    EXPECT_EQ(platform::conWhereY(), 5);
    EXPECT_EQ(line(), "");

    // The line end then comes in the current colour, and a clear is a form feed.
    doorWriteLn("hi");
    doorClearScreen();
    EXPECT_EQ(line(), "hi\r\n\f");
}

TEST_F(OutputTest, WriteLnEndsTheLineInGreyAndRestoresTheColour) {
    callerOnLine();
    doorSetColor(12, 9);  // blinking light red on blue
    line();
    doorWriteLn("");
    EXPECT_EQ(line(), "\x1b[0;37;40m\r\n\x1b[0;5;1;31;44m");
    EXPECT_EQ(platform::conTextAttr(), 0x9C);
    EXPECT_EQ(platform::conWhereY(), 2);
}

TEST_F(OutputTest, TextGoesUnchangedToBothSides) {
    callerOnLine();
    doorWrite("A\x1b[1;33mB");
    EXPECT_EQ(line(), "A\x1b[1;33mB");
    EXPECT_EQ(row(1), "AB");
    EXPECT_EQ(platform::sim::cellAttr(2, 1), 0x0E);

    session.graphicsMode = false;  // escapes are passed on and interpreted all the same
    doorWrite("\x1b[0mC");
    EXPECT_EQ(line(), "\x1b[0mC");
    EXPECT_EQ(platform::sim::cellAttr(3, 1), 0x07);
}

TEST_F(OutputTest, GotoSendsTheRowFirstAndTheConsoleStaysInItsWindow) {
    callerOnLine();
    doorGotoXY(33, 11);
    EXPECT_EQ(line(), "\x1b[11;33H");
    EXPECT_EQ(platform::conWhereX(), 33);
    EXPECT_EQ(platform::conWhereY(), 11);
    doorGotoXY(1, 24);
    EXPECT_EQ(line(), "\x1b[24;1H");
    EXPECT_EQ(platform::conWhereY(), 11);
    doorGotoXY(-1, 0);
    EXPECT_EQ(line(), "\x1b[0;-1H");
}

// A program started beside the door may be waited for: what the door wrote has gone out first,
// on a line that takes its bytes only when the wires are flushed (a pty, a socket).
TEST_F(OutputTest, WhatWasWrittenIsSentBeforeAProgramStartsBeside) {
    callerOnLine();
    platform::sim::setLineRoom(1, 4096);
    doorWrite("Your message is on the wall!");
    const uint8_t input[] = "{}";
    EXPECT_EQ(platform::runInBackground("hook", input, 2, 2000), 0);
    ASSERT_EQ(platform::sim::backgroundRuns().size(), 1u);
    EXPECT_EQ(platform::sim::backgroundRuns()[0].lineSent, "Your message is on the wall!");
}

TEST_F(OutputTest, LocalCallSendsNothingAndRingsTheConsole) {
    platform::sim::attachCaller(1);
    comOpen(1);  // a port open, but baudRate 0: a local call
    doorWrite("x");
    doorSetColor(14, 0);
    doorBell();
    EXPECT_EQ(platform::sim::lineOutput(1), "");
    EXPECT_EQ(platform::sim::bellCount(), 1);
    EXPECT_EQ(row(1), "x");
}

TEST_F(OutputTest, RemoteBellRingsOnlyTheCaller) {
    callerOnLine();
    doorBell();
    EXPECT_EQ(line(), "\a");
    EXPECT_EQ(platform::sim::bellCount(), 0);
}

TEST_F(OutputTest, ClearScreenLeavesTheStatusBarStanding) {
    callerOnLine();
    session.userName = "Jo Caller";
    doorWrite("text");
    line();
    doorClearScreen();
    EXPECT_EQ(line(), "\x1b[2J\x1b[H");  // the bar is the sysop's alone
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(24).substr(0, 10), " Jo Caller");
    EXPECT_EQ(platform::conWhereX(), 1);
    EXPECT_EQ(platform::conWhereY(), 1);
}

// A VT-style terminal does not home on a clear, nor clear on a form feed: every clear goes out
// with the cursor home after it, and an ANSI call's form feed as both.
TEST_F(OutputTest, EveryClearHomesTheCursor) {
    struct Case {
        bool graphics;
        std::string text;
        std::string sent;
    };
    const Case cases[] = {
        {true, "a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
        {true, "\x1b[2J\x1b[H\x1b[2J", "\x1b[2J\x1b[H\x1b[2J\x1b[H"},  // a home already there stays one
        {true, "\x1b[2K\x1b[2\x1b[2J", "\x1b[2K\x1b[2\x1b[2J\x1b[H"},
        {true, "a\fb\f", "a\x1b[2J\x1b[Hb\x1b[2J\x1b[H"},
        {false, "a\fb", "a\fb"},  // a plain caller's terminal clears on it
        {false, "\x1b[2J", "\x1b[2J\x1b[H"},
        {true, std::string(250, 'x') + "\x1b[2J", std::string(250, 'x') + "\x1b[2J\x1b[H"},  // past 255 bytes
    };
    callerOnLine();
    for (const Case& c : cases) {
        session.graphicsMode = c.graphics;
        platform::conGotoXY(5, 20);
        doorWrite(platform::Text(std::string_view(c.text)));
        EXPECT_EQ(line(), c.sent) << testing::PrintToString(c.text);
        EXPECT_EQ(platform::conWhereY(), 1) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace door
