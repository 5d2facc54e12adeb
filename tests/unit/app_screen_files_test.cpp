#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/screen_files.h"
#include "app_test.h"
#include "door/io/file_display.h"
#include "door/setup/session.h"
#include "platform/sim.h"

namespace {

using app_test::AppTest;
using app_test::ansiBlock;
using app_test::plainBlock;
using app_test::rule;

using ScreenFilesTest = AppTest;

std::vector<std::string> fileLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    EXPECT_EQ(start, bytes.size()) << "text after the last line end";
    return lines;
}

// The screen file as the door shows it on the local console, rows 1 to 22.
std::vector<std::string> rendered(const char* fileName, bool graphics) {
    door::session.graphicsMode = graphics;
    platform::conSetTextAttr(7);
    platform::conClrScr();
    door::doorShowFile(fileName, false);
    std::vector<std::string> rows;
    for (int r = 1; r <= 22; ++r) rows.push_back(app_test::trimmedRow(r));
    door::session.graphicsMode = true;
    return rows;
}

TEST_F(ScreenFilesTest, StoredLayout) {
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);

    const auto clr = fileLines(readFile("TAVORI.CLR"));
    ASSERT_EQ(clr.size(), 22u);
    for (int i = 0; i < 11; ++i) EXPECT_LE(clr[i].size(), 80u) << "header line " << i + 1;
    EXPECT_EQ(clr[10], "\x1b[0m");
    // The first copied lines are the message file's, then empty lines for the missing ones.
    const auto dat = fileLines(ansiBlock("Ann", "one", "two", "three"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(clr[11 + i], dat[i]);
    for (int i = 16; i < 22; ++i) EXPECT_EQ(clr[i], "");

    const auto bbs = fileLines(readFile("TAVORI.BBS"));
    ASSERT_EQ(bbs.size(), 21u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bbs[i].find('\x1b'), std::string::npos) << i + 1;
    EXPECT_EQ(bbs[9], "");
    const auto asc = fileLines(plainBlock("Ann", "one", "two", "three"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bbs[10 + i], asc[i]);
}

TEST_F(ScreenFilesTest, RenderedAnsiScreen) {
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    ASSERT_EQ(post("Bob", "four", "", "six"), -1);
    const auto screen = rendered("TAVORI.CLR", true);

    const std::string line = " " + rule('\xC4', 78);
    EXPECT_EQ(screen[0], line);
    EXPECT_EQ(screen[7], line);
    EXPECT_EQ(platform::sim::cellAttr(2, 1), 0x09);
    EXPECT_EQ(platform::sim::cellAttr(79, 8), 0x09);

    // The logo: rows 2 to 7 in bright red, within columns 2 to 63.
    for (int r = 2; r <= 7; ++r) {
        const std::string text = platform::sim::screenRow(r);
        EXPECT_EQ(text[0], ' ');
        EXPECT_EQ(text.substr(63, 3), "   ") << r;
        size_t first = text.find_first_not_of(' ');
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(platform::sim::cellAttr(static_cast<int>(first) + 1, r), 0x0C) << r;
        for (char c : text.substr(0, 63)) {
            EXPECT_NE(std::string(" \xDB\xBB\xC9\xCD\xBC\xC8\xBA").find(c), std::string::npos) << r;
        }
    }
    EXPECT_NE(screen[1].find('\xDB'), std::string::npos);

    // Row 3 ends with the tagline in column 79, row 5 "Auto Message" in 68 to 79, row 7 " v1.2"
    // in 75 to 79, row 9 the credit from column 59.
    EXPECT_EQ(screen[2].size(), 79u);
    EXPECT_EQ(screen[2].substr(66), "Sign the wall");
    EXPECT_EQ(platform::sim::cellAttr(79, 3), 0x07);
    EXPECT_EQ(platform::sim::screenRow(5).substr(67), "Auto Message ");
    EXPECT_EQ(platform::sim::cellAttr(68, 5), 0x07);
    EXPECT_EQ(platform::sim::cellAttr(79, 5), 0x07);
    EXPECT_EQ(platform::sim::screenRow(7).substr(74), " v1.2 ");
    EXPECT_EQ(platform::sim::cellAttr(76, 7), 0x0E);
    EXPECT_EQ(screen[8], std::string(58, ' ') + "TAVORIN door runtime");
    EXPECT_EQ(platform::sim::cellAttr(59, 9), 0x08);
    EXPECT_EQ(screen[9], "");

    // The wall from row 11: the newest block, an empty line, the one before it.
    const auto asc = fileLines(plainBlock("Bob", "four", "", "six") + "\r\n" +
                               plainBlock("Ann", "one", "two", "three"));
    for (int i = 0; i < 11; ++i) {
        std::string expected = asc[static_cast<size_t>(i)];
        expected.erase(expected.find_last_not_of(' ') + 1);
        EXPECT_EQ(screen[10 + static_cast<size_t>(i)], expected) << "row " << 11 + i;
    }
    EXPECT_EQ(platform::sim::cellAttr(14, 11), 0x0A);  // "From: " bright green
    EXPECT_EQ(platform::sim::cellAttr(20, 11), 0x0C);  // the name bright red
    EXPECT_EQ(platform::sim::cellAttr(2, 12), 0x0B);   // text bright cyan
    EXPECT_EQ(screen[21], "");
}

TEST_F(ScreenFilesTest, PlainScreenShowsTheSameAsTheAnsiOne) {
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    ASSERT_EQ(post("Bob", "four", "", "six"), -1);
    EXPECT_EQ(rendered("TAVORI.BBS", false), rendered("TAVORI.CLR", true));
}

TEST_F(ScreenFilesTest, RebuildReplacesTheOldScreensCompletely) {
    writeFile("TAVORI.CLR", std::string(10000, 'x'));
    writeFile("TAVORI.BBS", std::string(10000, 'x'));
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    EXPECT_EQ(readFile("TAVORI.CLR").find('x'), std::string::npos);
    EXPECT_EQ(fileLines(readFile("TAVORI.BBS")).size(), 21u);
}

TEST_F(ScreenFilesTest, MissingMessageFileEndsWithItsError) {
    EXPECT_EQ(runToEnd([] { app::rebuildScreens(); }), platform::dosError::kFileNotFound);
    EXPECT_FALSE(std::filesystem::exists("TAVORI.CLR"));
}

}  // namespace
