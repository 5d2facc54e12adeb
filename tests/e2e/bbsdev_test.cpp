// BBSDEV.DRP as ENiGMA writes it, through the wrapper `tavorin-door BBSDEV -`: the caller on
// standard input and output (a socket), the file named by BBSDEV_DRP. The character set the
// file names is what the caller gets, with no --utf8; a line the door cannot drive is refused.
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "line_helpers.h"

namespace e2e {
namespace {

std::string wrapper() { return sourceDir() + "/bin/tavorin-door"; }

// Log-off `minutes` and a half from now, in UTC, so that the minutes left read as `minutes`.
std::string logoffIn(int minutes) {
  const std::time_t at = std::time(nullptr) + minutes * 60 + 30;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string enigmaBbsdev(const std::string& comm, const std::string& charset) {
  const std::vector<std::string> lines = {
    "1.0", comm, "", "J\xC3\xB6rg", "3f6a9c", "100", "30", "Y", "N", "", logoffIn(20), charset, "en",
    "ENiGMA\xC2\xBD", "Tavorin Test", "Sysop", "40", "2", "N"};
  std::string file;
  for (const auto& line : lines) file += line + "\r\n";
  return file;
}

// The wrapper as ENiGMA runs it: standard input and output are the caller's socket, the
// sysop's screen is the node's terminal.
struct EnigmaRun {
  TempDir drop, wall;
  SocketPair line;
  PtyProcess door;
  TcpCaller caller;

  EnigmaRun(const std::string& comm, const std::string& charset, Encoding terminal = Encoding::Utf8,
            const std::string& node = "node2")
      : door(start(comm, charset, node)), caller(80, 25, terminal) {
    line.closeDoorEnd();
    caller.adopt(line.takeCallerFd());
  }

  PtyProcess start(const std::string& comm, const std::string& charset, const std::string& node) {
    drop.write(node + "/bbsdev.drp", enigmaBbsdev(comm, charset));
    const std::string fd = std::to_string(line.doorFd());
    return PtyProcess({.argv = {"/bin/sh", "-c", "exec \"$0\" --wall \"$1\" BBSDEV - <&" + fd + " >&" + fd,
                                wrapper(), wall.path()},
                       .env = {{"TAVORIN_BIN", tavorinBinary()},
                               {"BBSDEV_DRP", drop.file(node + "/bbsdev.drp")},
                               {"TAVORIN_CONSOLE", "tty"}},
                       .inheritFds = {line.doorFd()}});
  }
};

TEST(Bbsdev, TheCallerGetsTheCharacterSetTheFileNames) {
  struct Case {
    const char* charset;
    Encoding terminal;
    std::string rule;   // the entry screen's rule as it reaches the caller
    std::string other;  // never there
  };
  const Case cases[] = {
    {"UTF-8", Encoding::Utf8, "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90", "\xCD\xCD"},
    {"IBM437", Encoding::Cp437, "\xCD\xCD\xCD", "\xE2\x95\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EnigmaRun run("stdio", c.charset, c.terminal);
    ASSERT_TRUE(run.caller.waitForRaw(line::kQuestion)) << run.caller.dump() << run.door.dump();
    // The sysop's status bar: the alias and the minutes to the log-off time.
    EXPECT_TRUE(run.door.waitFor("J\xC3\xB6rg")) << run.door.dump();
    EXPECT_TRUE(run.door.screen().contains("(38400)")) << run.door.dump();
    EXPECT_TRUE(run.door.screen().contains("Time Left : 20")) << run.door.dump();
    ASSERT_TRUE(run.caller.send("y"));
    ASSERT_TRUE(run.caller.waitForRaw(line::kEntry)) << run.caller.dump();
    ASSERT_TRUE(run.caller.waitForRaw(c.rule)) << run.caller.dump();
    EXPECT_EQ(run.caller.raw().find(c.other), std::string::npos);
    ASSERT_TRUE(run.caller.send("through BBSDEV\r\r\r"));
    ASSERT_TRUE(run.caller.waitFor(line::kSaveQuestion)) << run.caller.dump();
    ASSERT_TRUE(run.caller.send("s"));
    ASSERT_TRUE(line::endConfirmation(run.caller)) << run.caller.dump();
    EXPECT_EQ(run.door.waitExit(), 0) << run.door.dump();
    EXPECT_NE(run.wall.read("TAVORIN.ASC").find("through BBSDEV"), std::string::npos);
  }
}

// The door opens at most 79 characters of a path: the wrapper gives it a copy of a file deeper
// down.
TEST(Bbsdev, AFileDeepDownIsReadFromTheWrappersCopy) {
  EnigmaRun run("stdio", "UTF-8", Encoding::Utf8, "nodes/" + std::string(80, 'n') + "/2");
  ASSERT_TRUE(run.caller.waitForRaw(line::kQuestion)) << run.caller.dump() << run.door.dump();
  EXPECT_TRUE(run.door.waitFor("J\xC3\xB6rg")) << run.door.dump();
}

// ENiGMA's io: stdio: the caller's line is the pty the wrapper is started on, with no
// --com1: the file's stdio keeps the sysop's screen off that pty.
TEST(Bbsdev, AnEnigmaStdioNodeOnItsPtyPosts) {
  TempDir drop, wall;
  drop.write("node1/bbsdev.drp", enigmaBbsdev("stdio", "UTF-8"));
  PtyProcess bbs({.argv = {wrapper(), "--log", "--wall", wall.path(), "BBSDEV", "-"},
                  .env = {{"TAVORIN_BIN", tavorinBinary()}, {"BBSDEV_DRP", drop.file("node1/bbsdev.drp")}},
                  .cwd = "/usr/bin"});
  ASSERT_TRUE(bbs.waitFor(line::kQuestion)) << bbs.dump();
  EXPECT_FALSE(bbs.screen().contains("Time Left")) << "the sysop's status bar on the caller's line";
  bbs.send("y");
  ASSERT_TRUE(bbs.waitFor("after each line")) << bbs.dump();
  EXPECT_TRUE(bbs.screen().contains("\xE2\x95\x90\xE2\x95\x90[ From: J\xC3\xB6rg")) << bbs.dump();
  bbs.send("on the pty\r\r\r");
  ASSERT_TRUE(bbs.waitFor(line::kSaveQuestion)) << bbs.dump();
  bbs.send("s");
  EXPECT_EQ(bbs.waitExit(), 0) << bbs.dump();
  EXPECT_NE(wall.read("TAVORIN.LOG").find("J\x94rg"), std::string::npos);
}

TEST(Bbsdev, ASerialLineIsRefusedWithItsLine) {
  EnigmaRun run("serial", "UTF-8");
  EXPECT_EQ(run.door.waitExit(), 0) << run.door.dump();
  EXPECT_TRUE(run.door.screen().contains("\"serial\": not a line this door drives"))
    << run.door.dump();
  // The sysop's line names the file BBSDEV_DRP names once.
  const std::string said = "tavorin: ERROR reading from file: " + run.drop.file("node2/bbsdev.drp") +
                           ": line 2: communications type \"serial\": not a line this door drives"
                           " (local, stdio, socket, uart)";
  EXPECT_NE(run.door.raw().find(said), std::string::npos) << run.door.raw();
  EXPECT_EQ(run.door.raw().find(said + " ("), std::string::npos) << run.door.raw();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A BBS that says the character set only in its door set-up: the wrapper's --charset makes a
// DOOR.SYS caller's stdio line UTF-8.
TEST(Bbsdev, TheWrappersCharsetMakesTheLineUtf8) {
  TempDir drop, wall;
  drop.write("DOOR.SYS", line::remoteDoorSys());
  SocketPair line;
  const std::string fd = std::to_string(line.doorFd());
  PtyProcess door({.argv = {"/bin/sh", "-c",
                            "exec \"$0\" --wall \"$1\" --com1 stdio --charset utf-8 GAP \"$2\" <&" + fd + " >&" + fd,
                            wrapper(), wall.path(), drop.path()},
                   .env = {{"TAVORIN_BIN", tavorinBinary()}},
                   .inheritFds = {line.doorFd()}});
  line.closeDoorEnd();
  TcpCaller caller(80, 25, Encoding::Utf8);
  caller.adopt(line.takeCallerFd());
  ASSERT_TRUE(caller.waitForRaw(line::kQuestion)) << caller.dump() << door.dump();
  ASSERT_TRUE(caller.send("y"));
  EXPECT_TRUE(caller.waitForRaw("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90")) << caller.dump();
  EXPECT_EQ(caller.raw().find('\xCD'), std::string::npos);
}

}  // namespace
}  // namespace e2e
