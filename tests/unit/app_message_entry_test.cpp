#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "app/date_time.h"
#include "app/message_entry.h"
#include "app_test.h"
#include "door/setup/session.h"
#include "platform/sim.h"

namespace {

using app_test::AppTest;
using app_test::ansiBlock;
using app_test::doubleRule;
using app_test::plainBlock;

using MessageEntryTest = AppTest;

std::string emptyLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "\r\n";
    return lines;
}

std::string logRecord(const std::string& name, const std::vector<std::string>& lines) {
    std::string record = doubleRule(79) + "\r\n";
    record += " On 07-04-95 At 14:03:27 " + name + " Wrote this:\r\n";
    for (const std::string& line : lines) record += line + "\r\n";
    return record + doubleRule(79) + "\r\n";
}

std::string plainOf(const std::string& line) {
    return door::filterText(platform::Text(std::string_view(line)), false).str();
}

// Ann's entry `keys` (up to the save question) saved with the log on: the rows show the lines as
// the plain file stores them, and both message files and the log hold `lines`.
void expectPosted(const std::string& keys, const std::string (&lines)[3]) {
    for (const char* name : {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORIN.LOG"}) std::filesystem::remove(name);
    platform::sim::setCommandLine({"door.cfg", "LOG"});
    door::session.userName = "Ann";
    platform::sim::pushKeys(keys + "S");
    ASSERT_EQ(AppTest::runToEnd([] { app::enterMessage(); }), -1);
    for (int i = 0; i < 3; ++i) {
        std::string shown = " " + plainOf(lines[i]);
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(AppTest::row(5 + i), shown) << "line " << i + 1;
    }
    EXPECT_EQ(AppTest::readFile("TAVORIN.Dat"), ansiBlock("Ann", lines[0], lines[1], lines[2]));
    EXPECT_EQ(AppTest::readFile("TAVORIN.ASC"), plainBlock("Ann", plainOf(lines[0]), plainOf(lines[1]), plainOf(lines[2])));
    std::vector<std::string> logged = {lines[0]};
    for (int i = 1; i < 3; ++i)
        if (!lines[i].empty()) logged.push_back(lines[i]);
    EXPECT_EQ(AppTest::readFile("TAVORIN.LOG"), logRecord("Ann", logged));
}

TEST_F(MessageEntryTest, EntryScreenLayout) {
    door::session.userName = "Ann Example";
    platform::sim::pushKeys("x\r\r\rA");
    ASSERT_EQ(runToEnd([] { app::enterMessage(); }), -1);

    EXPECT_EQ(row(1), " Start your 3 line TAVORIN message now.       \xFE Press \"ENTER\" after each line \xFE");
    EXPECT_EQ(platform::sim::cellAttr(2, 1), 0x0E);
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), " " + doubleRule(9) + "[ From: Ann Example ]" + doubleRule(48));
    EXPECT_EQ(row(3).size(), 79u);
    EXPECT_EQ(platform::sim::cellAttr(2, 3), 0x09);
    EXPECT_EQ(platform::sim::cellAttr(13, 3), 0x0A);   // "From: "
    EXPECT_EQ(platform::sim::cellAttr(19, 3), 0x0C);   // the name
    EXPECT_EQ(row(5), " x");
    EXPECT_EQ(platform::sim::cellAttr(2, 5), 0x0F);   // the echo is white
    EXPECT_EQ(row(9), " " + doubleRule(78));
    EXPECT_EQ(row(11), " [S]ave or [A]bort?");
    EXPECT_EQ(platform::sim::cellAttr(2, 11), 0x0B);
    EXPECT_EQ(platform::sim::cellAttr(3, 11), 0x0D);
    EXPECT_EQ(platform::sim::cellAttr(13, 11), 0x0D);
}

