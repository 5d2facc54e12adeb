#include <gtest/gtest.h>
#include <ncursesw/curses.h>

#include <set>
#include <string>

#include "platform/host/colors.h"

namespace {

using platform::host::cellStyle;
using platform::host::ColorMode;
using platform::host::colorPairsUsed;
using platform::host::cursesColor;
using platform::host::sgrFor;

TEST(HostColors, PcColoursMapToCursesColours) {
    const int expected[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN,   COLOR_CYAN,
                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    for (int pc = 0; pc < 8; ++pc) {
        EXPECT_EQ(cursesColor(pc), expected[pc]) << pc;
        EXPECT_EQ(cursesColor(pc + 8), expected[pc] + 8) << pc + 8;
    }
}

TEST(HostColors, EveryAttributeHasAPairOfItsOwn) {
    for (ColorMode mode : {ColorMode::Sixteen, ColorMode::Eight}) {
        std::set<int> pairs;
        for (int attribute = 0; attribute < 128; ++attribute) {
            auto style = cellStyle(static_cast<uint8_t>(attribute), mode);
            EXPECT_GE(style.pair, 0);
            EXPECT_LT(style.pair, colorPairsUsed(mode));
            // Pair 0 is the terminal's default colours, never defined by us: the 16-colour
            // mode leaves it alone, the 64 pairs of an 8-colour terminal give it to grey on black.
            if (style.pair == 0) {
                EXPECT_EQ(mode, ColorMode::Eight);
                EXPECT_EQ(attribute & 0x77, 0x07) << attribute;
            }
            if (mode == ColorMode::Sixteen || (attribute & 8) == 0) pairs.insert(style.pair);
            // The blink bit changes nothing but the blink.
            auto blinking = cellStyle(static_cast<uint8_t>(attribute | 0x80), mode);
            EXPECT_TRUE(blinking.blink);
            EXPECT_FALSE(style.blink);
            EXPECT_EQ(blinking.pair, style.pair);
        }
        EXPECT_EQ(static_cast<int>(pairs.size()), mode == ColorMode::Sixteen ? 128 : 64);
    }
}

TEST(HostColors, BrightForegroundIsColour8To15OrBold) {
    auto sixteen = cellStyle(0x1E, ColorMode::Sixteen);  // yellow on blue
    EXPECT_EQ(sixteen.foreground, COLOR_YELLOW + 8);
    EXPECT_EQ(sixteen.background, COLOR_BLUE);
    EXPECT_FALSE(sixteen.bold);
    auto eight = cellStyle(0x1E, ColorMode::Eight);
    EXPECT_EQ(eight.foreground, COLOR_YELLOW);
    EXPECT_EQ(eight.background, COLOR_BLUE);
    EXPECT_TRUE(eight.bold);
    EXPECT_EQ(eight.pair, cellStyle(0x16, ColorMode::Eight).pair);
}

TEST(HostColors, AnsiForTheLastScreen) {
    struct {
        uint8_t attribute;
        ColorMode mode;
        const char* sgr;
    } cases[] = {
        {0x07, ColorMode::Sixteen, "\x1b[0;37;40m"},
        {0x1E, ColorMode::Sixteen, "\x1b[0;93;44m"},
        {0x1E, ColorMode::Eight, "\x1b[0;33;44;1m"},
        {0xCF, ColorMode::Sixteen, "\x1b[0;97;41;5m"},
        {0x61, ColorMode::None, "\x1b[0;34;43m"},
    };
    for (const auto& c : cases) {
        char out[24];
        int n = sgrFor(c.attribute, c.mode, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.sgr) << int(c.attribute);
    }
}

}  // namespace
