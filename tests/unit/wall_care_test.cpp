// The sysop's care of the wall (tavorin-wall) on the simulated machine, and what the door does
// for it: the backup before every save, the closed wall's line, the hook after a post.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/date_time.h"
#include "app/main_flow.h"
#include "app/wall_care.h"
#include "app_test.h"
#include "door/store/file_set.h"
#include "platform/sim.h"
#include "wall/wall_tool.h"

namespace {

using app_test::AppTest;
using Files = std::map<std::string, std::string>;  // name to bytes; a missing file is absent

const char* const kFive[] = {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS", "TAVORIN.LOG"};

struct Post {
    std::string name;
    std::string lines[3];
};

// Colour in the lines (a caller's colour settings), a blank line, a long name.
const std::vector<Post> kPosts = {
    {"Ann", {"first \x1b[1;33myellow\x1b[0m plain", "", "three"}},
    {"Bob Quux", {"\x1b[5;31;44mblink red on blue", "two", "3"}},
    {"Cid", {"c1", "c2", "c3"}},
};

int totalFileCalls() {
    using platform::sim::FileCall;
    int total = 0;
    for (FileCall call : {FileCall::Open, FileCall::Read, FileCall::Write, FileCall::Sync, FileCall::Close,
                          FileCall::Rename, FileCall::Delete, FileCall::Lock})
        total += platform::sim::fileCalls(call);
    return total;
}

class WallCareTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        nextRun();
    }
    static Files files() {
        Files now;
        for (const char* name : kFive)
            if (std::filesystem::exists(name)) now[name] = readFile(name);
        return now;
    }
    // The directory emptied (backups too) and `wall` written.
    static void restore(const Files& wall) {
        for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry);
        for (const auto& [name, bytes] : wall) writeFile(name, bytes);
    }
    static void postAll(const std::vector<Post>& posts) {
        for (const Post& p : posts) {
            nextRun();
            ASSERT_EQ(post(p.name, p.lines[0], p.lines[1], p.lines[2]), -1) << p.name;
        }
    }
    struct Result {
        int code;
        std::string out;
        std::string err;
    };
    // One tavorin-wall command line, as a new process would run it; `before` prepares the machine.
    static Result wall(const std::vector<std::string>& arguments, void (*before)(int) = nullptr, int value = 0) {
        nextRun();
        if (before != nullptr) before(value);
        wall::Command command;
        std::string problem;
        if (!wall::parseCommandLine(arguments, command, problem)) return {wall::kCannot, "", problem};
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int code = runToEnd([&] { wall::runCommand(command, out, err, false); });
        return {code, contents(out), contents(err)};
    }
    static std::string contents(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
        std::fclose(file);
        return text;
    }
    static void settle() {
        nextRun();
        ASSERT_EQ(runToEnd([] { door::store::settleEarlierSave(app::kWallFiles); }), -1);
    }
};

// Removing post N leaves the four files as saving the other posts in order would have, the
// log as it was; undo then gives back all five byte for byte. On walls of one, two and three
// posts, each post in turn.
TEST_F(WallCareTest, RemoveAndUndoRoundTripByteForByte) {
    for (size_t count = 1; count <= kPosts.size(); ++count) {
        const std::vector<Post> posts(kPosts.begin(), kPosts.begin() + long(count));
        restore({});
        postAll(posts);
        const Files before = files();
        for (size_t n = 1; n <= count; ++n) {
            const std::string what = std::to_string(count) + " posts, remove " + std::to_string(n);
            // What the wall would be had post n never been written.
            std::vector<Post> others = posts;
            others.erase(others.begin() + long(count - n));  // the list is newest first
            restore({});
            postAll(others);
            Files expected = files();
            expected.erase("TAVORIN.LOG");
            if (before.count("TAVORIN.LOG")) expected["TAVORIN.LOG"] = before.at("TAVORIN.LOG");

            restore(before);
            const Result removed = wall({"remove", std::to_string(n)});
            EXPECT_EQ(removed.code, 0) << what << removed.err;
            EXPECT_EQ(files(), expected) << what;
            EXPECT_NE(removed.out.find("Removed post " + std::to_string(n) + " by " + posts[count - n].name), std::string::npos)
                << removed.out;
            const Result undone = wall({"undo"});
            EXPECT_EQ(undone.code, 0) << what << undone.err;
            EXPECT_EQ(files(), before) << what << ": undo";
        }
    }
}

