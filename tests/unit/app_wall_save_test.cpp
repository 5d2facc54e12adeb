// The wall's save as one commit: whichever file call fails or is the last before a crash, the
// five files show the old wall or the new one (after the next run has settled the journal),
// never a mix; a save that ended with an error never shows up later; and the next save works.
// Also the bounded, watched wait for the lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/message_entry.h"
#include "app_test.h"
#include "door/store/file_set.h"
#include "platform/sim.h"

namespace {

using app_test::AppTest;
using platform::sim::FileCall;

using Wall = std::map<std::string, std::string>;  // file name to content; missing files absent

const char* const kWallNames[] = {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS", "TAVORIN.LOG"};

class WallSaveTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::sim::setCommandLine({"door.cfg", "LOG"});
    }

    static Wall wall() {
        Wall files;
        for (const char* name : kWallNames) {
            if (std::filesystem::exists(name)) files[name] = readFile(name);
        }
        return files;
    }
    static void restore(const Wall& files) {
        for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry);
        for (const auto& [name, bytes] : files) writeFile(name, bytes);
    }
    static std::set<std::string> directory() {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(".")) names.insert(entry.path().filename());
        return names;
    }
    // A fresh machine, as a new process would be; the files stay.
    static void nextRun() {
        resetMachine();
        app::resetAppState();
        platform::sim::setCommandLine({"door.cfg", "LOG"});
        startDoorClock();
        door::session.minutesLeft = 60;
    }
    // The next run's start: it settles what the failed one left before anything is shown.
    static void settle() {
        nextRun();
        ASSERT_EQ(runToEnd([] { door::store::settleEarlierSave(app::kWallFiles); }), -1);
    }

    // Two walls to save on: before the first post (no file at all), and a full one whose log
    // ends at a Ctrl-Z with bytes after it.
    static std::vector<Wall> startingWalls() {
        std::vector<Wall> walls{Wall{}};
        nextRun();
        for (const char* name : {"Ann", "Cid", "Dee"}) EXPECT_EQ(post(name, "one", "two", "three"), -1);
        writeFile("TAVORIN.LOG", readFile("TAVORIN.LOG") + "\x1a" + std::string(40, 'j'));
        walls.push_back(wall());
        return walls;
    }

    // The wall that Bob's post makes of `old`, and the file calls of each kind it takes.
    static Wall saved(const Wall& old, std::map<FileCall, int>* calls = nullptr) {
        restore(old);
        nextRun();
        std::map<FileCall, int> before;
        for (FileCall call : kCalls) before[call] = platform::sim::fileCalls(call);
        EXPECT_EQ(post("Bob", "new", "post", "here"), -1);
        if (calls != nullptr) {
            for (FileCall call : kCalls) (*calls)[call] = platform::sim::fileCalls(call) - before[call];
        }
        return wall();
    }

    // Each file of `now` as "old", "new", "missing" or "other", so that a failure shows which.
    static std::string compared(const Wall& now, const Wall& old, const Wall& updated) {
        std::string text;
        for (const char* name : kWallNames) {
            auto get = [name](const Wall& w) { return w.count(name) ? w.at(name) : std::string("<missing>"); };
            const std::string n = get(now);
            text += std::string(name) + ":" +
                    (n == get(old) ? "old" : n == get(updated) ? "new" : n == "<missing>" ? "missing" : "other") + " ";
        }
        return text;
    }
    static std::string allOld() { return "TAVORIN.Dat:old TAVORIN.ASC:old TAVORI.CLR:old TAVORI.BBS:old TAVORIN.LOG:old "; }
    static std::string allNew() { return "TAVORIN.Dat:new TAVORIN.ASC:new TAVORI.CLR:new TAVORI.BBS:new TAVORIN.LOG:new "; }

    // After a run that ended with `code`, and the next run's settling: the old wall when the
    // save failed, the new one when it ended well; then the next save works on top of it.
    static void expectWhole(int code, const Wall& old, const Wall& updated, const std::string& what) {
        settle();
        const Wall now = wall();
        if (code == -1) {
            EXPECT_EQ(compared(now, old, updated), allNew()) << what << ": a save that ended well is not all there";
        } else {
            EXPECT_NE(code, 0) << what;
            EXPECT_EQ(compared(now, old, updated), allOld()) << what << ": a save that failed with " << code;
        }
        nextRun();
        ASSERT_EQ(post("Eve", "next", "save", "works"), -1) << what;
        const Wall after = wall();
        restore(now);
        nextRun();
        ASSERT_EQ(post("Eve", "next", "save", "works"), -1) << what;
        EXPECT_TRUE(wall() == after) << what << ": the next save differs";
        std::set<std::string> expected(std::begin(kWallNames), std::end(kWallNames));
        expected.insert("TAVORIN.Lck");
        EXPECT_EQ(directory(), expected) << what << ": temporaries or a journal left behind";
    }

    static constexpr FileCall kCalls[] = {FileCall::Open,  FileCall::Read,   FileCall::Write, FileCall::Sync,
                                          FileCall::Close, FileCall::Rename, FileCall::Delete};
};

const char* callName(FileCall call) {
    switch (call) {
        case FileCall::Open: return "open";
        case FileCall::Read: return "read";
        case FileCall::Write: return "write";
        case FileCall::Sync: return "fsync";
        case FileCall::Close: return "close";
        case FileCall::Rename: return "rename";
        case FileCall::Delete: return "delete";
        default: return "lock";
    }
}

