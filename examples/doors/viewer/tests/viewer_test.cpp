// The viewer door on the simulated machine, started as a BBS starts it: a configuration file,
// a DOOR.SYS drop file and the picture in a scratch directory, a caller on COM1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/sim.h"
#include "viewer.h"

namespace {

namespace sim = platform::sim;

const std::string kPagePrompt = "<S>top, <N>onstop, <ENTER> to continue";
const std::string kMorePrompt = "-- More: <ENTER> goes on, <S> stops --";
const std::string kAnyKey = "Press any key to return to the BBS...";
const std::string kQuery = "\x1b[6n";

// `count` lines "line 1" ... in red, as ANSI art colours them.
std::string redLines(int count) {
    std::string art;
    for (int i = 1; i <= count; ++i) art += "\x1b[1;31mline " + std::to_string(i) + "\r\n";
    return art;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldDir_ = std::filesystem::current_path();
        char dirTemplate[] = "/tmp/tavorin-viewer-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        scratchDir_ = dirTemplate;
        std::filesystem::current_path(scratchDir_);
        sim::reset();
        door::resetDoorState();
    }

    void TearDown() override {
        std::filesystem::current_path(oldDir_);
        std::filesystem::remove_all(scratchDir_);
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }

    // The BBS's side: the door's configuration, a DOOR.SYS for a caller on COM1 at 38400 bps
    // whose record says ANSI ("GR") or not ("NG") and a screen of 25 rows (24 lines a page),
    // the command line, the caller on the line.
    static void bbsStartsViewer(const std::string& graphics, const std::string& picture = "ART.ANS") {
        writeFile("viewer.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
        const std::vector<std::string> doorSys = {
            "COM1:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "ANN CALLER", "SPRINGFIELD",
            "555-0100", "555-0101", "", "100", "12", "01/01/24", "3600", "60", graphics, "25", "N",
            "1", "1", "12/31/99", "1", "Z", "0", "0", "0", "9999", "01/01/70", "", "", "SYSOP",
            "ANNIE", "00:00", "Y", "N", "Y", "7", "0"};
        std::string text;
        for (const std::string& line : doorSys) text += line + "\r\n";
        writeFile("DOOR.SYS", text);
        sim::setCommandLine({"viewer.cfg", "-", picture});
        sim::attachCaller(1);
    }

    // What the caller types, `ms` milliseconds of virtual time after the door starts.
    static void callerTypes(int64_t ms, const std::string& keys) {
        sim::callerSendsAt(1, sim::nowMs() + ms, keys);
    }

    // Runs the door from its start-up to its end; the exit code.
    static int runViewer() {
        try {
            door::runOnMachine(viewer::viewerDoor);
        } catch (const platform::ProgramEnd& end) {
            return end.code;
        }
        return -1;
    }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    std::filesystem::path oldDir_;
    std::filesystem::path scratchDir_;
};

// ---------------------------------------------------------------- paging, ANSI callers

TEST_F(ViewerTest, AnsiCallerGetsThePicturePageByPage) {
    struct Case {
        const char* keys;  // at the page prompt, then at the last prompt
        bool secondPage;
    };
    for (Case c : {Case{"\rx", true}, Case{"sx", false}, Case{"nx", true}}) {
        SCOPED_TRACE(c.keys);
        sim::reset();
        door::resetDoorState();
        bbsStartsViewer("GR");
        writeFile("ART.ANS", redLines(30));
        callerTypes(2000, c.keys);
        EXPECT_EQ(runViewer(), 0);

        const std::string sent = sim::lineOutput(1);
        EXPECT_EQ(sent.find(kQuery), std::string::npos) << "the drop file said ANSI: no question";
        // Every line end goes out in grey, the line's colour put back after it.
        EXPECT_NE(sent.find("\x1b[1;31mline 24\x1b[0;37;40m\r\n"), std::string::npos);
        EXPECT_EQ(count(sent, kPagePrompt), 1);
        EXPECT_LT(sent.find("line 24"), sent.find(kPagePrompt));
        EXPECT_EQ(sent.find("line 25") != std::string::npos, c.secondPage);
        EXPECT_EQ(sent.find("line 30") != std::string::npos, c.secondPage);
        EXPECT_NE(sent.find(kAnyKey), std::string::npos);
    }
}

// ---------------------------------------------------------------- the terminal is asked

TEST_F(ViewerTest, WithoutAnsiInTheDropFileTheTerminalIsAsked) {
    struct Case {
        const char* answer;  // the terminal's reply to the question, "" for none
        bool ansi;
    };
    for (Case c : {Case{"\x1b[12;40R", true}, Case{"", false}}) {
        SCOPED_TRACE(c.ansi);
        sim::reset();
        door::resetDoorState();
        bbsStartsViewer("NG");
        writeFile("ART.ANS", redLines(3));
        writeFile("ART.ASC", "plain line\r\n");
        if (*c.answer != 0) callerTypes(500, c.answer);
        callerTypes(6000, "x");
        EXPECT_EQ(runViewer(), 0);

        const std::string sent = sim::lineOutput(1);
        ASSERT_NE(sent.find(kQuery), std::string::npos);
        const std::string shown = sent.substr(sent.find(kQuery));
        EXPECT_EQ(shown.find("\x1b[1;31mline 3") != std::string::npos, c.ansi);
        EXPECT_EQ(shown.find("plain line\r\n") != std::string::npos, !c.ansi);
        EXPECT_NE(shown.find(kAnyKey), std::string::npos);
    }
}

// ---------------------------------------------------------------- plain callers

TEST_F(ViewerTest, PlainCallerWithoutATwinGetsThePicturesText) {
    bbsStartsViewer("NG");
    std::string art = "\x1b[2J\x1b[0;1;34mBLUE\x1b[3C\x1b[31mRED\x1b[C!\r\n";
    for (int i = 2; i <= 23; ++i) art += "\x1b[0mrow " + std::to_string(i) + "\n";
    art += "\x1b[1;3";  // a sequence cut by the end of a line goes on on the next
    art += "3mlast\r\n\x1a" "SAUCE00 the description after the Ctrl-Z";
    writeFile("ART.ANS", art);
    callerTypes(5000, "\rx");
    EXPECT_EQ(runViewer(), 0);

    const std::string sent = sim::lineOutput(1);
    const std::string shown = sent.substr(sent.find(kQuery) + kQuery.size());
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "a plain caller gets no escape sequence";
    EXPECT_NE(shown.find("BLUE   RED !\r\nrow 2\r\n"), std::string::npos);
    EXPECT_LT(shown.find("row 22\r\n"), shown.find(kMorePrompt));
    EXPECT_LT(shown.find(kMorePrompt), shown.find("row 23\r\n"));
    EXPECT_NE(shown.find("row 23\r\nlast\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("SAUCE"), std::string::npos);
}

TEST_F(ViewerTest, PlainTextOfEscapeSequences) {
    struct Case {
        std::vector<std::string> pieces;  // taken one after the other
        std::string plain;
    };
    const Case cases[] = {
        {{"\x1b[0;1;33mgold"}, "gold"},
        {{"a\x1b[5Cb"}, "a     b"},
        {{"a\x1b[Cb", "\x1b[0C"}, "a b "},
        {{"a\x1b[", "12", "Cb"}, "a            b"},
        {{"\x1b[999C|"}, std::string(80, ' ') + "|"},
        {{"\x1b[2A\x1b[10;20H\x1b[K\x1b[?7hx"}, "x"},
        {{"\x1b" "7y\x1b", "8z"}, "yz"},
        {{"\xDB\xB2\xB1\xB0"}, "\xDB\xB2\xB1\xB0"},
    };
    for (const Case& c : cases) {
        viewer::PlainText filter;
        platform::Text line;
        for (const std::string& piece : c.pieces)
            for (char byte : piece) filter.take(static_cast<uint8_t>(byte), line);
        EXPECT_EQ(line.str(), c.plain) << c.pieces[0];
    }
}

TEST_F(ViewerTest, PlainTwinNames) {
    struct Case {
        const char* picture;
        const char* twin;
    };
    for (Case c : {Case{"ART.ANS", "ART.ASC"}, Case{"C:\\ART\\LOGO", "C:\\ART\\LOGO.ASC"},
                   Case{"C:\\ART.D\\LOGO", "C:\\ART.D\\LOGO.ASC"}, Case{"art/x.y.ans", "art/x.y.ASC"}}) {
        EXPECT_EQ(viewer::plainTwinOf(c.picture).str(), c.twin) << c.picture;
    }
}

TEST_F(ViewerTest, NoPictureIsToldAndTheDoorEnds) {
    for (const char* picture : {"GONE.ANS", ""}) {
        SCOPED_TRACE(picture);
        sim::reset();
        door::resetDoorState();
        bbsStartsViewer("GR", picture);
        callerTypes(2000, "x");
        EXPECT_EQ(runViewer(), 0);
        EXPECT_NE(sim::lineOutput(1).find("Sorry, there is no picture to show here."), std::string::npos);
    }
}

// ---------------------------------------------------------------- SAUCE

// A SAUCE record of character art: title, author, width, the iCE flag, comment lines.
std::string sauceRecord(const std::string& title, const std::string& author, int width, bool ice, int comments) {
    std::string record = "SAUCE00";
    const auto field = [&](const std::string& text, size_t bytes) {
        std::string f = text.substr(0, bytes);
        record += f + std::string(bytes - f.size(), ' ');
    };
    field(title, 35);
    field(author, 20);
    field("GROUP", 20);
    field("20270103", 8);
    record += std::string(4, '\0');                              // the file's size, not read
    record += '\x01';                                            // character data
    record += '\x01';                                            // ANSI
    record += static_cast<char>(width & 0xFF);
    record += static_cast<char>(width >> 8);
    record += std::string(6, '\0');                              // lines, TInfo3, TInfo4
    record += static_cast<char>(comments);
    record += static_cast<char>(ice ? 1 : 0);
    record += std::string(22, '\0');
    return record;
}

std::string commentBlock(int lines) {
    std::string block = "COMNT";
    for (int i = 0; i < lines; ++i) {
        const std::string line = "comment line " + std::to_string(i);
        block += line + std::string(64 - line.size(), ' ');
    }
    return block;
}

TEST_F(ViewerTest, SauceRecordsAreReadAndCutOff) {
    const std::string art = "\x1b[1;31mART\r\n";
    struct Case {
        const char* name;
        std::string file;
        bool present;
        int32_t textBytes;
        const char* title;
        int width;
        bool ice;
    };
    const int32_t artBytes = static_cast<int32_t>(art.size());
    const Case cases[] = {
        {"none", art, false, -1, "", 0, false},
        {"record after Ctrl-Z", art + "\x1a" + sauceRecord("Dragon", "Ann", 80, false, 0), true, artBytes, "Dragon", 80, false},
        {"no Ctrl-Z", art + sauceRecord("Dragon", "Ann", 80, true, 0), true, artBytes, "Dragon", 80, true},
        {"two comment lines", art + "\x1a" + commentBlock(2) + sauceRecord("Dragon", "Ann", 160, false, 2), true, artBytes, "Dragon", 160, false},
        // A count of comments with no COMNT where it points: only the record is cut.
        {"comments not there", art + "\x1a" + sauceRecord("Dragon", "Ann", 80, false, 3), true, artBytes, "Dragon", 80, false},
        {"title with control bytes", art + "\x1a" + sauceRecord("Dra\x1b[2Jgon", "Ann", 80, false, 0), true, artBytes, "Dra[2Jgon", 80, false},
        {"shorter than a record", "SAUCE00", false, -1, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("ART.ANS", c.file);
        const viewer::Sauce sauce = viewer::readSauce("ART.ANS");
        EXPECT_EQ(sauce.present, c.present);
        EXPECT_EQ(sauce.textBytes, c.textBytes);
        EXPECT_EQ(sauce.title.str(), c.title);
        if (c.present) {
            EXPECT_EQ(sauce.author.str(), "Ann");
        }
        EXPECT_EQ(sauce.width, c.width);
        EXPECT_EQ(sauce.iceColours, c.ice);
    }
}

// The picture as its artist drew it: the record and its comments never shown (even without
// the Ctrl-Z before them), a line as wide as the picture not wrapped twice, title and author on
// the status bar, iCE colours asked of the caller's terminal and given back after.
TEST_F(ViewerTest, ThePictureIsShownAsItsSauceSays) {
    const std::string full(80, '\xDB');
    const std::string art = "\x1b[1;31m" + full + "\r\nsecond row\r\n";
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI" : "plain");
        sim::reset();
        door::resetDoorState();
        bbsStartsViewer(ansi ? "GR" : "NG");
        writeFile("ART.ANS", art + commentBlock(1) + sauceRecord("Dragon", "Ann Artist", 80, true, 1));
        if (!ansi) callerTypes(500, "");  // no answer to the ANSI question
        callerTypes(ansi ? 2000 : 7000, "x");
        EXPECT_EQ(runViewer(), 0);
        const std::string sent = sim::lineOutput(1);
        EXPECT_EQ(sent.find("SAUCE"), std::string::npos);
        EXPECT_EQ(sent.find("COMNT"), std::string::npos);
        EXPECT_EQ(sent.find("comment line"), std::string::npos);
        EXPECT_EQ(door::session.doorTitle.str(), "Dragon by Ann Artist");  // the status bar's title
        if (!ansi) continue;
        EXPECT_NE(sent.find(full + "second row"), std::string::npos) << "no line end after the full row";
        EXPECT_LT(sent.find("\x1b[?33h"), sent.find(full));
        EXPECT_GT(sent.find("\x1b[?33l"), sent.find("second row"));
        EXPECT_EQ(sim::screenRow(2).substr(0, 10), "second row");
    }
}

}  // namespace