TEST_F(MessageEntryTest, MessageFilesAfterFirstSecondAndThirdPost) {
    ASSERT_EQ(post("Ann", "first one", "", "end"), -1);
    const std::string ansi1 = ansiBlock("Ann", "first one", "", "end");
    const std::string plain1 = plainBlock("Ann", "first one", "", "end");
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansi1);
    EXPECT_EQ(readFile("TAVORIN.ASC"), plain1);

    ASSERT_EQ(post("Bob", "", "second", ""), -1);
    const std::string ansi2 = ansiBlock("Bob", "", "second", "");
    const std::string plain2 = plainBlock("Bob", "", "second", "");
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansi2 + "\r\n" + ansi1 + emptyLines(6));
    EXPECT_EQ(readFile("TAVORIN.ASC"), plain2 + "\r\n" + plain1 + emptyLines(6));

    ASSERT_EQ(post("Cy", "third", "x", "y"), -1);
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansiBlock("Cy", "third", "x", "y") + "\r\n" + ansi2 + "\r\n" + ansi1);
    EXPECT_EQ(readFile("TAVORIN.ASC"), plainBlock("Cy", "third", "x", "y") + "\r\n" + plain2 + "\r\n" + plain1);

    // The oldest block goes at the next post.
    ASSERT_EQ(post("Di", "fourth", "", ""), -1);
    EXPECT_EQ(readFile("TAVORIN.ASC"),
              plainBlock("Di", "fourth", "", "") + "\r\n" + plainBlock("Cy", "third", "x", "y") + "\r\n" + plain2);
    EXPECT_FALSE(std::filesystem::exists("TAVORIN.Tmp"));
    EXPECT_FALSE(std::filesystem::exists("ASCII.Tmp"));
}

TEST_F(MessageEntryTest, OldLinesAreCarriedCutAt255AndPaddedTo11) {
    writeFile("TAVORIN.ASC", std::string(300, 'L') + "\r\nshort\r\n\x1a" "after the end\r\n");
    ASSERT_EQ(post("Ann", "a", "b", "c"), -1);
    EXPECT_EQ(readFile("TAVORIN.ASC"), plainBlock("Ann", "a", "b", "c") + "\r\n" + std::string(255, 'L') +
                                           "\r\nshort\r\n" + emptyLines(9));
}

// A Ctrl-Z inside a line of an older wall (a name stored before names were kept as text) is left
// out and the posts below it stay on the wall; only a Ctrl-Z that begins a line ends the text.
TEST_F(MessageEntryTest, CtrlZInsideALineDoesNotEndTheWall) {
    auto withoutCtrlZ = [](std::string text) {
        std::erase(text, '\x1a');
        return text;
    };
    const std::string oldAnsi = ansiBlock("ANN\x1a" "ZED", "a\x1a" "a", "", "");
    const std::string oldPlain = plainBlock("ANN\x1a" "ZED", "a\x1a" "a", "", "");
    const std::string olderAnsi = ansiBlock("Bob", "b", "b", "b");
    const std::string olderPlain = plainBlock("Bob", "b", "b", "b");
    writeFile("TAVORIN.Dat", oldAnsi + "\r\n" + olderAnsi + "\x1a" "junk\r\n");
    writeFile("TAVORIN.ASC", oldPlain + "\r\n" + olderPlain + "\x1a" "junk\r\n");
    ASSERT_EQ(post("Cy", "c", "", ""), -1);
    const std::string newAnsi = ansiBlock("Cy", "c", "", "");
    EXPECT_EQ(readFile("TAVORIN.Dat"), newAnsi + "\r\n" + withoutCtrlZ(oldAnsi) + "\r\n" + olderAnsi);
    EXPECT_EQ(readFile("TAVORIN.ASC"),
              plainBlock("Cy", "c", "", "") + "\r\n" + withoutCtrlZ(oldPlain) + "\r\n" + olderPlain);
    EXPECT_TRUE(readFile("TAVORI.CLR").ends_with(newAnsi + "\r\n" + withoutCtrlZ(oldAnsi)));
}

