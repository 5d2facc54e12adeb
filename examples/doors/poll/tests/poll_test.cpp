// The poll door (C, on the C API) on the simulated machine, started as a BBS starts it: a
// configuration file, DOOR.SYS, the question file in a scratch directory, a caller on COM1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/sim.h"
#include "poll.h"

namespace {

namespace sim = platform::sim;

const std::string kQuestion = "What do you eat on a Friday?\r\nFish\r\nSoup\r\n\r\nCake\r\n";

class PollTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldDir_ = std::filesystem::current_path();
        char dirTemplate[] = "/tmp/tavorin-poll-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        scratchDir_ = dirTemplate;
        std::filesystem::current_path(scratchDir_);
    }

    void TearDown() override {
        std::filesystem::current_path(oldDir_);
        std::filesystem::remove_all(scratchDir_);
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A call of `name`, who types `keys` two seconds in; the exit code, and what was sent.
    static int call(const std::string& name, const std::string& keys, std::string* sent = nullptr) {
        sim::reset();
        door::resetDoorState();
        writeFile("poll.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
        std::string doorSys;
        for (int line = 1; line <= 38; ++line) {
            const char* value = line == 1 ? "COM1:" : line == 2 ? "38400" : line == 19 ? "60" : line == 20 ? "GR" : "0";
            doorSys += (line == 10 ? name : std::string(value)) + "\r\n";
        }
        writeFile("DOOR.SYS", doorSys);
        sim::setCommandLine({"poll.cfg", "-"});
        sim::attachCaller(1);
        sim::callerSendsAt(1, sim::nowMs() + 2000, keys);
        int code = -1;
        try {
            door::runOnMachine(poll_door);
        } catch (const platform::ProgramEnd& end) {
            code = end.code;
        }
        if (sent != nullptr) *sent = sim::lineOutput(1);
        return code;
    }

private:
    std::filesystem::path oldDir_;
    std::filesystem::path scratchDir_;
};

TEST_F(PollTest, VotesAreCountedOncePerCallerName) {
    writeFile("POLL.TXT", kQuestion);
    std::string sent;
    ASSERT_EQ(call("Ann Caller", "2x", &sent), 0);
    EXPECT_NE(sent.find("What do you eat on a Friday?"), std::string::npos);
    EXPECT_NE(sent.find("3\x1b[0;37;40m) "), std::string::npos) << "Cake is the third answer";
    EXPECT_NE(sent.find("1 vote in all."), std::string::npos);
    EXPECT_EQ(readFile("POLL.DAT"), "V 2 Ann Caller\r\n");

    // A bar for Soup, the whole width, in the colour of the caller's own vote.
    EXPECT_NE(sent.find("\x1b[0;1;33;40m" + std::string(40, '\xDB')), std::string::npos);

    ASSERT_EQ(call("Bob Caller", "a\x1b[APizza|04\r", &sent), 0);
    EXPECT_EQ(readFile("POLL.DAT"), "V 2 Ann Caller\r\nA Pizza|04\r\nV 4 Bob Caller\r\n");
    // The caller's own answer is shown as typed: its pipe code is no colour.
    EXPECT_NE(sent.find("Pizza|04"), std::string::npos);

    // The same name in other case has voted already: no choices, the results.
    ASSERT_EQ(call("ANN CALLER", "1x", &sent), 0);
    EXPECT_NE(sent.find("You have voted already"), std::string::npos);
    EXPECT_EQ(sent.find("Your vote: "), std::string::npos);
    EXPECT_EQ(readFile("POLL.DAT"), "V 2 Ann Caller\r\nA Pizza|04\r\nV 4 Bob Caller\r\n");

    // Adding an answer that is there already votes for it.
    ASSERT_EQ(call("Cy Caller", "apizza|04\rx", &sent), 0);
    EXPECT_NE(readFile("POLL.DAT").find("V 4 Cy Caller\r\n"), std::string::npos);
    EXPECT_EQ(readFile("POLL.DAT").find("A pizza"), std::string::npos);
    EXPECT_NE(sent.find("3 votes in all."), std::string::npos);
}

TEST_F(PollTest, QuitLinesNoDoorWroteAndAMissingQuestion) {
    writeFile("POLL.TXT", kQuestion);
    // Lines no door wrote are passed over: a vote for no answer, one without a name.
    writeFile("POLL.DAT", "V 9 Mallory\r\nV 1\r\nV x Eve\r\ngarbage\r\nV 1 Dee Caller\r\n");
    std::string sent;
    ASSERT_EQ(call("Ann Caller", "qx", &sent), 0);
    EXPECT_NE(sent.find("1 vote in all."), std::string::npos);
    EXPECT_EQ(readFile("POLL.DAT"), "V 9 Mallory\r\nV 1\r\nV x Eve\r\ngarbage\r\nV 1 Dee Caller\r\n");

    std::filesystem::remove("POLL.TXT");
    ASSERT_EQ(call("Ann Caller", "", &sent), 0);
    EXPECT_NE(sent.find("The poll is not set up yet (POLL.TXT)."), std::string::npos);
}

TEST_F(PollTest, HangingUpAtTheQuestionSavesNothing) {
    writeFile("POLL.TXT", kQuestion);
    sim::reset();
    ASSERT_EQ(call("Ann Caller", ""), 0);  // the caller leaves no key: inactivity ends it
    EXPECT_FALSE(std::filesystem::exists("POLL.DAT"));
}

}  // namespace
