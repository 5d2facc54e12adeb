// The local ANSI interpreter, driven by transcripts: bytes in (in one or several writes), then
// the cursor, the attribute and the text of one row that came out on the console.
#include "door/io/ansi_console.h"

#include <string>
#include <vector>

#include "door/io/output.h"
#include "tests/unit/ansi_transcripts.h"
#include "tests/unit/door_test.h"

using namespace std::string_literals;

namespace door {
namespace {

using platform::Text;

class AnsiConsoleTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        doorLayout();
    }

    // The door's layout: the status bar's rows hold text that no clear may touch.
    static void doorLayout() {
        platform::conWindow(1, 24, 80, 25);
        platform::conWrite("BAR");
        platform::conWindow(1, 1, 80, 23);
    }

    static void feed(const std::string& bytes) {
        for (char c : bytes) localPutChar(static_cast<uint8_t>(c));
    }
    // As the door's output writes them: texts of at most 200 bytes through localWrite, which
    // takes runs of glyphs and whole colour sequences at once.
    static void feedAsWritten(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 200) localWrite(Text(std::string_view(bytes).substr(at, 200)));
    }
};

TEST_F(AnsiConsoleTest, Transcripts) {
    for (const auto put : {feed, feedAsWritten}) {
        for (const Transcript& t : kTranscripts) {
            const std::string name = std::string(t.name) + (put == feed ? "" : ", as written");
            resetMachine();
            doorLayout();
            put(t.before);
            for (const std::string& w : t.writes) put(w);
            EXPECT_EQ(platform::conWhereX(), t.column) << name;
            EXPECT_EQ(platform::conWhereY(), t.row) << name;
            EXPECT_EQ(platform::conTextAttr(), t.attribute) << name;
            EXPECT_EQ(row(t.checkedRow), t.rowText) << name;
            EXPECT_EQ(row(24), "BAR") << name;
            EXPECT_TRUE(ansiState.pendingSequence.empty()) << name;
        }
    }
}

TEST_F(AnsiConsoleTest, GlyphsTakeTheCurrentAttribute) {
    feed(kEsc + "[1;33;44mA" + kEsc + "[0mB");
    EXPECT_EQ(platform::sim::cellChar(1, 1), 'A');
    EXPECT_EQ(platform::sim::cellAttr(1, 1), 0x1E);
    EXPECT_EQ(platform::sim::cellAttr(2, 1), 0x07);
}

TEST_F(AnsiConsoleTest, ClearsUseTheCurrentAttribute) {
    feed("hello" + kEsc + "[2D" + kEsc + "[44m" + kEsc + "[K");
    EXPECT_EQ(platform::sim::cellAttr(3, 1), 0x07);
    EXPECT_EQ(platform::sim::cellAttr(4, 1), 0x17);
    EXPECT_EQ(platform::sim::cellAttr(80, 1), 0x17);
    feed(kEsc + "[2J");
    EXPECT_EQ(platform::sim::cellAttr(1, 23), 0x17);
    EXPECT_EQ(platform::sim::cellAttr(4, 24), 0x07);
}

TEST(TakeNumber, ReadsLeadingDigitsIn16Bits) {
    struct Case {
        const char* in;
        uint16_t value;
        const char* rest;
    };
    const Case cases[] = {
        {"123;4m", 123, ";4m"}, {"m", 0, "m"}, {"", 0, ""}, {";5", 0, ";5"},
        {"65535H", 65535, "H"}, {"65536H", 0, "H"}, {"70000", 4464, ""}, {"007x", 7, "x"},
    };
    for (const Case& c : cases) {
        Text text(c.in);
        EXPECT_EQ(takeNumber(text), c.value) << c.in;
        EXPECT_EQ(text, c.rest) << c.in;
    }
}

}  // namespace
}  // namespace door