TEST_F(MessageEntryTest, NameFill) {
    struct Case {
        int nameLength;
        int fill;
    };
    for (Case c : {Case{3, 56}, Case{58, 1}, Case{59, 0}, Case{70, 0}}) {
        std::filesystem::remove("TAVORIN.ASC");
        std::filesystem::remove("TAVORIN.Dat");
        const std::string name(static_cast<size_t>(c.nameLength), 'n');
        ASSERT_EQ(post(name, "a", "b", "c"), -1);
        std::string plain = readFile("TAVORIN.ASC");
        EXPECT_EQ(plain.substr(0, plain.find("\r\n")), " " + doubleRule(9) + "[ From: " + name + " ]" + doubleRule(c.fill))
            << c.nameLength;
        std::string ansi = readFile("TAVORIN.Dat");
        EXPECT_EQ(ansi.substr(0, ansi.find("\r\n")),
                  "\x1b[0;1m " + doubleRule(9) + "[ \x1b[0;1;32mFrom: \x1b[0;1;31m" + name + " \x1b[0;1m]" +
                      doubleRule(c.fill) + "\x1b[0;1;36m")
            << c.nameLength;
        if (c.nameLength <= 59) {
            EXPECT_EQ(row(3), " " + doubleRule(9) + "[ From: " + name + " ]" + doubleRule(c.fill)) << c.nameLength;
        }
    }
}

TEST_F(MessageEntryTest, LongNameHeaderIsNotCut) {
    // A drop file may give a 255-byte name; the header line then exceeds a text's 255 bytes.
    const std::string name(255, 'N');
    ASSERT_EQ(post(name, "a", "b", "c"), -1);
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansiBlock(name, "a", "b", "c"));
    // The screen file takes the line's first 255 bytes.
    std::string screen = readFile("TAVORI.BBS");
    std::string header = (" " + doubleRule(9) + "[ From: " + name).substr(0, 255);
    EXPECT_NE(screen.find("\r\n" + header + "\r\n"), std::string::npos);
}

TEST_F(MessageEntryTest, AbortChangesNothing) {
    ASSERT_EQ(post("Ann", "a", "b", "c", 'a'), -1);
    EXPECT_TRUE(std::filesystem::is_empty(scratchDir_));

    ASSERT_EQ(post("Ann", "a", "b", "c"), -1);
    const std::string dat = readFile("TAVORIN.Dat");
    const std::string clr = readFile("TAVORI.CLR");
    platform::sim::pushKeys("xq");  // ignored at the question
    ASSERT_EQ(post("Bob", "d", "e", "f", 'A'), -1);
    EXPECT_EQ(readFile("TAVORIN.Dat"), dat);
    EXPECT_EQ(readFile("TAVORI.CLR"), clr);
}

TEST_F(MessageEntryTest, LineEditing) {
    struct Case {
        std::string keys;
        std::string line;
        std::string shown;  // row 5 of the local screen afterwards
    };
    const Case cases[] = {
        {"abc\b\r", "ab", " ab"},
        {"\b\bx\r", "x", " x"},       // nothing to erase: still column 2
        {"ab\b\bcd\r", "cd", " cd"},
        {"\r", "", ""},
        {"abc\x7f\x7f" "d\r", "ad", " ad"},  // DEL, which telnet callers send, edits too
        // What the line leaves out is neither echoed nor stored and takes no column.
        {"a\x1b" "b\tc\x01\r", "ac", " ac"},
        {"ab\x1b[D\x1b[Dc\x1bOD" "d\r", "abcd", " abcd"},  // cursor keys, both modes
        {"\x1b[6na\x1b]0;title\x07" "b\x1b[2J\r", "ab", " ab"},
        {"x\x1b[1;\r", "x", " x"},  // Enter ends the line inside a sequence
        // A colour setting is kept and echoed, takes no column, and backspace takes it back.
        {"a\x1b[1;31mb\r", "a\x1b[1;31mb", " ab"},
        {"a\x1b[31m\x7f" "b\r", "ab", " ab"},
        {"a\x1b[31mb\x7f\x7f\x7f" "c\r", "c", " c"},
        {"a\x1b[;1mb\r", "ab", " ab"},  // the sysop's screen would show "1m" where the caller's colours
        // Its bytes count towards the 78: one that does not fit is left out.
        {std::string(70, 'a') + "\x1b[1;31mZ", std::string(70, 'a') + "\x1b[1;31mZ", " " + std::string(70, 'a') + "Z"},
        {std::string(75, 'a') + "\x1b[1;31mZ\r", std::string(75, 'a') + "Z", " " + std::string(75, 'a') + "Z"},
    };
    for (const Case& c : cases) {
        platform::conClrScr();
        platform::sim::pushKeys(c.keys);
        platform::Text line;
        ASSERT_EQ(runToEnd([&line] { line = app::readMessageLine(5); }), -1);
        EXPECT_EQ(line.str(), c.line) << testing::PrintToString(c.keys);
        EXPECT_EQ(row(5), c.shown) << testing::PrintToString(c.keys);
    }
}

