// The reading rules of the configuration and text drop files, on real files in a scratch
// directory: lines, numbers, the sticky error, and the small text helpers.
#include <string>
#include <vector>

#include "door/setup/dropfiles.h"
#include "door/setup/text_reading.h"
#include "tests/unit/setup_test.h"

using namespace std::string_literals;

namespace {

using door::TextFile;
using platform::Text;
using setup_test::SetupTest;

class SetupReading : public SetupTest {
protected:
    // Opens `bytes` written as a file of its own.
    TextFile& open(const std::string& bytes) {
        writeFile("t.txt", bytes);
        EXPECT_EQ(door::openTextFile(file_, "t.txt"), 0);
        return file_;
    }
    void TearDown() override {
        door::closeTextFile(file_);
        SetupTest::TearDown();
    }
    TextFile file_;
};

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // what readTextLine and skipLine give, in turn
};

TEST_F(SetupReading, LinesEndAtCrLfBareLfOrCtrlZ) {
    const LinesCase cases[] = {
        {"CR LF", "ONE\r\nTWO\r\n", {"ONE", "TWO", "", ""}},
        {"bare LF, as Linux BBS packages write", "ONE\nTWO\n", {"ONE", "TWO", "", ""}},
        {"CR alone", "ONE\rTWO", {"ONE", "TWO", ""}},
        {"empty line", "ONE\r\n\r\nTWO", {"ONE", "", "TWO"}},
        {"CR CR LF is two line ends", "ONE\r\r\nTWO", {"ONE", "", "TWO"}},
        {"Ctrl-Z ends the file", "ONE\x1A\r\nTWO\r\n", {"ONE", "", ""}},
        {"Ctrl-Z at a line start", "ONE\r\n\x1A", {"ONE", ""}},
        {"cut at 255, the rest passed over", std::string(300, 'x') + "\r\nTWO",
         {std::string(255, 'x'), "TWO"}},
        {"exactly 255", std::string(255, 'y') + "\r\nTWO", {std::string(255, 'y'), "TWO"}},
        {"blanks and high bytes kept", " A\tB \xFE\r\n", {" A\tB \xFE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile& f = open(c.bytes);
        for (const auto& expected : c.lines) {
            EXPECT_EQ(door::readTextLine(f).str(), expected);
            door::skipLine(f);
        }
        EXPECT_EQ(door::closeTextFile(f), 0);
    }
}

struct NumberCase {
    std::string bytes;
    int32_t value;
    bool error;
};

TEST_F(SetupReading, NumbersByTheTokenRule) {
    const NumberCase cases[] = {
        {"2400\r\n", 2400, false},
        {"2400 BAUD,N,8,1\r\n", 2400, false},
        {"\r\n  \r\n\t19200\r\n", 19200, false},  // empty lines passed over
        {"+15", 15, false},
        {"-15", -15, false},
        {"-0", 0, false},
        {"$1F", 31, false},
        {"$ff", 255, false},
        {"-$10", -16, false},
        {"2147483647", 2147483647, false},
        {"-2147483648", INT32_MIN, false},
        {"$7FFFFFFF", 2147483647, false},
        {"-$80000000", INT32_MIN, false},
        {"5\x1A", 5, false},
        {"", 0, false},       // end of file
        {"\r\n\r\n", 0, false},
        {"\x1A" "5", 0, false},  // Ctrl-Z is the end
        // a token is at most 32 bytes: the 33rd starts the next one
        {std::string(32, '0') + "7", 0, false},
        {"2147483648", 0, true},
        {"-2147483649", 0, true},
        {"$80000000", 0, true},
        {"$100000000", 0, true},
        {"3600.0", 0, true},
        {"12a", 0, true},
        {"fast", 0, true},
        {"+", 0, true},
        {"$", 0, true},
        {"-$", 0, true},
        {"$-1", 0, true},
        {"1,200", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bytes \"" + c.bytes + "\"");
        TextFile& f = open(c.bytes);
        EXPECT_EQ(door::readNumber(f), c.value);
        EXPECT_EQ(door::closeTextFile(f) != 0, c.error);
    }
}

TEST_F(SetupReading, ErrorIsStickyUntilTheClose) {
    TextFile& f = open("WORD\r\n12\r\nHELLO\r\n");
    EXPECT_EQ(door::readNumber(f), 0);
    door::skipLine(f);
    EXPECT_EQ(door::readNumber(f), 0);  // the 12 is not read
    door::skipLine(f);
    EXPECT_EQ(door::readTextLine(f).str(), "");
    EXPECT_NE(door::closeTextFile(f), 0);

    // A fresh open of the same file starts without the error.
    TextFile& again = open("12\r\n");
    EXPECT_EQ(door::readNumber(again), 12);
    EXPECT_EQ(door::closeTextFile(again), 0);
}

// A line over 4 KiB or a file over 1 MiB is a read error, so that a file that never ends is
// given up on; what lies within the bounds reads as ever. The reads are a text line, its end,
// then a number.
TEST_F(SetupReading, LongLinesAndLongFilesAreReadErrors) {
    const std::string blankLines(1024 * 1024 - 2, '\n');
    const struct {
        const char* name;
        std::string bytes;
        int32_t number;
        bool error;
    } cases[] = {
        {"a line of 4 KiB", std::string(4096, 'x') + "\r\n7", 7, false},
        {"a line of 4 KiB and one byte", std::string(4097, 'x') + "\r\n7", 0, true},
        {"a bare-LF line of 4 KiB and one byte", std::string(4097, 'x') + "\n7", 0, true},
        {"1 MiB of blank lines before the number", "A\n" + blankLines.substr(2) + "7", 7, false},
        {"past 1 MiB of blank lines", "A\n" + blankLines + "7", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile& f = open(c.bytes);
        door::readTextLine(f);
        door::skipLine(f);
        EXPECT_EQ(door::readNumber(f), c.number);
        EXPECT_EQ(door::closeTextFile(f), c.error ? platform::dosError::kReadFault : 0);
    }
}

TEST_F(SetupReading, NumberLeavesTheRestOfItsLine) {
    TextFile& f = open("2400 BAUD\r\nNEXT\r\n");
    EXPECT_EQ(door::readNumber(f), 2400);
    EXPECT_EQ(door::readTextLine(f).str(), " BAUD");
    door::skipLine(f);
    EXPECT_EQ(door::readTextLine(f).str(), "NEXT");
}

TEST(SetupText, TextToNumber) {
    const std::pair<const char*, int32_t> cases[] = {
        {"42", 42},   {"   42", 42}, {"-$1f", -31}, {"+7", 7}, {"", 0},       {"   ", 0},
        {"42 ", 0},   {"4x", 0},     {"\t4", 0},    {"$", 0},  {"99999999999", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(door::textToNumber(text), value) << text;
}

TEST(SetupText, UpperCaseTouchesOnlyAtoZ) {
    EXPECT_EQ(door::upperCaseText("az`{@[ c:\\bbs\\node1 \x84\xE1\xFE").str(),
              "AZ`{@[ C:\\BBS\\NODE1 \x84\xE1\xFE");
}

TEST(SetupText, PortFromComText) {
    // A text too short to have a fourth character gives no serial port.
    const std::pair<const char*, int16_t> cases[] = {
        {"COM1", 1}, {"COM2:", 2}, {"COM0:", 0}, {"COM12", 1}, {"COMX", 0},
        {"COM", 0},  {"CO", 0},    {"", 0},      {"LOCAL", 0}, {"com4", 4},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(door::portFromComText(text), port) << text;
}

TEST(SetupText, TrimSpacesRemovesOnlyBlanks) {
    const std::pair<std::string, std::string> cases[] = {
        {"  JOHN SMITH   ", "JOHN SMITH"},
        {"     ", ""},
        {"", ""},
        {"\0 A\t "s, "\0 A\t"s},
    };
    for (const auto& [before, after] : cases) {
        Text t(before);
        door::trimSpaces(t);
        EXPECT_EQ(t.str(), after);
    }
}

TEST_F(SetupReading, FileExistsNeedsAReadWriteOpen) {
    writeFile("THERE.TXT", "x");
    std::filesystem::create_directory("adir");
    EXPECT_TRUE(door::fileExists("THERE.TXT"));
    EXPECT_TRUE(door::fileExists("there.txt"));  // DOS names ignore case
    EXPECT_FALSE(door::fileExists("missing.txt"));
    EXPECT_FALSE(door::fileExists(""));
    EXPECT_FALSE(door::fileExists("adir"));
}

}  // namespace
