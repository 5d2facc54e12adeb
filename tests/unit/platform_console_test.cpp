// The text console's writing rules and the local line editor, on the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim.h"

namespace {

using namespace platform;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }

    // Columns `left` to `right` of screen row `row`.
    static std::string cells(int row, int left, int right) {
        return sim::screenRow(row).substr(static_cast<size_t>(left - 1),
                                          static_cast<size_t>(right - left + 1));
    }
    static void write(const std::string& bytes) {
        for (char c : bytes) conWriteByte(static_cast<uint8_t>(c));
    }
    // The same bytes with every run of glyphs written at once.
    static void writeRuns(const std::string& bytes) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
        const auto glyph = [](uint8_t c) { return c != 13 && c != 10 && c != 8 && c != 7; };
        for (size_t i = 0; i < bytes.size();) {
            size_t end = i;
            while (end < bytes.size() && glyph(b[end])) ++end;
            if (end == i) {
                conWriteByte(b[i++]);
            } else {
                conWriteGlyphs(b + i, static_cast<int>(end - i));
                i = end;
            }
        }
    }
};

struct WriteCase {
    const char* name;
    int column, row;  // start, within the window (columns 11-15, rows 3-5)
    std::string bytes;
    std::vector<std::string> rows;  // the window's three rows afterwards
    int endColumn, endRow;
};

TEST_F(ConsoleTest, WritingRulesInsideAWindow) {
    const std::vector<WriteCase> cases = {
        {"glyphs", 1, 1, "ab", {"ab   ", "     ", "     "}, 3, 1},
        // The last column wraps at once: the cursor is already on the next row.
        {"wrap at the right edge", 1, 1, "abcde", {"abcde", "     ", "     "}, 1, 2},
        {"wrap on the bottom row scrolls at once", 1, 3, "abcde", {"     ", "abcde", "     "}, 1, 3},
        {"long text scrolls the window", 1, 1, "abcdefghijklmnopq",
         {"fghij", "klmno", "pq   "}, 3, 3},
        {"CR LF", 3, 1, "ab\r\ncd", {"  ab ", "cd   ", "     "}, 3, 2},
        {"LF on the bottom row scrolls", 2, 3, "x\ny", {"     ", " x   ", "  y  "}, 4, 3},
        {"BS does not erase and stops at column 1", 1, 1, "ab\b\b\bc", {"cb   ", "     ", "     "}, 2, 1},
        {"BEL writes nothing", 1, 1, "a\ab", {"ab   ", "     ", "     "}, 3, 1},
    };
    for (const auto writer : {write, writeRuns}) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (writer == write ? "" : ", glyphs in runs"));
            sim::reset();
            conWindow(11, 3, 15, 5);
            conGotoXY(c.column, c.row);
            writer(c.bytes);
            for (int r = 0; r < 3; ++r) EXPECT_EQ(cells(3 + r, 11, 15), c.rows[static_cast<size_t>(r)]);
            EXPECT_EQ(conWhereX(), c.endColumn);
            EXPECT_EQ(conWhereY(), c.endRow);
            // Nothing outside the window is touched.
            EXPECT_EQ(cells(3, 1, 10), std::string(10, ' '));
            EXPECT_EQ(cells(4, 16, 80), std::string(65, ' '));
            EXPECT_EQ(sim::screenRow(2), std::string(80, ' '));
            EXPECT_EQ(sim::screenRow(6), std::string(80, ' '));
        }
    }
}

TEST_F(ConsoleTest, BellSoundsWithoutMovingTheCursor) {
    write("\a\a");
    EXPECT_EQ(sim::bellCount(), 2);
    EXPECT_EQ(conWhereX(), 1);
}

TEST_F(ConsoleTest, FullLastRowOfATwoRowBarScrollsIt) {
    // The status bar's window: writing the 80th cell of its bottom row scrolls it up.
    conWindow(1, 24, 80, 25);
    conGotoXY(1, 2);
    writeRuns(std::string(79, '-') + "+");
    EXPECT_EQ(sim::screenRow(24), std::string(79, '-') + "+");
    EXPECT_EQ(sim::screenRow(25), std::string(80, ' '));
    EXPECT_EQ(sim::screenRow(23), std::string(80, ' '));
    EXPECT_EQ(conWhereX(), 1);
    EXPECT_EQ(conWhereY(), 2);
}

TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindowEdge) {
    for (int r = 1; r <= 25; ++r) {
        conGotoXY(1, r);
        write(std::string(r == 25 ? 79 : 80, '#'));
    }
    conWindow(11, 3, 20, 5);
    conSetTextAttr(0x1E);
    conGotoXY(4, 2);
    conClrEol();
    EXPECT_EQ(cells(4, 1, 25), std::string(13, '#') + std::string(7, ' ') + std::string(5, '#'));
    EXPECT_EQ(sim::cellAttr(14, 4), 0x1E);
    EXPECT_EQ(sim::cellAttr(13, 4), 0x07);
    EXPECT_EQ(conWhereX(), 4);
    EXPECT_EQ(conWhereY(), 2);

    conClrScr();
    EXPECT_EQ(cells(3, 10, 21), "#          #");
    EXPECT_EQ(cells(5, 11, 20), std::string(10, ' '));
    EXPECT_EQ(cells(6, 11, 20), std::string(10, '#'));
    EXPECT_EQ(conWhereX(), 1);
    EXPECT_EQ(conWhereY(), 1);
}

TEST_F(ConsoleTest, PositionOutsideTheWindowIsIgnored) {
    conWindow(1, 1, 80, 23);
    conGotoXY(5, 6);
    for (auto [column, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 24}}) {
        conGotoXY(column, row);
        EXPECT_EQ(conWhereX(), 5);
        EXPECT_EQ(conWhereY(), 6);
    }
    conGotoXY(80, 23);
    EXPECT_EQ(conWhereX(), 80);
}

TEST_F(ConsoleTest, MachineStartsAsTheBiosLeavesIt) {
    EXPECT_EQ(videoMode(), 3);
    EXPECT_EQ(biosCursorShape(), 0x0607);
    EXPECT_EQ(biosCgaModeByte(), 0x29);
    EXPECT_EQ(conTextAttr(), 0x07);
    EXPECT_EQ(sim::cellChar(80, 25), ' ');
    EXPECT_EQ(sim::cellAttr(80, 25), 0x07);
    EXPECT_EQ(videoMemory(0xB800), videoMemory(0xB000));
    sim::setVideoMode(7);
    EXPECT_EQ(videoMode(), 7);
}

// ---------------------------------------------------------------- readLine

struct LineCase {
    const char* name;
    std::string keys;
    int maxLength;
    std::string line;
    std::string screen;  // row 1 afterwards
};

TEST_F(ConsoleTest, ReadLineEditing) {
    const std::vector<LineCase> cases = {
        {"plain", "Joe Caller\r", 126, "Joe Caller", "Joe Caller"},
        {"backspace erases on screen", "abc\b\bd\r", 126, "ad", "ad"},
        {"backspace on an empty line", "\b\bx\r", 126, "x", "x"},
        {"escape clears the line", "abc\x1b" "de\r", 126, "de", "de"},
        {"at most maxLength", "abcdef\r", 3, "abc", "abc"},
        {"control keys are not typed", "a\x01\tb\r", 126, "ab", "ab"},
        {"blanks only", "  \r", 126, "  ", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::pushKeys(c.keys);
        Text line = "old";
        ASSERT_TRUE(readLine(line, c.maxLength));
        EXPECT_EQ(line.str(), c.line);
        std::string row1 = sim::screenRow(1);
        row1.erase(row1.find_last_not_of(' ') + 1);
        EXPECT_EQ(row1, c.screen);
        // Enter echoes CR LF.
        EXPECT_EQ(conWhereX(), 1);
        EXPECT_EQ(conWhereY(), 2);
    }
}

TEST_F(ConsoleTest, ReadLineSkipsExtendedKeys) {
    sim::pushKey('a');
    sim::pushExtended(0x48);
    sim::pushKeys("b\r");
    Text line;
    ASSERT_TRUE(readLine(line, 126));
    EXPECT_EQ(line.str(), "ab");
}

TEST_F(ConsoleTest, ReadLineReportsTheKeyboardsEnd) {
    // A last line without its Enter (piped input) is still a line; then the end is reported.
    sim::pushKeys("ab");
    sim::endKeyboard();
    Text line = "x";
    EXPECT_TRUE(readLine(line, 126));
    EXPECT_EQ(line.str(), "ab");
    EXPECT_FALSE(readLine(line, 126));
    EXPECT_TRUE(line.empty());
}

TEST_F(ConsoleTest, ReadKeyGivesZeroThenTheScanCode) {
    sim::pushExtended(0x3B);
    sim::pushKey('q');
    EXPECT_TRUE(keyPressed());
    EXPECT_EQ(readKey(), 0);
    EXPECT_TRUE(keyPressed());  // the scan code is still to come
    EXPECT_EQ(readKey(), 0x3B);
    EXPECT_EQ(readKey(), 'q');
    EXPECT_FALSE(keyPressed());
}

TEST_F(ConsoleTest, ReadKeyWaitsForAKeyScheduledLater) {
    const int64_t start = sim::nowMs();
    sim::pushKeyAt(start + 2500, 'k');
    EXPECT_EQ(readKey(), 'k');
    EXPECT_EQ(sim::nowMs(), start + 2500);
}

}  // namespace
