// The message-file reader's line rules on real files: a line ends at its CR (an LF right after it
// passed over, also when it is the first byte of the next 512-byte load), a bare LF is part of
// the line, a Ctrl-Z that begins a line ends the file and one inside a line is left out, a line
// is cut at 255 bytes.
#include <string>
#include <vector>

#include "door/store/text_input.h"
#include "tests/unit/setup_test.h"

namespace {

using platform::Text;

class StoreTextInput : public setup_test::SetupTest {};

TEST_F(StoreTextInput, LinesByTheMessageFileRules) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;  // what readLine gives, in turn
    } cases[] = {
        {"CR LF", "one\r\ntwo\r\n", {"one", "two", ""}},
        {"CR LF across a buffer load", std::string(511, 'a') + "\r\nnext", {std::string(255, 'a'), "next", ""}},
        {"bare LF is part of the line", "one\ntwo\r\n", {"one\ntwo", ""}},
        {"Ctrl-Z at a line's start ends the file", "one\r\n\x1Atwo\r\n", {"one", "", ""}},
        {"Ctrl-Z inside a line is left out", "o\x1Ane\r\ntwo\r\n", {"one", "two", ""}},
        {"no line end at the end", "last", {"last", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        writeFile("t.txt", c.bytes);
        door::store::InputFile file;
        ASSERT_EQ(door::store::openInput(file, "t.txt"), 0);
        for (const std::string& expected : c.lines) {
            Text line;
            EXPECT_EQ(door::store::readLine(file, line), 0);
            EXPECT_EQ(line.str(), expected);
        }
        EXPECT_EQ(door::store::closeInput(file), 0);
    }
    door::store::InputFile missing;
    EXPECT_EQ(door::store::openInput(missing, "none.txt"), platform::dosError::kFileNotFound);
    EXPECT_EQ(door::store::closeInput(missing), 0);
}

}  // namespace
