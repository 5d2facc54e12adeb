// The sysop's hot keys, the screen copies and their replay to the caller, and the DOS shell.
#include "door/console/sysop_keys.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/console/chat.h"
#include "door/console/status_bar.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/keys/key_wait.h"
#include "door/setup/session.h"
#include "platform/machine.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

using platform::Text;
namespace sim = platform::sim;

constexpr uint8_t kAltD = 0x20, kF6 = 0x40, kF7 = 0x41, kF9 = 0x43, kF10 = 0x44, kHome = 0x47;

class SysopKeysTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        session.userName = "JOHN DOE";
        consoleAsAtStartUp();
    }

    static std::string seq(uint8_t attribute) { return ansiColorSequence(attribute).str(); }
};

// ---------------------------------------------------------------- keys

TEST_F(SysopKeysTest, OrdinaryKeysPassAndOtherExtendedKeysAreSwallowed) {
    callerOnLine();
    for (uint8_t key : {uint8_t{'a'}, uint8_t{27}, uint8_t{1}, uint8_t{13}, uint8_t{0xE1}}) {
        sim::pushKey(key);
        EXPECT_EQ(readSysopKey(), key);
    }
    // Arrows, F1, PgDn: no action, and the door never sees them.
    for (uint8_t scan : {uint8_t{0x48}, uint8_t{0x50}, uint8_t{0x3B}, uint8_t{0x51}}) {
        sim::pushExtended(scan);
        EXPECT_EQ(readSysopKey(), 0) << "scan " << int{scan};
        EXPECT_FALSE(platform::keyPressed()) << "the scan code stays behind, scan " << int{scan};
    }
    EXPECT_EQ(session.minutesLeft, 60);
    EXPECT_FALSE(helpPageShown);
    EXPECT_EQ(sim::lineOutput(1), "");
}

// A door's hook gets the extended keys the runtime leaves alone, and only those; the key wait
// goes on after it.
std::vector<uint8_t> hookedScanCodes;

TEST_F(SysopKeysTest, UnclaimedExtendedKeysReachTheDoorsHook) {
    callerOnLine();
    hookedScanCodes.clear();
    setSysopKeyHook([](uint8_t scanCode) { hookedScanCodes.push_back(scanCode); });
    for (uint8_t scan : {uint8_t{0x42}, kHome, uint8_t{0x48}, kF7, kHome, uint8_t{0x85}}) sim::pushExtended(scan);
    sim::pushKey('a');
    EXPECT_EQ(doorReadKey(), 'a');
    EXPECT_EQ(hookedScanCodes, (std::vector<uint8_t>{0x42, 0x48, 0x85}));
    EXPECT_EQ(session.minutesLeft, 65);  // F7 still gives time
    EXPECT_FALSE(helpPageShown);         // Home twice: shown and hidden again

    resetDoorState();
    hookedScanCodes.clear();
    sim::pushExtended(0x42);
    EXPECT_EQ(readSysopKey(), 0);
    EXPECT_TRUE(hookedScanCodes.empty()) << "a reset runtime has no hook";
}