// A crash after any file call of remove or undo: once the next run has settled, the wall is the
// old one or the new one, never a mix.
TEST_F(WallCareTest, CrashAtEveryFileCallOfRemoveAndUndoLeavesOldOrNew) {
    postAll(kPosts);
    const Files three = files();
    ASSERT_EQ(wall({"remove", "2"}).code, 0);
    const Files two = files();
    ASSERT_NE(two, three);
    const std::filesystem::path backups = ".tavorin-backup";
    // Outside the scratch directory, which each case empties; named for it, as it is the test's own.
    const std::filesystem::path kept = scratchDir_.string() + "-backups";
    std::filesystem::remove_all(kept);
    std::filesystem::copy(backups, kept);
    struct Case {
        const char* command;
        const Files& from;
        const Files& to;
    };
    for (const Case& c : {Case{"remove", three, two}, Case{"undo", two, three}}) {
        const bool undo = std::string(c.command) == "undo";
        const std::vector<std::string> arguments = undo ? std::vector<std::string>{"undo"} : std::vector<std::string>{"remove", "2"};
        auto start = [&] {
            restore(c.from);
            if (undo) std::filesystem::copy(kept, backups);
        };
        // The file calls a whole run makes, so that a crash comes after each of them in turn.
        start();
        static int calls = 0;
        wall(arguments, [](int) { calls = totalFileCalls(); });
        const int total = totalFileCalls() - calls;
        ASSERT_EQ(files(), c.to);
        std::map<std::string, int> outcomes;
        for (int nth = 1; nth <= total + 1; ++nth) {
            start();
            const int code = wall(arguments, [](int n) { platform::sim::failFileCallsFrom(n, EIO); }, nth).code;
            platform::sim::failFileCallsFrom(0, 0);
            settle();
            const Files now = files();
            EXPECT_TRUE(now == c.from || now == c.to) << c.command << ", crash at file call " << nth;
            EXPECT_TRUE(code == 0 ? now == c.to : now == c.from)
                << c.command << ", crash at file call " << nth << ": told " << code << ", the other wall kept";
            ++outcomes[now == c.from ? "old" : "new"];
        }
        EXPECT_GT(outcomes["old"], 10) << c.command;
        EXPECT_GT(outcomes["new"], 0) << c.command;
    }
    std::filesystem::remove_all(kept);
}

// Another node holds the lock: the command waits 30 seconds at most, ends with 33 and says so;
// the wall is untouched.
TEST_F(WallCareTest, BusyWallEndsWith33) {
    postAll(kPosts);
    const Files before = files();
    for (const char* command : {"remove", "undo", "close", "open"}) {
        nextRun();
        platform::sim::holdLockElsewhere(-1);
        const int64_t start = platform::sim::nowMs();
        wall::Command parsed;
        std::string problem;
        ASSERT_TRUE(wall::parseCommandLine(std::string(command) == "remove" ? std::vector<std::string>{"remove", "1"}
                                                                            : std::vector<std::string>{command},
                                           parsed, problem));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(runToEnd([&] { wall::runCommand(parsed, out, err, false); }), 33) << command;
        const int64_t waited = platform::sim::nowMs() - start;
        EXPECT_GE(waited, 30000) << command;
        EXPECT_LE(waited, 31500) << command;
        EXPECT_EQ(contents(out), "") << command;
        EXPECT_NE(contents(err).find("tavorin-wall: the wall is busy"), std::string::npos) << command;
        EXPECT_EQ(files(), before) << command;
    }
}

