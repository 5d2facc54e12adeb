// The wall's save as one commit: whichever file call fails or is the last before a crash, the
// five files show the old wall or the new one (after the next run has settled the journal),
// never a mix; a save that ended with an error never shows up later; and the next save works.
// Also the bounded, watched wait for the lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/message_entry.h"
#include "app_test.h"
#include "door/store/file_set.h"
#include "platform/sim.h"
#include "tests/journal_text.h"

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
        expected.insert(".tavorin-backup");  // the wall as it was before each change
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
            } else {
                EXPECT_TRUE(now == updated) << what << ": a save told as done is not on the wall";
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

// A wall folder shared by the node users of a group is input: a journal or a file planted there
// by any member (or left by a crashed node) never makes the door act outside the folder.
class SharedWallTest : public WallSaveTest {
protected:
    void SetUp() override {
        WallSaveTest::SetUp();
        outside_ = scratchDir_.string() + "-outside";
        std::filesystem::create_directory(outside_);
        writeFile(outside_ + "/victim.txt", "bbs1's own file\r\n");
        writeFile(outside_ + "/secret.txt", "private key material\r\n");
        ASSERT_EQ(post("Ann", "one", "two", "three"), -1);
        old_ = wall();
    }
    void TearDown() override {
        std::filesystem::remove_all(outside_);
        WallSaveTest::TearDown();
    }
    static Wall folder(const std::string& path) {
        Wall files;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const std::string name = entry.path().filename();
            files[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry).string()
                          : entry.is_regular_file() ? readFile(entry.path()) : "<not a file>";
        }
        return files;
    }
    static bool toldSysop(const std::string& words) {
        for (const std::string& line : platform::sim::diagnostics()) {
            if (line.find(words) != std::string::npos) return true;
        }
        return false;
    }
    std::string outside_;
    Wall old_;
};

TEST_F(SharedWallTest, CraftedJournalsAreSetAsideAndNeverActedOn) {
    using journal_text::appended;
    using journal_text::journal;
    using journal_text::replaced;
    const std::string o = outside_;
    std::string drive = "C:" + o + "\\victim.txt";
    for (char& c : drive) c = c == '/' ? '\\' : c;
    const std::string wallLog = readFile("TAVORIN.LOG");
    const std::string logEnd = std::to_string(wallLog.size()) + " " + std::to_string(wallLog.size());
    struct Case {
        const char* what;
        std::string journal;
        std::string temp;  // written as TAVORIN.Tmp beside it
    };
    const std::string bytes = "wall content\r\n";
    const Case cases[] = {
        {"absolute target", journal(replaced("TAVORIN.Tmp", o + "/victim.txt", bytes)), bytes},
        {"absolute source", journal(replaced(o + "/secret.txt", "TAVORIN.Dat", "private key material\r\n")), ""},
        {"../ target", journal(replaced("TAVORIN.Tmp", "../" + std::filesystem::path(o).filename().string() + "/victim.txt", bytes)), bytes},
        {"..\\ target", journal(replaced("TAVORIN.Tmp", "..\\victim.txt", bytes)), bytes},
        {"drive letter", journal(replaced("TAVORIN.Tmp", drive, bytes)), bytes},
        {"another file's temporary", journal(replaced("TAVORIN.Tmp", "TAVORI.CLR", bytes)), bytes},
        {"append outside", journal(appended("0 0", o + "/authorized_keys", "ssh-ed25519 AAAA bbs2")), ""},
        {"append longer than any save", journal(appended(logEnd, "TAVORIN.LOG", std::string(5000, 'x'))), ""},
        {"append at 2^31 - 1", journal(appended("2147483647 2147483647", "TAVORIN.LOG", "x")), ""},
        {"append with a wrong length", journal("A 0 0 5000\r\nTAVORIN.LOG\r\nshort\r\n"), ""},
        {"one file twice", journal(replaced("TAVORIN.Tmp", "TAVORIN.Dat", bytes) + replaced("TAVORIN.Tmp", "TAVORIN.Dat", bytes)), bytes},
        {"an unknown entry", journal("X\r\n"), ""},
        {"the temporaries deleted", journal(replaced("TAVORIN.Tmp", "TAVORIN.Dat", bytes) + appended(logEnd, "TAVORIN.LOG", "a post")), ""},
        {"a temporary not its own", journal(replaced("TAVORIN.Tmp", "TAVORIN.Dat", bytes)), "other bytes"},
        {"a journal of an older door", "TAVORIN JOURNAL 1\r\nR\r\nTAVORIN.Tmp\r\nTAVORIN.Dat\r\nE 00000000\r\n", bytes},
        {"the journal is a link", "", bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore(old_);
        writeFile(outside_ + "/planted.Jnl", journal(replaced("TAVORIN.Tmp", "TAVORIN.Dat", bytes)));
        const Wall outside = folder(outside_);
        if (!c.temp.empty()) writeFile("TAVORIN.Tmp", c.temp);
        if (c.journal.empty()) {
            std::filesystem::create_symlink(outside_ + "/planted.Jnl", "TAVORIN.Jnl");
        } else {
            writeFile("TAVORIN.Jnl", c.journal);
        }
        settle();
        EXPECT_EQ(compared(wall(), old_, old_), allOld());
        EXPECT_EQ(folder(outside_), outside);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("TAVORIN.Jnl")));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status("TAVORIN.Bad")));
        EXPECT_TRUE(toldSysop("TAVORIN.Jnl is not acted on")) << "the sysop is told";
        // The next post goes on from the old wall.
        nextRun();
        EXPECT_EQ(post("Bob", "new", "post", "here"), -1);
        EXPECT_NE(readFile("TAVORIN.Dat").find("new"), std::string::npos);
        EXPECT_EQ(folder(outside_), outside);
    }
}