TEST_F(SysopKeysTest, TimeKeysHaveNoLimitAndTheKeyWaitEndsTheCall) {
    callerOnLine();
    session.minutesLeft = 3;
    drawStatusBar(false);
    sim::pushExtended(kF7);
    EXPECT_EQ(readSysopKey(), 0);
    EXPECT_EQ(session.minutesLeft, 8);
    EXPECT_NE(row(25).find("Time Left :  8"), std::string::npos) << row(25);

    sim::pushExtended(kF6);
    sim::pushExtended(kF6);
    int code = runToEnd([] { doorReadKey(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(session.minutesLeft, -2);
    EXPECT_NE(sim::lineOutput(1).find("Sorry, your time has expired!"), std::string::npos);
}

TEST_F(SysopKeysTest, F9EndsAtOnceAndSendsNothing) {
    callerOnLine();
    sim::pushExtended(kF9);
    sim::pushKey('x');
    EXPECT_EQ(runToEnd([] { readSysopKey(); }), 0);
    EXPECT_EQ(sim::lineOutput(1), "");
    EXPECT_TRUE(platform::keyPressed()) << "nothing after F9 is read";
}

TEST_F(SysopKeysTest, HomeTogglesTheHelpPageOnCleanRows) {
    sim::pushExtended(kHome);
    readSysopKey();
    EXPECT_TRUE(helpPageShown);
    EXPECT_EQ(row(24).substr(0, 20), " [F6] Take 5 Minutes");
    EXPECT_EQ(row(24).find("JOHN"), std::string::npos);

    sim::pushExtended(kHome);
    readSysopKey();
    EXPECT_FALSE(helpPageShown);
    EXPECT_EQ(row(24).substr(0, 10), " JOHN DOE ");
    EXPECT_EQ(row(24).find("[F6]"), std::string::npos);
    EXPECT_EQ(row(25).find("[F7]"), std::string::npos);
}

TEST_F(SysopKeysTest, F10DoesNothingDuringAChat) {
    callerOnLine();
    inChat = true;
    platform::conWrite("screen");
    sim::pushExtended(kF10);
    sim::pushKey('x');
    EXPECT_EQ(readSysopKey(), 0);
    EXPECT_EQ(row(1), "screen");
    EXPECT_EQ(sim::lineOutput(1), "");
    EXPECT_EQ(readSysopKey(), 'x');
}

// ---------------------------------------------------------------- screen copies

TEST_F(SysopKeysTest, RectanglesAreCopiedRowAfterRowWithNothingBetween) {
    uint8_t* video = platform::videoMemory(videoSegment);
    for (int i = 0; i < platform::kVideoBytes; ++i) video[i] = static_cast<uint8_t>(i * 7 + i / 160);

    uint8_t rect[3 * 2 * 2] = {};
    saveScreenRect(79, 24, 80, 25, rect);  // the bottom right corner, status bar included
    const int cells[] = {(23 * 80 + 78) * 2, (23 * 80 + 79) * 2, (24 * 80 + 78) * 2, (24 * 80 + 79) * 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rect[i * 2], video[cells[i]]) << i;
        EXPECT_EQ(rect[i * 2 + 1], video[cells[i] + 1]) << i;
    }

    const uint8_t back[4] = {'A', 0x1F, 'B', 0x4E};
    restoreScreenRect(10, 2, 10, 3, back);
    EXPECT_EQ(sim::cellChar(10, 2), 'A');
    EXPECT_EQ(sim::cellAttr(10, 2), 0x1F);
    EXPECT_EQ(sim::cellChar(10, 3), 'B');
    EXPECT_EQ(sim::cellAttr(10, 3), 0x4E);
    EXPECT_EQ(sim::cellChar(11, 2), video[(1 * 80 + 10) * 2]) << "a neighbour was touched";
}

TEST_F(SysopKeysTest, SnowCheckTurnsTheDisplayBackOnWithTheBiosModeByte) {
    platform::conSetSnowCheck(true);
    platform::outPort(0x3D8, 0x01);
    uint8_t buffer[4000];
    saveScreenRect(1, 1, 80, 25, buffer);
    EXPECT_EQ(platform::cgaModeRegister(), platform::biosCgaModeByte());
    platform::outPort(0x3D8, 0x01);
    restoreScreenRect(1, 1, 80, 25, buffer);
    EXPECT_EQ(platform::cgaModeRegister(), platform::biosCgaModeByte());

    platform::conSetSnowCheck(false);
    platform::outPort(0x3D8, 0x01);
    saveScreenRect(1, 1, 80, 25, buffer);
    EXPECT_EQ(platform::cgaModeRegister(), 0x01) << "no port touched without snow check";
}

// ---------------------------------------------------------------- replay

// A whole screen of blanks in one attribute.
void fillScreen(uint8_t* buffer, uint8_t character, uint8_t attribute) {
    for (int i = 0; i < 4000; i += 2) {
        buffer[i] = character;
        buffer[i + 1] = attribute;
    }
}

void setCell(uint8_t* buffer, int column, int row, uint8_t character, uint8_t attribute) {
    int offset = ((row - 1) * 80 + column - 1) * 2;
    buffer[offset] = character;
    buffer[offset + 1] = attribute;
}

constexpr int kReplayedCells = 22 * 80 + 78;

TEST_F(SysopKeysTest, ReplaySendsColourOnlyWhereItChangesAndStopsAtColumn78OfRow23) {
    callerOnLine();
    uint8_t screen[4000];
    fillScreen(screen, '.', 0x1F);
    setCell(screen, 1, 1, 'A', 0x00);  // no sequence before a first cell of attribute 0
    setCell(screen, 2, 1, 'B', 0x07);
    setCell(screen, 3, 1, 'C', 0x07);
    setCell(screen, 78, 23, 'L', 0x1F);
    setCell(screen, 79, 23, 'X', 0x4E);
    setCell(screen, 80, 23, 'Y', 0x4E);
    setCell(screen, 1, 24, 'S', 0x70);

    replayScreen(screen);
    std::string expected = "A" + seq(0x07) + "BC" + seq(0x1F) + std::string(kReplayedCells - 4, '.') + "L";
    EXPECT_EQ(sim::lineOutput(1), expected);
    EXPECT_EQ(sim::cellChar(78, 23), 'L');
    EXPECT_EQ(sim::cellAttr(78, 23), 0x1F);
    EXPECT_EQ(sim::cellAttr(2, 1), 0x07);
}

TEST_F(SysopKeysTest, ReplayWithoutGraphicsSendsCharactersInTheCurrentColour) {
    callerOnLine();
    session.graphicsMode = false;
    platform::conSetTextAttr(0x02);
    uint8_t screen[4000];
    fillScreen(screen, 'g', 0x4F);
    replayScreen(screen);
    EXPECT_EQ(sim::lineOutput(1), std::string(kReplayedCells, 'g'));
    EXPECT_EQ(sim::cellAttr(1, 1), 0x02);
    EXPECT_EQ(sim::cellAttr(78, 23), 0x02);
}

TEST_F(SysopKeysTest, ControlBytesInCellsAreReplayedAsBytes) {
    callerOnLine();
    session.graphicsMode = false;
    uint8_t screen[4000];
    fillScreen(screen, ' ', 0x07);
    setCell(screen, 1, 1, 'a', 0x07);
    setCell(screen, 2, 1, '\r', 0x07);  // the console goes back to column 1
    setCell(screen, 3, 1, 'b', 0x07);
    setCell(screen, 5, 1, '\f', 0x07);  // and clears the window
    setCell(screen, 6, 1, 'c', 0x07);
    replayScreen(screen);
    std::string line = sim::takeLineOutput(1);
    EXPECT_EQ(line.substr(0, 6), "a\rb \fc");
    EXPECT_EQ(sim::cellChar(1, 1), 'c');
    for (int r = 1; r <= 23; ++r) {
        for (int c = 1; c <= 80; ++c) {
            ASSERT_NE(sim::cellChar(c, r), '\r');
            ASSERT_NE(sim::cellChar(c, r), '\f');
        }
    }
}

// ---------------------------------------------------------------- shell

struct ShellRun {
    int runs = 0;
    std::string program;
    std::string commandLine;
    std::string firstRow;
    uint8_t attribute = 0;
    std::string wanderTo = "/";
    std::string removeOnExit;
};
ShellRun shellRun;

// The command interpreter: it shows its own output, wanders to another directory, and may
// remove the one the door was in.
int fakeShell(const Text& program, const Text& commandLine) {
    ++shellRun.runs;
    shellRun.program = program.str();
    shellRun.commandLine = commandLine.str();
    shellRun.firstRow = DoorTest::row(1);
    shellRun.attribute = platform::conTextAttr();
    std::memset(platform::videoMemory(videoSegment), 'Z', platform::kVideoBytes);
    if (chdir(shellRun.wanderTo.c_str()) != 0) return 0;
    if (!shellRun.removeOnExit.empty()) std::filesystem::remove(shellRun.removeOnExit);
    return 0;
}

class ShellTest : public SysopKeysTest {
protected:
    void SetUp() override {
        SysopKeysTest::SetUp();
        shellRun = {};
        sim::setExecHook(&fakeShell);
        callerOnLine();
        doorGotoXY(5, 3);
        doorSetColor(12, 1);
        doorWrite("Before");
        doorSetColor(10, 8);
        doorGotoXY(30, 7);
        sim::takeLineOutput(1);
        for (int r = 1; r <= 25; ++r) before_[r] = sim::screenRow(r);
    }

    // Rows 1 to 23 as before the shell, but for the last two cells of row 23.
    void expectScreenBack() {
        for (int r = 1; r <= 22; ++r) EXPECT_EQ(sim::screenRow(r), before_[r]) << "row " << r;
        EXPECT_EQ(sim::screenRow(23).substr(0, 78), before_[23].substr(0, 78));
        EXPECT_EQ(sim::cellAttr(5, 3), 0x1C);
        EXPECT_EQ(sim::screenRow(24), before_[24]) << "the status bar is back";
    }

    std::string before_[26];
};

TEST_F(ShellTest, ShellRunsComspecAndPutsScreenColourCursorAndDirectoryBack) {
    sim::setEnv("COMSPEC", "C:\\COMMAND.COM");
    sim::pushExtended(kAltD);
    EXPECT_EQ(readSysopKey(), 0);

    EXPECT_EQ(shellRun.runs, 1);
    EXPECT_EQ(shellRun.program, "C:\\COMMAND.COM");
    EXPECT_EQ(shellRun.commandLine, "");
    EXPECT_EQ(shellRun.firstRow, "Type EXIT to return to the door.....");
    EXPECT_EQ(shellRun.attribute, 0x07);

    EXPECT_EQ(std::filesystem::current_path(), scratchDir_);
    expectScreenBack();
    EXPECT_EQ(platform::conWhereX(), 30);
    EXPECT_EQ(platform::conWhereY(), 7);
    EXPECT_EQ(platform::conTextAttr(), 0x8A);

    std::string line = sim::lineOutput(1);
    EXPECT_EQ(line.find("Type EXIT"), std::string::npos) << "the console's line is not sent";
    size_t dropped = line.find(seq(0x0E) + seq(0x07) + "\r\n" + seq(0x0E) + "Your sysop has dropped to DOS.....");
    ASSERT_NE(dropped, std::string::npos) << line;
    EXPECT_NE(line.find("\x1b[2J", dropped), std::string::npos) << "the caller's screen is cleared";
    EXPECT_NE(line.find("Before"), std::string::npos) << "and replayed";
    std::string tail = seq(0x8A) + " \b\x1b[7;30H";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST_F(ShellTest, WithoutComspecNothingRunsAndTheScreenComesBack) {
    sim::pushExtended(kAltD);
    EXPECT_EQ(readSysopKey(), 0);
    EXPECT_EQ(shellRun.runs, 0);
    expectScreenBack();
    EXPECT_NE(sim::lineOutput(1).find("Your sysop has dropped to DOS....."), std::string::npos);
}

TEST_F(ShellTest, DirectoryThatCannotBeMadeCurrentAgainEndsTheProgram) {
    std::filesystem::create_directory("gone");
    ASSERT_EQ(platform::dosChangeDir("gone"), 0);
    shellRun.wanderTo = scratchDir_.string();
    shellRun.removeOnExit = (scratchDir_ / "gone").string();
    sim::setEnv("COMSPEC", "C:\\COMMAND.COM");
    sim::pushExtended(kAltD);
    EXPECT_EQ(runToEnd([] { readSysopKey(); }), platform::dosError::kPathNotFound);
}

}  // namespace
}  // namespace door