TEST_F(WallCareTest, ListShowsThePostsNewestFirstAndWhichCallersSee) {
    EXPECT_EQ(wall({"list"}).out, "The wall is empty: no post has been saved yet.\n");
    postAll(kPosts);
    const Result listed = wall({"list", "--log"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out.substr(0, listed.out.find("\nPost log")),
              "1. Cid  (shown to callers)\n   c1\n   c2\n   c3\n"
              "2. Bob Quux  (shown to callers)\n   blink red on blue\n   two\n   3\n"
              "3. Ann  (kept, not shown: callers see posts 1 and 2)\n   first yellow plain\n   \n   three\n");
    const std::string log = listed.out.substr(listed.out.find("\nPost log"));
    EXPECT_NE(log.find("07-04-95 12:00:00  Ann\n   first yellow plain\n   three\n"), std::string::npos) << log;
}

TEST_F(WallCareTest, CommandLinesThatAreNotOne) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"frob"}, {"remove"}, {"remove", "x"}, {"remove", "1", "2"},
                                               {"export"}, {"export", "--json", "--html"}, {"list", "--json"},
                                               {"undo", "--log"}, {"--dir"}, {"--frob", "list"}}) {
        wall::Command command;
        std::string problem;
        EXPECT_FALSE(wall::parseCommandLine(arguments, command, problem)) << arguments.size();
        EXPECT_FALSE(problem.empty());
    }
    postAll({kPosts[0]});
    // Output that cannot be written (a full disk under the cron job's page) is a failure.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"list"}, {"export", "--json"}, {"export", "--html"}}) {
        nextRun();
        wall::Command command;
        std::string problem;
        ASSERT_TRUE(wall::parseCommandLine(arguments, command, problem));
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(runToEnd([&] { wall::runCommand(command, full, err, false); }), 1) << arguments.back();
        EXPECT_EQ(contents(err), "tavorin-wall: cannot write the output: No space left on device\n");
        std::fclose(full);
    }
    for (const char* n : {"0", "2"}) {
        const Result result = wall({"remove", n});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, std::string("tavorin-wall: there is no post ") + n + " on the wall (it holds 1)\n");
    }
    restore({});
    EXPECT_EQ(wall({"undo"}).err, "tavorin-wall: there is no backup to bring back\n");
}

// Ten backups are kept, the oldest dropped; undo steps back one change at a time.
TEST_F(WallCareTest, TheLastTenBackupsAndUndoStepByStep) {
    std::vector<Files> states{files()};
    for (int i = 1; i <= 12; ++i) {
        postAll({{"P" + std::to_string(i), {"line", "", ""}}});
        states.push_back(files());
    }
    const Result listed = wall({"backups"});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 10);
    EXPECT_NE(listed.out.find(" 1  1995-07-04 12:00:00  before"), std::string::npos) << listed.out;  // the clock's year
    EXPECT_NE(listed.out.find("before a post by P12\n"), std::string::npos);
    EXPECT_NE(listed.out.find("before a post by P3\n"), std::string::npos);
    EXPECT_EQ(listed.out.find("before a post by P2\n"), std::string::npos);
    for (int back = 1; back <= 10; ++back) {
        ASSERT_EQ(wall({"undo"}).code, 0) << back;
        EXPECT_EQ(files(), states[size_t(12 - back)]) << back;
    }
    EXPECT_EQ(wall({"undo"}).code, 1);
}

// A closed wall: an ANSI caller gets its line on row 23 instead of the question, a plain caller
// instead of the notice; a key ends the door as a no would. Open gives the question back.
TEST_F(WallCareTest, ClosedWallShowsItsLineInsteadOfTheQuestion) {
    postAll({kPosts[0]});
    struct Case {
        std::vector<std::string> close;
        std::string line;
    };
    for (const Case& c : {Case{{"close"}, "The wall is closed for new posts."},
                          Case{{"close", "Back", "on", "Monday", "\x1b[2J"}, "Back on Monday"}}) {
        const Result closed = wall(c.close);
        EXPECT_EQ(closed.code, 0) << closed.err;
        for (bool ansi : {true, false}) {
            nextRun();
            door::session.userName = "Eve";
            door::session.graphicsMode = ansi;
            EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
            // Unanswered: the inactivity message scrolls the window up by two rows.
            EXPECT_EQ(row(21), " " + c.line) << ansi;
            EXPECT_EQ(platform::sim::cellAttr(2, 21), ansi ? 0x0E : 0x07);
            for (int r = 1; r <= 23; ++r) {
                EXPECT_EQ(row(r).find("do you want to post"), std::string::npos);
                EXPECT_EQ(row(r).find("Sorry...."), std::string::npos);
            }
        }
        const Files before = files();
        nextRun();
        door::session.userName = "Eve";
        platform::sim::pushKeys("y\r\r\rS");
        EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
        EXPECT_EQ(files(), before) << "a yes posts nothing";
    }
    EXPECT_EQ(wall({"open"}).out, "The wall is open: callers may post again.\n");
    EXPECT_EQ(wall({"open"}).out, "The wall was open already.\n");
    nextRun();
    door::session.userName = "Eve";
    EXPECT_EQ(runToEnd([] { app::askToPost(); }), 0);
    EXPECT_NE(row(21).find("do you want to post"), std::string::npos);
}