// Every write, flush, close, rename (and open, read, delete) of the save fails in turn, with
// an I/O error and with a full disk.
TEST_F(WallSaveTest, EveryFailingFileCallLeavesTheOldWallOrTheNew) {
    for (const Wall& old : startingWalls()) {
        std::map<FileCall, int> calls;
        const Wall updated = saved(old, &calls);
        ASSERT_NE(updated, old);
        int failedSaves = 0;
        for (FileCall call : kCalls) {
            ASSERT_GT(calls[call], 0) << callName(call);
            for (int error : {EIO, ENOSPC}) {
                for (int nth = 1; nth <= calls[call]; ++nth) {
                    const std::string what = std::string(callName(call)) + " " + std::to_string(nth) + " of " +
                                             std::to_string(calls[call]) + " failing with errno " +
                                             std::to_string(error) + (old.empty() ? ", first post" : "");
                    restore(old);
                    nextRun();
                    platform::sim::failFileCall(call, nth, error);
                    const int code = post("Bob", "new", "post", "here");
                    if (code != -1) ++failedSaves;
                    if (call == FileCall::Write && error == ENOSPC && code != -1) {
                        EXPECT_EQ(code, 101) << what;
                    }
                    expectWhole(code, old, updated, what);
                    if (HasFatalFailure()) return;
                }
            }
        }
        EXPECT_GT(failedSaves, 20);
    }
}

// A crash (a kill, a power cut) after any file call: nothing more reaches the disk. The next
// run finds the old wall or, once the journal is there, completes the new one.
TEST_F(WallSaveTest, CrashAfterEveryFileCallLeavesTheOldWallOrTheNew) {
    for (const Wall& old : startingWalls()) {
        std::map<FileCall, int> calls;
        const Wall updated = saved(old, &calls);
        int total = 0;
        for (const auto& [call, count] : calls) total += count;
        total += 2;  // the lock's open and its attempt
        std::map<std::string, int> outcomes;
        for (int nth = 1; nth <= total + 1; ++nth) {
            restore(old);
            nextRun();
            platform::sim::failFileCallsFrom(nth, EIO);
            const int code = post("Bob", "new", "post", "here");
            platform::sim::failFileCallsFrom(0, 0);
            settle();
            const Wall now = wall();
            const std::string what = "crash at file call " + std::to_string(nth) + (old.empty() ? ", first post" : "");
            EXPECT_TRUE(now == old || now == updated) << what << ": " << compared(now, old, updated);
            if (code != -1) {
                EXPECT_TRUE(now == old) << what << ": a failed save shows up later";
            }
            ++outcomes[now == old ? "old wall" : "new wall"];
        }
        EXPECT_GT(outcomes["old wall"], 10);
        EXPECT_GT(outcomes["new wall"], 3);
    }
}

TEST_F(WallSaveTest, JournalThatIsNotIntactIsNotRolledForward) {
    ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
    const Wall old = wall();
    writeFile("TAVORIN.Tmp", "stale");
    for (const std::string& journal :
         {std::string("TAVORIN JOURNAL 1\r\nR\r\nTAVORIN.Tmp\r\nTAVORIN.Dat\r\nE 00000000\r\n"),
          std::string("TAVORIN JOURNAL 1\r\nR\r\nTAVORIN.Tmp\r\nTAVO")}) {
        writeFile("TAVORIN.Jnl", journal);
        settle();
        EXPECT_EQ(wall(), old);
        EXPECT_FALSE(std::filesystem::exists("TAVORIN.Jnl"));
    }
}

// What ends the wait for a lock another node holds, with the caller on the line.
TEST_F(WallSaveTest, LockWaitIsBoundedAndWatched) {
    struct Case {
        const char* what;
        void (*duringTheWait)();
        int code;
        const char* message;
        int64_t atLeastMs;
        int64_t atMostMs;
        bool callerTold;
        int row;  // where the message stands at the end
    };
    const Case cases[] = {
        {"held for good", nullptr, 33, "Sorry, the wall is busy! Your message could not be saved.", 30000, 31500,
         true, 23},
        {"the caller hangs up", [] { platform::sim::detachCaller(1); }, 0, "Loss of Carrier Detected!  Returning to BBS!",
         0, 1100, false, 22},
        {"the time runs out", [] { platform::sim::advanceMs(90 * 60 * 1000); }, 0, "Sorry, your time has expired!", 0,
         1600 + 90 * 60 * 1000, true, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nextRun();
        consoleAsAtStartUp();
        callerOnLine();
        platform::setExitProc(&door::doorShutDown);
        writeFile("TAVORIN.Dat", "old");
        platform::sim::holdLockElsewhere(c.duringTheWait ? 50 : -1, c.duringTheWait);
        const int64_t start = platform::sim::nowMs();
        EXPECT_EQ(post("Bob", "new", "post", "here"), c.code);
        const int64_t waited = platform::sim::nowMs() - start;
        EXPECT_GE(waited, c.atLeastMs);
        EXPECT_LE(waited, c.atMostMs);
        EXPECT_EQ(app_test::trimmedRow(c.row), c.message);
        EXPECT_EQ(platform::sim::cellAttr(1, c.row), 14) << "yellow on black";
        if (c.callerTold) {
            EXPECT_NE(platform::sim::lineOutput(1).find(c.message), std::string::npos) << "the caller is told too";
        }
        EXPECT_EQ(readFile("TAVORIN.Dat"), "old");
        EXPECT_EQ(directory(), (std::set<std::string>{"TAVORIN.Dat", "TAVORIN.Lck"}));
    }
}

}  // namespace