// The caller sees the colour typed; taking a setting back brings back the colour before it,
// and a character erased leaves a cell in the line's own colour.
TEST_F(MessageEntryTest, ColourSettingsOnTheScreen) {
    platform::conSetTextAttr(0x0F);
    platform::sim::pushKeys("a\x1b[1;31mb\x1b[44mc\x7f\x7f" "d\x7f\r");
    platform::Text line;
    ASSERT_EQ(runToEnd([&line] { line = app::readMessageLine(5); }), -1);
    EXPECT_EQ(line.str(), "a\x1b[1;31mb");
    EXPECT_EQ(row(5), " ab");
    EXPECT_EQ(platform::sim::cellAttr(2, 5), 0x0F);
    EXPECT_EQ(platform::sim::cellAttr(3, 5), 0x0C);
    EXPECT_EQ(platform::sim::cellAttr(4, 5), 0x0F) << "the erased cells are blank in the line's colour";
    EXPECT_EQ(platform::conTextAttr(), 0x0C) << "the colour in force after the settings kept";
}

TEST_F(MessageEntryTest, SeventyEighthCharacterEndsTheLine) {
    const std::string full(77, 'a');
    platform::sim::pushKeys(full + "Zb\r");
    platform::Text first;
    platform::Text second;
    ASSERT_EQ(runToEnd([&] {
                  first = app::readMessageLine(5);
                  second = app::readMessageLine(6);
              }),
              -1);
    EXPECT_EQ(first.str(), full + "Z");
    EXPECT_EQ(second.str(), "b");
    EXPECT_EQ(platform::sim::cellChar(79, 5), 'Z');
    EXPECT_EQ(platform::sim::cellChar(2, 6), 'b');
}

// Lines 1 and 2 wrap: the word that would run past column 79 moves whole to the next line,
// erased where it stood; what is stored, in both message files and the log, is what the rows
// show. Line 3 keeps ending at its 78th character.
TEST_F(MessageEntryTest, WordWrap) {
    struct Case {
        std::string keys;  // the whole entry, up to the save question
        std::string lines[3];
    };
    const std::string a77(77, 'a');
    std::vector<Case> cases;
    // The last word begins in each column from 70 to 79, and runs past the line's end.
    for (int column = 70; column <= 79; ++column) {
        const std::string kept = std::string(static_cast<size_t>(column - 3), 'a') + " ";
        const std::string word = "word" + std::string(static_cast<size_t>(79 - column), 'w');
        cases.push_back({kept + word + "s\r\r\r", {kept, word + "s", ""}});
    }
    const std::vector<Case> more = {
        {a77 + " x\r\r", {a77 + " ", "x", ""}},           // a blank in column 79
        {std::string(78, 'a') + "bc\r\r", {std::string(78, 'a'), "bc", ""}},  // one word of 78
        {std::string(78, 'a') + "\rb\r\r", {std::string(78, 'a'), "b", ""}},  // a full line waits for Enter
        {"one " + std::string(74, 'b') + " two\r\r", {"one " + std::string(74, 'b'), "two", ""}},  // a blank past it only ends it
        // Backspace takes the moved word back, never the line before.
        {"one " + std::string(75, 'b') + std::string(80, '\b') + "x\r\r", {"one ", "x", ""}},
        // Line 2 wraps into line 3, which ends at its 78th character.
        {"one\rtwo " + std::string(74, 'c') + "dd" + std::string(75, 'e'),
         {"one", "two ", std::string(74, 'c') + "dd" + "ee"}},
        {"\r\r" + std::string(70, 'f') + " ghijklmn", {"", "", std::string(70, 'f') + " ghijklm"}},
        // A colour setting typed in the word moves with it. Its bytes count towards the 78, so
        // this word runs out of room in column 73.
        {std::string(59, 'a') + " \x1b[1;33myellowyellow\r\r", {std::string(59, 'a') + " ", "\x1b[1;33myellowyellow", ""}},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    platform::sim::setDateTime(1995, 7, 4, 14, 3, 27);
    app::takeDateAndTime('-');
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        expectPosted(c.keys, c.lines);
    }
    // The last case: the word keeps its colour on line 2, and the cells it left on line 1 are
    // blank in the line's white.
    EXPECT_EQ(platform::sim::cellAttr(2, 6), 0x0E);
    for (int column = 62; column <= 72; ++column) EXPECT_EQ(platform::sim::cellAttr(column, 5), 0x0F) << column;
}

