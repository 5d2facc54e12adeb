// The status bar on rows 24 and 25: its two pages cell by cell, and that drawing it leaves the
// door's own console state alone.
#include "door/console/status_bar.h"

#include <string>

#include "door/io/ansi_console.h"
#include "door/setup/session.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

namespace sim = platform::sim;

// An 80-column row with `text` placed from `column` on.
struct RowImage {
    std::string cells = std::string(80, ' ');
    RowImage& at(int column, const std::string& text) {
        cells.replace(static_cast<size_t>(column - 1), text.size(), text);
        return *this;
    }
};

class StatusBarTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::conWindow(1, 1, 80, 23);
        // Five minutes into the call.
        sim::setDateTime(1995, 7, 4, 11, 55, 0);
        takeDoorStartTime();
        sim::advanceMs(5 * 60'000);
        session.userName = "Jo Caller";
        session.doorTitle = "TAVORIN v1.2";
        session.securityLevel = 10;
    }
};

TEST_F(StatusBarTest, CallerPageOfALocalCall) {
    drawStatusBar(true);
    EXPECT_EQ(sim::screenRow(24), RowImage()
                                      .at(2, "Jo Caller ")
                                      .at(34, "TAVORIN v1.2")
                                      .at(66, "Time On  :   5")
                                      .cells);
    EXPECT_EQ(sim::screenRow(25), RowImage()
                                      .at(2, "Security Level: 10")
                                      .at(33, "[HOME] For Help")
                                      .at(52, "(LOCAL)")
                                      .at(66, "Time Left : 55")
                                      .cells);
    for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(sim::cellAttr(column, 24), 0x70) << column;
        ASSERT_EQ(sim::cellAttr(column, 25), 0x70) << column;
    }
}

TEST_F(StatusBarTest, TitleAndRateAreCentred) {
    struct Case {
        const char* title;
        int titleColumn;
        int32_t baud;
        const char* rate;
        int rateColumn;
    };
    const Case cases[] = {
        {"TAVORIN v1.2", 34, 2400, "(2400)", 52},
        {"TAVORIN v1.2x", 34, 38400, "(38400)", 52},
        {"T", 40, 115200, "(115200)", 51},
    };
    for (const Case& c : cases) {
        session.doorTitle = c.title;
        session.baudRate = c.baud;
        drawStatusBar(true);
        EXPECT_EQ(sim::screenRow(24).substr(static_cast<size_t>(c.titleColumn - 2), session.doorTitle.length() + 2),
                  " " + std::string(c.title) + " ")
            << c.title;
        EXPECT_EQ(sim::screenRow(25).substr(static_cast<size_t>(c.rateColumn - 2), std::string(c.rate).size() + 2),
                  " " + std::string(c.rate) + " ")
            << c.rate;
    }
}

TEST_F(StatusBarTest, HelpPageOnCleanRowsAndBack) {
    drawStatusBar(true);
    helpPageShown = true;
    drawStatusBar(true);
    EXPECT_EQ(sim::screenRow(24), RowImage()
                                      .at(2, "[F6] Take 5 Minutes")
                                      .at(30, "[ALT]+[D] Drop To DOS")
                                      .at(65, "[F9] Quit Door")
                                      .cells);
    EXPECT_EQ(sim::screenRow(25), RowImage().at(2, "[F7] Give 5 Minutes").at(30, "[F10] Chat Mode").cells);
    helpPageShown = false;
    drawStatusBar(true);
    EXPECT_EQ(row(25).substr(0, 19), " Security Level: 10");
    // Cells the caller page does not cover show nothing of the help page.
    EXPECT_EQ(sim::cellChar(65, 24), ' ');
    EXPECT_EQ(sim::screenRow(25).substr(29, 3), "   ");
}

TEST_F(StatusBarTest, RedrawInPlaceKeepsUncoveredCells) {
    drawStatusBar(true);
    platform::conWindow(1, 24, 80, 25);
    platform::conGotoXY(25, 1);
    platform::conWriteByte('Q');
    platform::conWindow(1, 1, 80, 23);
    drawStatusBar(false);
    EXPECT_EQ(sim::cellChar(25, 24), 'Q');
}

// The bar bypasses the interpreter: a sequence half received before the draw still completes,
// and the door's cursor, colour and window are as they were.
TEST_F(StatusBarTest, LeavesTheDoorsConsoleStateAlone) {
    platform::conGotoXY(7, 9);
    platform::conSetTextAttr(0x1E);
    for (char b : {'\x1b', '[', '1'}) localPutChar(static_cast<uint8_t>(b));
    session.userName = "Esc\x1b" "Name";
    drawStatusBar(true);
    for (char b : {';', '3', '1', 'm'}) localPutChar(static_cast<uint8_t>(b));
    EXPECT_EQ(platform::conTextAttr(), 0x1C);
    EXPECT_EQ(platform::conWhereX(), 7);
    EXPECT_EQ(platform::conWhereY(), 9);
    EXPECT_EQ(sim::cellChar(5, 24), 27);  // the ESC shows as its glyph
    EXPECT_EQ(platform::biosCursorShape(), 0x0607);
    for (int i = 0; i < 30; ++i) localPutChar('\n');
    EXPECT_EQ(row(24).substr(0, 4), " Esc");  // the window is rows 1 to 23 again
}

// Values too long for their fields: each field is cut at column 79 and a time value is held to
// its three columns, so no field overruns its slot, column 80 is never written and the two-row
// bar never wraps or scrolls.
TEST_F(StatusBarTest, LongValuesStayOnTheirRow) {
    session.userName = platform::Text(std::string(120, 'N'));
    session.doorTitle = platform::Text(std::string(100, 'T'));
    session.minutesLeft = 20000;
    drawStatusBar(true);
    EXPECT_EQ(sim::screenRow(24).substr(0, 4), "TTTT");  // a title that cannot be centred starts in column 1
    EXPECT_EQ(sim::screenRow(24).substr(62, 18), "TTTTime On  :   5 ");
    EXPECT_EQ(sim::screenRow(25).substr(0, 19), " Security Level: 10");
    EXPECT_EQ(sim::screenRow(25).substr(63, 17), "  Time Left :999 ");
    for (const int minutes : {15180, 1000, 999, -99, -100, -15180}) {
        session.minutesLeft = static_cast<int16_t>(minutes + 5);
        drawStatusBar(true);
        const std::string shown = minutes > 999 ? "999" : minutes < -99 ? "-99" : platform::Text::padded(minutes, 3).str();
        EXPECT_EQ(sim::screenRow(25).substr(65, 15), "Time Left :" + shown + " ") << minutes;
    }
}

}  // namespace
}  // namespace door