// After a committed post the hook gets the post as JSON on its standard input, once the caller
// has read that the post is on the wall; the caller's name is never part of what is started.
// Every byte the line filter lets through comes out as valid, escaped JSON.
TEST_F(WallCareTest, HookGetsThePostAsJson) {
    postAll({kPosts[0]});
    EXPECT_TRUE(platform::sim::backgroundRuns().empty()) << "no hook without TAVORIN_ON_POST";

    std::string hostile;
    for (int b = 0x20; b < 0x7F; ++b) hostile += char(b);
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += char(b);
    nextRun();
    platform::sim::setEnv("TAVORIN_ON_POST", "/usr/local/bin/wall-hook");
    door::session.nodeNumber = 4;
    door::session.bbsType = "GAP";
    platform::sim::pushKey('Y');
    typePost("Eve \"x\" </script>&", hostile.substr(0, 78), hostile.substr(78) + "\x1b[1;31mred", high.substr(0, 78));
    platform::sim::pushKey(' ');  // ends the confirmation
    ASSERT_EQ(runToEnd([] { app::askToPost(); }), -1);
    ASSERT_EQ(platform::sim::backgroundRuns().size(), 1u);
    const platform::sim::BackgroundRun& run = platform::sim::backgroundRuns()[0];
    EXPECT_EQ(run.program, "/usr/local/bin/wall-hook");
    EXPECT_NE(run.screen.at(22).find("Your message is on the wall!"), std::string::npos) << "the hook began first";
    const std::string& json = run.input;
    EXPECT_EQ(json.substr(0, 58), "{\"version\":1,\"name\":\"Eve \\\"x\\\" \\u003c/script\\u003e\\u0026\",");
    EXPECT_EQ(json.back(), '\n');
    for (char c : json.substr(0, json.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a raw control byte";
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_NE(json.find("\\\\"), std::string::npos) << "the backslash escaped";
    EXPECT_NE(json.find("{\"text\":\"red\",\"fg\":12,\"bg\":0}"), std::string::npos) << "the colour as data";
    EXPECT_NE(json.find("\xC3\x87\xC3\xBC"), std::string::npos) << "CP437 80h 81h as UTF-8";
    EXPECT_NE(json.find("\"shown\":true,\"date\":\"07-04-95\",\"time\":\"12:00:00\",\"node\":4,\"bbs\":\"GAP\"}"),
              std::string::npos)
        << json;
}

// A caller who hangs up as the post is saved: the door ends before the confirmation, and the
// hook still gets the post, once.
TEST_F(WallCareTest, HookStartsWhenTheDoorEndsBeforeTheConfirmation) {
    platform::sim::setEnv("TAVORIN_ON_POST", "/usr/local/bin/wall-hook");
    typePost("Ann", "saved as the line dropped", "", "");
    EXPECT_EQ(runToEnd([] {
                  app::enterMessage();
                  platform::endProgram(0);
              }),
              0);
    ASSERT_EQ(platform::sim::backgroundRuns().size(), 1u);
    EXPECT_NE(platform::sim::backgroundRuns()[0].input.find("\"saved as the line dropped\""), std::string::npos);
}

}  // namespace