// Pipe codes set a colour at once on the screen, are stored in the ANSI message file and the
// log as the colour setting the door itself writes, and leave nothing in the plain file; a "|"
// not followed by a code stays as typed.
TEST_F(MessageEntryTest, PipeCodes) {
    const std::string red = "\x1b[0;1;31;40m";  // light red on black
    const std::string grey = "\x1b[0;37;40m";
    struct Case {
        std::string keys;  // the whole entry, up to the save question
        std::string lines[3];
        std::string attrs;  // the colour of row 5's cells from column 2, one per character shown
    };
    const std::string a77(77, 'a');
    const std::vector<Case> cases = {
        {"|12red |07grey\r\r\r", {red + "red " + grey + "grey", "", ""}, "\x0C\x0C\x0C\x0C\x07\x07\x07\x07"},
        {"a||12b\r\r\r", {"a|12b", "", ""}, "\x0F\x0F\x0F\x0F\x0F"},
        {"|9x|24|1\r\r\r", {"|9x|24|1", "", ""}, ""},
        {"|1|2|17x\r\r\r", {"|1|2\x1b[0;1;37;44mx", "", ""}, "\x0F\x0F\x0F\x0F\x1F"},
        // Backspace takes a code back as it does a character; one begun stays as typed.
        {"|12a\b\bb|1\b3\r\r\r", {"b|3", "", ""}, "\x0F\x0F\x0F"},
        // At the end of a line that wraps the code goes on whole, with its word or alone.
        {a77 + "|12b\r\r\r", {a77, red + "b", ""}, ""},
        {std::string(70, 'a') + " xy|12b\r\r\r", {std::string(70, 'a') + " ", "xy" + red + "b", ""}, ""},
        {std::string(70, 'a') + "|12b\r\r\r", {std::string(70, 'a'), red + "b", ""}, ""},  // past the 78 bytes
        // Line 3 ends at its 78th byte, even in the middle of a code.
        {"\r\r" + std::string(76, 'a') + "|12b", {"", "", std::string(76, 'a') + "|1"}, ""},
    };
    platform::sim::setDateTime(1995, 7, 4, 14, 3, 27);
    app::takeDateAndTime('-');
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        expectPosted(c.keys, c.lines);
        for (size_t i = 0; i < c.attrs.size(); ++i)
            EXPECT_EQ(platform::sim::cellAttr(static_cast<int>(2 + i), 5), c.attrs[i]) << "column " << 2 + i;
    }

    // Turned off, a pipe code is text like any other.
    platform::sim::setEnv("TAVORIN_PIPE_CODES", "off");
    ASSERT_EQ(post("Ann", "|12red ||", "", ""), -1);
    EXPECT_NE(readFile("TAVORIN.Dat").find("\r\n |12red ||\r\n"), std::string::npos);
    EXPECT_EQ(platform::sim::cellAttr(2, 5), 0x0F);
}

