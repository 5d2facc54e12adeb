// What the sysop is told beside the screens: the failed file operations the DOS services keep,
// the line for each set-up error and limit, and the file-error end with its notice on row 23.
#include "door/program/diagnostics.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "door/io/output.h"
#include "door/keys/key_wait.h"
#include "door/setup/configuration.h"
#include "tests/unit/door_test.h"

namespace door {
namespace {

namespace sim = platform::sim;
using platform::FileFailure;
using platform::Text;

class DiagnosticsTest : public DoorTest {
protected:
    std::string dir() const { return scratchDir_.string(); }

    static std::string describe(const FileFailure& f) {
        return std::to_string(f.error) + " " + f.operation + " [" + f.path + "] [" + f.otherPath + "] " + f.reason;
    }
};

TEST_F(DiagnosticsTest, FailedFileOperationsAreKeptWithHostPathAndReason) {
    writeFile("A.TMP", "a");
    writeFile("B.DAT", "b");
    mkdir("SUB", 0755);
    mkfifo("PIPE", 0644);
    const std::string d = dir() + "/";
    struct Case {
        const char* what;
        int (*operation)();
        std::string expected;
    };
    const Case cases[] = {
        {"a missing file", [] { platform::FileHandle h; return platform::dosOpen("nope.txt", platform::OpenMode::ReadOnly, h); },
         "2 open [" + d + "nope.txt] [] No such file or directory"},
        {"a pipe is only opened to be refused",
         [] { platform::FileHandle h; return platform::dosOpen("pipe", platform::OpenMode::ReadOnly, h); },
         "5 open [" + d + "PIPE] [] not a regular file"},
        {"a directory", [] { platform::FileHandle h; return platform::dosOpen("SUB", platform::OpenMode::ReadOnly, h); },
         "5 open [" + d + "SUB] [] Is a directory"},
        {"a rename onto a file that exists", [] { return platform::dosRename("a.tmp", "b.dat"); },
         "5 rename [" + d + "A.TMP] [" + d + "B.DAT] File exists"},
        {"a rename of nothing", [] { return platform::dosRename("none.tmp", "b.new"); },
         "2 rename [" + d + "none.tmp] [" + d + "b.new] No such file or directory"},
        {"a handle never opened", [] { return platform::dosClose(99); }, "6 close [] [] Bad file descriptor"},
        {"a full disk",
         [] {
             platform::FileHandle h;
             platform::dosCreate("FULL.TMP", h);
             sim::failWritesAfter(2);
             uint16_t written = 0;
             return platform::dosWrite(h, "abcd", 4, written);
         },
         "101 write [" + d + "FULL.TMP] [] No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::failWritesAfter(-1);
        const int error = c.operation();
        EXPECT_NE(error, 0);
        EXPECT_EQ(describe(platform::fileFailure()), c.expected);
        EXPECT_EQ(describe(platform::fileFailure(error)), c.expected);
    }
}

TEST_F(DiagnosticsTest, TheFailureThatEndedTheDoorIsFoundPastLaterOnes) {
    writeFile("TAVORIN.Tmp", "new");
    writeFile("TAVORIN.Dat", "old");
    EXPECT_EQ(platform::dosRename("TAVORIN.Tmp", "TAVORIN.Dat"), 5);
    EXPECT_EQ(platform::dosDelete("ASCII.Tmp"), 2);  // giving up, the save cleans up what is not there
    EXPECT_EQ(std::string(platform::fileFailure().operation), "delete");
    EXPECT_EQ(std::string(platform::fileFailure(5).operation), "rename");
    EXPECT_EQ(platform::fileFailure(101).error, 0);
    // A successful operation leaves what was kept alone; a fresh machine forgets it.
    platform::FileHandle h;
    ASSERT_EQ(platform::dosOpen("TAVORIN.Dat", platform::OpenMode::ReadOnly, h), 0);
    platform::dosClose(h);
    EXPECT_EQ(std::string(platform::fileFailure().operation), "delete");
    resetMachine();
    EXPECT_EQ(platform::fileFailure().error, 0);
}

// A file-error end: the operation, the names and the directory for the sysop; the notice in
// yellow on row 23 of both screens, what stood there cleared.
TEST_F(DiagnosticsTest, FileErrorEndTellsTheSysopAndTheCaller) {
    consoleAsAtStartUp();
    callerOnLine();
    platform::setExitProc(&doorShutDown);
    fileErrorNotice = "The wall could not be saved. Please tell the sysop.";
    doorGotoXY(1, 23);
    doorWrite("[S]ave or [A]bort this message, and more text to be cleared");
    writeFile("TAVORIN.Tmp", "new");
    writeFile("TAVORIN.Dat", "old");
    sim::takeLineOutput(1);
    const int code = runToEnd([] { platform::endProgram(platform::dosRename("TAVORIN.Tmp", "TAVORIN.Dat")); });
    EXPECT_EQ(code, 5);
    EXPECT_EQ(sim::diagnostics(),
              std::vector<std::string>{"tavorin: rename TAVORIN.Tmp -> TAVORIN.Dat in " + dir() + ": File exists"});
    EXPECT_EQ(row(23), "The wall could not be saved. Please tell the sysop.");
    EXPECT_EQ(sim::cellAttr(1, 23), 0x0E);
    const std::string line = sim::lineOutput(1);
    EXPECT_NE(line.find("\x1b[23;1H\x1b[0;1;33;40m\x1b[KThe wall could not be saved. Please tell the sysop."),
              std::string::npos)
        << line;
}

TEST_F(DiagnosticsTest, OtherEndsTellNoFileError) {
    consoleAsAtStartUp();
    platform::setExitProc(&doorShutDown);
    EXPECT_EQ(platform::dosDelete("NOPE"), 2);  // a file that was looked for and not there
    EXPECT_EQ(runToEnd([] { platform::endProgram(0); }), 0);
    EXPECT_EQ(sim::diagnostics(), std::vector<std::string>{});
    EXPECT_EQ(row(23), "");

    resetMachine();
    consoleAsAtStartUp();
    platform::setExitProc(&doorShutDown);
    // An end with an error no file operation returned (a platform setting's 1).
    EXPECT_EQ(runToEnd([] { platform::endProgram(1); }), 1);
    EXPECT_EQ(sim::diagnostics(), std::vector<std::string>{});
}

// Each set-up error's line: the local screen's message without its "■ ", and for a file the
// host path and the reason rather than the DOS spelling of the directory.
TEST_F(DiagnosticsTest, SetUpErrorsAndLimitsAreToldAsOnePlainLine) {
    const std::string d = dir() + "/";
    mkdir("node", 0755);
    mkdir("fifo", 0755);
    mkfifo("fifo/DOOR.SYS", 0644);
    mkdir("word", 0755);
    writeFile("word/DOOR.SYS", "COM1:\r\n2400\r\n\r\nnode\r\n");
    writeFile("gap.cfg", "GAP\r\n" + d + "node\r\n\r\n\r\n0\r\n");
    writeFile("fifo.cfg", "GAP\r\n" + d + "fifo\r\n\r\n\r\n0\r\n");
    writeFile("word.cfg", "GAP\r\n" + d + "word\r\n\r\n\r\n0\r\n");
    writeFile("type.cfg", "Maximus\r\n\r\n\r\n\r\n0\r\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{}, "ERROR: Config file name not specified on command line!"},
        {{"nope.cfg"}, "ERROR: Unable to open file 'nope.cfg'! (" + d + "nope.cfg: No such file or directory)"},
        {{"type.cfg"}, "Error in configuration--invalid BBS type 'MAXIMUS'!"},
        {{"gap.cfg"}, "ERROR: DOOR.SYS not found! (" + d + "node/door.sys: No such file or directory)"},
        {{"fifo.cfg"}, "ERROR: DOOR.SYS not found! (" + d + "fifo/DOOR.SYS: not a regular file)"},
        {{"word.cfg"}, "ERROR: Could not read from file: DOOR.SYS (" + d + "word/DOOR.SYS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        resetMachine();
        sim::setCommandLine(c.arguments);
        EXPECT_EQ(runToEnd([] { doorStartUp(); }), 0);
        EXPECT_EQ(sim::diagnostics(), std::vector<std::string>{"tavorin: " + c.line});
    }

    resetMachine();
    consoleAsAtStartUp();
    callerOnLine();
    sim::detachCaller(1);
    EXPECT_EQ(runToEnd([] { doorReadKey(); }), 0);
    EXPECT_EQ(sim::diagnostics(), std::vector<std::string>{"tavorin: Loss of Carrier Detected!  Returning to BBS!"});
}

}  // namespace
}  // namespace door