// What a member of the group can plant where a file of the wall stands. A leftover temporary,
// whatever it is, is deleted and made anew; a wall file that is a link or not a regular file
// ends the save before the commit with 5, the sysop told which.
TEST_F(SharedWallTest, PlantedLinksAndOddFilesAreNeverFollowed) {
    enum Kind { Link, Directory, Pipe };
    struct Case {
        const char* name;
        Kind kind;
        bool saves;
    };
    const Case cases[] = {
        {"TAVORIN.Tmp", Link, true},   {"ASCII.Tmp", Link, true},     {"TAVORCLR.Tmp", Link, true},
        {"TAVORBBS.Tmp", Link, true},  {"TAVORJNL.Tmp", Link, true},  {"TAVORIN.Tmp", Pipe, true},
        {"TAVORIN.LOG", Link, false},  {"TAVORIN.Dat", Link, false},  {"TAVORIN.ASC", Link, false},
        {"TAVORI.CLR", Link, false},   {"TAVORI.BBS", Link, false},   {"TAVORIN.Lck", Link, false},
        {"TAVORIN.LOG", Directory, false}, {"TAVORIN.Dat", Pipe, false},
    };
    const Wall updated = saved(old_);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.kind == Link ? " a link" : c.kind == Pipe ? " a pipe" : " a directory"));
        restore(old_);
        const Wall outside = folder(outside_);
        std::filesystem::remove(c.name);
        if (c.kind == Link) std::filesystem::create_symlink(outside_ + (c.saves ? "/victim.txt" : "/secret.txt"), c.name);
        if (c.kind == Directory) std::filesystem::create_directory(c.name);
        if (c.kind == Pipe) {
            ASSERT_EQ(::mkfifo(c.name, 0660), 0);
        }
        nextRun();
        const int code = post("Bob", "new", "post", "here");
        EXPECT_EQ(folder(outside_), outside) << "nothing outside the wall changes";
        Wall now = folder(".");
        if (c.saves) {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(compared(wall(), old_, updated), allNew());
            EXPECT_EQ(now.count(c.name), 0u) << "the leftover is gone";
            continue;
        }
        EXPECT_EQ(code, 5);
        // What the sysop's line is made of.
        const platform::FileFailure failure = platform::fileFailure(5);
        EXPECT_EQ(std::filesystem::path(failure.path).filename(), c.name);
        EXPECT_TRUE(std::string(failure.reason) == (c.kind == Link ? "a symbolic link" : "not a regular file") ||
                    (c.kind == Directory && std::string(failure.reason) == std::strerror(EISDIR)))
            << failure.reason;
        EXPECT_TRUE(now.at(c.name).rfind("-> ", 0) == 0 || now.at(c.name) == "<not a file>") << "still what was planted";
        for (const auto& [name, bytes] : old_) {
            if (name != c.name) {
                EXPECT_EQ(now[name], bytes) << name << " is not the old wall";
            }
            EXPECT_EQ(now[name].find("private"), std::string::npos) << "no private byte reaches " << name;
        }
        settle();
        EXPECT_EQ(folder(outside_), outside);
    }
}

// Every file the door makes in the wall folder is rw-rw---- whatever the umask, so another node
// user of the group can always read and replace it.
// A node killed just after its commit leaves the journal and the temporaries for the next node,
// which may be another user's.
TEST_F(SharedWallTest, FilesAreMadeForTheGroupWhateverTheUmask) {
    int renames = 0;
    for (bool cutAfterTheCommit : {false, true}) {
        SCOPED_TRACE(cutAfterTheCommit ? "cut after the commit" : "a whole save");
        restore(Wall{});
        const mode_t before = ::umask(077);
        nextRun();
        // The last five renames put the five new files in place, after the journal's.
        if (cutAfterTheCommit) platform::sim::failFileCall(FileCall::Rename, renames - 4, EIO);
        const int counted = platform::sim::fileCalls(FileCall::Rename);
        const int code = post("Bob", "new", "post", "here");
        renames = platform::sim::fileCalls(FileCall::Rename) - counted;
        ::umask(before);
        ASSERT_EQ(code, -1);
        EXPECT_EQ(std::filesystem::exists("TAVORIN.Jnl"), cutAfterTheCommit);
        // The backups' folder and its copies too.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
            struct stat st {};
            ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0770u : 0660u) << entry.path();
        }
    }
}

// What the caller is shown of the wall (its screen files, the closed wall's line) is never read
// through a link another node user put in its place.
TEST_F(SharedWallTest, NothingIsShownThroughALink) {
    for (const char* name : {"TAVORI.CLR", "TAVORI.BBS", "TAVORIN.Cls"}) {
        for (bool graphics : {true, false}) {
            SCOPED_TRACE(std::string(name) + (graphics ? ", ANSI caller" : ", plain caller"));
            restore(old_);
            std::filesystem::remove(name);
            std::filesystem::create_symlink(outside_ + "/secret.txt", name);
            nextRun();
            door::session.userName = "Cid";
            door::session.graphicsMode = graphics;
            callerOnLine();
            platform::sim::pushKeys("nn");
            runToEnd([] { app::askToPost(); });
            EXPECT_EQ(platform::sim::lineOutput(1).find("private"), std::string::npos);
        }
    }
}

}  // namespace