TEST_F(MessageEntryTest, PostLog) {
    platform::sim::setDateTime(1995, 7, 4, 14, 3, 27);
    app::takeDateAndTime('-');
    platform::sim::advanceMs(10 * 60 * 1000);  // the log keeps the time the door started

    platform::sim::setCommandLine({"door.cfg", "LOG"});
    ASSERT_EQ(post("Ann", "", "", ""), -1);
    std::string expected = logRecord("Ann", {""});
    EXPECT_EQ(readFile("TAVORIN.LOG"), expected);

    ASSERT_EQ(post("Bob", "one", "", "three"), -1);
    expected += logRecord("Bob", {"one", "three"});
    EXPECT_EQ(readFile("TAVORIN.LOG"), expected);

    ASSERT_EQ(post("Cy", "", "two", ""), -1);
    expected += logRecord("Cy", {"", "two"});
    EXPECT_EQ(readFile("TAVORIN.LOG"), expected);

    for (const char* argument : {"log", "Log", "/L", "5"}) {
        platform::sim::setCommandLine({"door.cfg", argument});
        ASSERT_EQ(post("Di", "x", "y", "z"), -1);
        EXPECT_EQ(readFile("TAVORIN.LOG"), expected) << argument;
    }
    platform::sim::setCommandLine({"door.cfg"});
    ASSERT_EQ(post("Di", "x", "y", "z"), -1);
    EXPECT_EQ(readFile("TAVORIN.LOG"), expected);
}

TEST_F(MessageEntryTest, LogCtrlZInItsLast128BytesEndsTheText) {
    platform::sim::setDateTime(1995, 7, 4, 14, 3, 27);
    app::takeDateAndTime('-');
    platform::sim::setCommandLine({"door.cfg", "LOG"});

    writeFile("TAVORIN.LOG", "old\r\n\x1a" + std::string(50, 'j'));
    ASSERT_EQ(post("Ann", "a", "", ""), -1);
    EXPECT_EQ(readFile("TAVORIN.LOG"), "old\r\n" + logRecord("Ann", {"a"}));

    // A Ctrl-Z further back is text like any other byte.
    const std::string early = "\x1a" + std::string(200, 'k');
    writeFile("TAVORIN.LOG", early);
    ASSERT_EQ(post("Ann", "a", "", ""), -1);
    EXPECT_EQ(readFile("TAVORIN.LOG"), early + logRecord("Ann", {"a"}));
}

TEST_F(MessageEntryTest, EscapeFilter) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},  // colour stays as typed
        {"\x1b[mx", "\x1b[mx"},
        {"a\x1b[2Jb", "ab"},             // screen clear
        {"a\x1b[6nb", "ab"},             // cursor position request
        {"a\x1b[10;1Hb", "ab"},          // cursor move over the other messages
        {"a\x1b[0\"pb", "ab"},           // intermediate byte before the final
        {"a\x1b[?25hb", "ab"},
        {"a\x1b[1;31\x1b[5mb", "a\x1b[5mb"},  // cut short by ESC, which starts anew
        {"a\x1b[12\x07" "3mb", "a3mb"},  // cut short by a control byte, taken on its own
        {"a\x1b]0;title\x07" "b", "ab"},  // a string goes whole: OSC to BEL or ESC "\\" ...
        {"a\x1b]2;title\x1b\\b", "ab"},
        {"a\x1bP+q544e\x1b\\b", "ab"},  // ... DCS ...
        {"a\x1b]0;ti\rtle", "atle"},  // ... or to a control byte, which is taken on its own
        {"a\x1b]0;ti\x1b[1mb", "a\x1b[1mb"},  // an ESC ends the string and begins a sequence
        {"a\x1bOAb", "ab"},  // a cursor key in application mode
        {"a\x1b(Bb\x1b#8", "ab"},  // ESC, intermediates and a final byte
        {"a\x1b" "cb", "ab"},            // terminal reset
        {"a\x1b\x1b" "b", "ab"},
        {"ab\x1b", "ab"},                // lone ESC at the end
        {"ab\x1b[12", "ab"},             // unfinished sequence at the end
        {"a\x01\x07\x09\x7f" "b", "ab"},  // control bytes and DEL
        {"\xDB\xB0\x80\xFF", "\xDB\xB0\x80\xFF"},  // code page 437 glyphs stay
        {"a\x1b\x82" "b", "a\x82" "b"},  // even right after an ESC
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::cleanMessageLine(c.typed).str(), c.saved) << testing::PrintToString(std::string(c.typed));
    }

    const std::string params32 = "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;11";  // 32 bytes
    ASSERT_EQ(params32.size(), 32u);
    EXPECT_EQ(app::cleanMessageLine(("\x1b[" + params32 + "mx").c_str()).str(), "\x1b[" + params32 + "mx");
    EXPECT_EQ(app::cleanMessageLine(("\x1b[" + params32 + "1mx").c_str()).str(), "x");
}

