// The caller's name from the drop file is text wherever the door stores or shows it: control
// bytes and whole escape sequences are left out (colour settings too), code page 437 letters
// stay. A table of hostile names, each posted on top of an older wall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/date_time.h"
#include "app/message_entry.h"
#include "app_test.h"
#include "door/program/startup.h"
#include "door/setup/session.h"
#include "platform/sim.h"

namespace {

namespace sim = platform::sim;
using app_test::AppTest;
using app_test::ansiBlock;
using app_test::plainBlock;

using CallerNameTest = AppTest;

std::string doorSys(const std::string& name) {
    std::vector<std::string> lines(38, "0");
    lines[0] = "COM1:";
    lines[1] = "2400";
    lines[9] = name;
    lines[18] = "45";
    lines[19] = "GR";
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// PCBOARD.SYS and USERS of a caller on COM 1 with ANSI; the name field is 25 bytes, blank-padded.
void writePcboard(const std::string& name) {
    std::string board(128, ' ');
    board.replace(10, 1, "1");
    board.replace(11, 1, "Y");
    board.replace(18, 5, " 2400");
    board[23] = 1;
    board[24] = 0;
    board.replace(84, name.size(), name);
    board[109] = 45;
    board[110] = 0;
    board[111] = 1;
    board.replace(125, 1, "1");
    DoorTest::writeFile("PCBOARD.SYS", board);
    DoorTest::writeFile("USERS", std::string(400, ' '));
}

TEST_F(CallerNameTest, NamesAreTextInEveryFileAndOnScreen) {
    struct Case {
        const char* what;
        bool pcboard;
        std::string dropName;
        std::string name;  // as stored and shown
    };
    const Case cases[] = {
        {"queries and screen control", false, "Jane\x1b[6n Do\x1b[2Je\x1b[?1049h", "Jane Doe"},
        {"a title string", false, "\x1b]0;owned\x07Jane\x1b]2;x\x1b\\ Doe", "Jane Doe"},
        {"colour is not kept", false, "\x1b[1;31mRed\x1b[0m Baron", "Red Baron"},
        {"control bytes", false, "A\x01" "n\x7fn\tB", "AnnB"},
        {"CP437 letters stay", false, "Jos\x82 M\x81ller \x9A\xA4", "Jos\x82 M\x81ller \x9A\xA4"},
        {"a Ctrl-Z", true, "ANN\x1a" "ZED", "ANNZED"},
        {"a CR", true, "ANN\rSMITH", "ANNSMITH"},
    };
    const std::string oldAnsi = ansiBlock("Old", "older post", "", "");
    const std::string oldPlain = plainBlock("Old", "older post", "", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetMachine();
        app::resetAppState();
        writeFile("TAVORIN.Dat", oldAnsi);
        writeFile("TAVORIN.ASC", oldPlain);
        std::remove("TAVORIN.LOG");
        if (c.pcboard) {
            writeFile("door.cfg", "PCB\r\n.\r\n\r\n\r\n0\r\n");
            writePcboard(c.dropName);
        } else {
            writeFile("door.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
            writeFile("DOOR.SYS", doorSys(c.dropName));
        }
        sim::setCommandLine({"door.cfg", "LOG"});
        sim::attachCaller(1);
        sim::pushKeys("hi\r\r\rS");
        ASSERT_EQ(runToEnd([] {
                      door::doorStartUp();
                      app::enterMessage();
                  }),
                  -1);
        EXPECT_EQ(door::session.userName.str(), c.name);
        EXPECT_EQ(row(24).substr(0, c.name.size() + 1), " " + c.name) << "the status bar";
        EXPECT_EQ(row(3).substr(0, 18 + c.name.size()), " \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ From: " + c.name);
        const std::string padding = "\r\n\r\n\r\n\r\n\r\n\r\n";
        EXPECT_EQ(readFile("TAVORIN.Dat"), ansiBlock(c.name, "hi", "", "") + "\r\n" + oldAnsi + padding);
        EXPECT_EQ(readFile("TAVORIN.ASC"), plainBlock(c.name, "hi", "", "") + "\r\n" + oldPlain + padding);
        EXPECT_NE(readFile("TAVORIN.LOG").find(" " + c.name + " Wrote this:\r\nhi\r\n"), std::string::npos);
        const std::string clr = readFile("TAVORI.CLR");
        EXPECT_NE(clr.find(ansiBlock(c.name, "hi", "", "") + "\r\n" + oldAnsi), std::string::npos)
            << "the wall shows the older post below the new one";
    }
}

// A caller of a stand-alone telnet door names themselves, by the local log-on's rules, before the
// door begins; no name, or a hang-up, ends the call.
platform::Text nameInDoor;
std::string statusBarInDoor;
void noteName() {
    nameInDoor = door::session.userName;
    statusBarInDoor = DoorTest::row(24);
}

TEST_F(CallerNameTest, GuestNamesThemselves) {
    struct Case {
        const char* what;
        std::string typed;
        std::string name;  // empty: the call ends before the door
        bool ask = true;
    };
    const Case cases[] = {
        {"a name", "  Jane Guest \r", "Jane Guest"},
        {"text only", "Ja\x1b[1;31mne\x01 G\r", "Jane G"},
        {"at most 126", std::string(130, 'n') + "\r", std::string(126, 'n')},
        {"typed again", "Bob\x7f\x7f\x7fRoy\r", "Roy"},
        {"no name", "\r", ""},
        {"blanks only", "   \r", ""},
        {"a hang-up", "", ""},
        {"not asked", "", "Telnet Guest", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetMachine();
        nameInDoor.clear();
        writeFile("door.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
        writeFile("DOOR.SYS", doorSys("Telnet Guest"));
        sim::setCommandLine({"door.cfg"});
        if (c.ask) sim::setEnv("TAVORIN_ASK_NAME", "1");
        sim::attachCaller(1);
        if (c.typed.empty() && c.ask) {
            sim::detachCaller(1);
        } else {
            sim::callerSends(1, c.typed);
        }
        EXPECT_EQ(runToEnd([] { door::runOnMachine(&noteName); }), 0);
        EXPECT_EQ(nameInDoor.str(), c.name);
        if (c.ask && !c.typed.empty()) EXPECT_EQ(row(1).substr(0, 25), "\xFE Please enter your name:");
        if (c.ask && c.typed.empty()) EXPECT_EQ(row(22), "Loss of Carrier Detected!  Returning to BBS!");
        if (!c.name.empty()) {
            EXPECT_EQ(door::session.firstName.str(), c.name.substr(0, c.name.find(' ')));
            EXPECT_TRUE(statusBarInDoor.starts_with(" " + c.name.substr(0, 20))) << statusBarInDoor;
        }
    }
}

}  // namespace