// The ANSI message file, its screen and the log keep a colour setting; the plain file and its
// screen are for callers without ANSI and hold no escape sequence, not even from an older wall.
TEST_F(MessageEntryTest, TypedEscapeSequencesAreFilteredInEveryFile) {
    platform::sim::setDateTime(1995, 7, 4, 14, 3, 27);
    app::takeDateAndTime('-');
    platform::sim::setCommandLine({"door.cfg", "LOG"});
    const std::string oldAnsi = ansiBlock("Old", "\x1b[1;31mred\x1b[0m", "", "");
    writeFile("TAVORIN.Dat", oldAnsi);
    writeFile("TAVORIN.ASC", plainBlock("Old", "\x1b[1;31mred\x1b[0m", "", ""));
    ASSERT_EQ(post("Ann", "\x1b[1;33mhi\x1b[2J", "\x1b[6n", "x\x1b[5;1Hy"), -1);
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansiBlock("Ann", "\x1b[1;33mhi", "", "xy") + "\r\n" + oldAnsi + emptyLines(6));
    EXPECT_EQ(readFile("TAVORIN.ASC"),
              plainBlock("Ann", "hi", "", "xy") + "\r\n" + plainBlock("Old", "red", "", "") + emptyLines(6));
    EXPECT_EQ(readFile("TAVORIN.LOG"), logRecord("Ann", {"\x1b[1;33mhi", "xy"}));
    EXPECT_NE(readFile("TAVORI.CLR").find("\r\n \x1b[1;33mhi\r\n"), std::string::npos);
    EXPECT_EQ(readFile("TAVORI.BBS").find('\x1b'), std::string::npos);
    EXPECT_NE(readFile("TAVORI.BBS").find("\r\n hi\r\n"), std::string::npos);
}

// Every file of the wall as it stands, by name.
std::vector<std::pair<std::string, std::string>> wallFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS"}) {
        files.emplace_back(name, app_test::fileBytes(name));
    }
    return files;
}

TEST_F(MessageEntryTest, FullDiskLeavesEachFileWhollyOldOrNew) {
    platform::sim::setCommandLine({"door.cfg", "LOG"});
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    const auto before = wallFiles();
    // A log whose text ends at a Ctrl-Z: a record taken back must bring the bytes after it back.
    writeFile("TAVORIN.LOG", readFile("TAVORIN.LOG") + "\x1a" + std::string(50, 'j'));
    const std::string logBefore = readFile("TAVORIN.LOG");

    // The same post once with room for everything, to know the new content.
    ASSERT_EQ(post("Bob", "new", "post", "here"), -1);
    const auto after = wallFiles();
    const std::string logAfter = readFile("TAVORIN.LOG");

    int failures = 0;
    for (int64_t budget = 0; budget < 8000; budget += 61) {
        // A failed save ends the program, which lets go of the lock only on a fresh machine.
        platform::sim::reset();
        door::resetDoorState();
        platform::sim::setCommandLine({"door.cfg", "LOG"});
        for (const auto& [name, bytes] : before) writeFile(name, bytes);
        writeFile("TAVORIN.LOG", logBefore);
        platform::sim::failWritesAfter(budget);
        int code = post("Bob", "new", "post", "here");
        platform::sim::failWritesAfter(-1);
        if (code == -1) break;  // enough room at last
        ++failures;
        ASSERT_EQ(code, 101) << budget;
        const auto now = wallFiles();
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_TRUE(now[i].second == before[i].second || now[i].second == after[i].second)
                << now[i].first << " at a budget of " << budget;
        }
        // The ANSI message file is replaced first, so the plain one is new only when it is.
        if (now[1].second == after[1].second) {
            EXPECT_EQ(now[0].second, after[0].second) << budget;
        }
        const std::string log = readFile("TAVORIN.LOG");
        EXPECT_TRUE(log == logBefore || log == logAfter) << "a part of a log record at a budget of " << budget;
        for (const char* temp : {"TAVORIN.Tmp", "ASCII.Tmp", "TAVORCLR.Tmp", "TAVORBBS.Tmp"}) {
            EXPECT_FALSE(std::filesystem::exists(temp)) << temp << " at a budget of " << budget;
        }
    }
    EXPECT_GT(failures, 10);
    EXPECT_EQ(wallFiles(), after);
}

TEST_F(MessageEntryTest, StaleTemporaryFilesDoNotBlockTheSave) {
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    const std::string ansi1 = readFile("TAVORIN.Dat");
    for (const char* temp : {"TAVORIN.Tmp", "ASCII.Tmp", "TAVORCLR.Tmp", "TAVORBBS.Tmp"}) {
        writeFile(temp, std::string(5000, 'g'));
    }
    ASSERT_EQ(post("Bob", "a", "b", "c"), -1);
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansiBlock("Bob", "a", "b", "c") + "\r\n" + ansi1 + emptyLines(6));
    for (const char* temp : {"TAVORIN.Tmp", "ASCII.Tmp", "TAVORCLR.Tmp", "TAVORBBS.Tmp"}) {
        EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
    }
}

TEST_F(MessageEntryTest, TemporaryInTheWayIsPassedBy) {
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    const auto before = wallFiles();
    std::filesystem::create_directory("ASCII.Tmp");  // can be neither truncated nor deleted
    ASSERT_EQ(post("Bob", "a", "b", "c"), -1);
    EXPECT_EQ(readFile("TAVORIN.Dat"), ansiBlock("Bob", "a", "b", "c") + "\r\n" + before[0].second + emptyLines(6));
    EXPECT_EQ(readFile("TAVORIN.ASC"), plainBlock("Bob", "a", "b", "c") + "\r\n" + before[1].second + emptyLines(6));
    EXPECT_TRUE(std::filesystem::is_directory("ASCII.Tmp"));
    EXPECT_FALSE(std::filesystem::exists("ASCII.T01"));
}

// This process plays another node in the middle of its save: it holds the lock, and posts Ann
// as it lets go. The waiting save then builds on Ann's wall.
TEST_F(MessageEntryTest, SaveWaitsForAnotherNodeAndBuildsOnItsWall) {
    startDoorClock();
    door::session.minutesLeft = 60;  // a wait for the lock watches the time limit
    platform::sim::holdLockElsewhere(200, [] {
        writeFile("TAVORIN.Dat", ansiBlock("Ann", "a", "a", "a"));
        writeFile("TAVORIN.ASC", plainBlock("Ann", "a", "a", "a"));
    });
    EXPECT_EQ(post("Bob", "b", "b", "b"), -1);
    EXPECT_GE(platform::sim::fileCalls(platform::sim::FileCall::Lock), 201);
    EXPECT_EQ(readFile("TAVORIN.ASC"),
              plainBlock("Bob", "b", "b", "b") + "\r\n" + plainBlock("Ann", "a", "a", "a") + emptyLines(6));
    EXPECT_EQ(readFile("TAVORIN.Dat"),
              ansiBlock("Bob", "b", "b", "b") + "\r\n" + ansiBlock("Ann", "a", "a", "a") + emptyLines(6));
}

}  // namespace
