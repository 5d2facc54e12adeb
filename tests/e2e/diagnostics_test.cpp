// What the sysop reads when the door cannot do its work: every wiring mistake named with its
// setting, value and reason (exit code 1, no wall for anybody), the set-up errors of a door run
// headless on standard error, and a call by a user who may read the drop file but not write
// the wall.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;

// The door run headless with its standard error on a terminal of its own, so `raw()` is all it
// wrote there ("\r\n" after each line, as the terminal shows it).
PtyProcess headless(const Node& node, std::vector<std::pair<std::string, std::string>> env,
                    std::vector<std::string> args = {}) {
  env.emplace_back("TAVORIN_CONSOLE", "none");
  PtyOptions options{.argv = {tavorinBinary(), node.config}, .env = env, .cwd = node.wall.path()};
  if (!args.empty()) options.argv = args;
  return PtyProcess(options);
}

// Runs as another user when the tests run as root, so that file permissions count.
std::vector<std::string> asUser(std::vector<std::string> argv) {
  if (!anotherUserMissing().empty()) return argv;
  const std::string user = std::to_string(kAnotherUser);
  std::vector<std::string> out{"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// A datagram socket at DIR/log, which a mount namespace binds over /dev/log; -1 on failure.
int logSocket(const TempDir& dir) {
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un at {};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", dir.file("log").c_str());
  if (log >= 0 && ::bind(log, reinterpret_cast<struct sockaddr*>(&at), sizeof at) == 0) return log;
  if (log >= 0) ::close(log);
  return -1;
}

TEST(SettingMistakes, EachIsNamedWithItsValueAndReasonAndEndsWithOne) {
  Node node;
  Listener held;  // a second door on a port another one already listens on
  const std::string free = std::to_string(freePort());
  const std::string busy = std::to_string(held.port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
  };
  const Case cases[] = {
      {{{"TAVORIN_COM1", "lisen:2323"}},
       "TAVORIN_COM1=\"lisen:2323\": unknown wire \"lisen\" (tty, fd, stdio, tcp, listen, none)"},
      {{{"TAVORIN_COM1", "listen:2323,telent"}},
       "TAVORIN_COM1=\"listen:2323,telent\": unknown option \"telent\" (telnet, utf8)"},
      {{{"TAVORIN_COM1", "listen:99999"}},
       "TAVORIN_COM1=\"listen:99999\": port \"99999\" is not a number from 1 to 65535"},
      {{{"TAVORIN_COM1", "tty:/dev/nonexistent"}},
       "TAVORIN_COM1=\"tty:/dev/nonexistent\": /dev/nonexistent: No such file or directory"},
      {{{"TAVORIN_COM1", "tcp:127.0.0.1:" + free}},
       "TAVORIN_COM1=\"tcp:127.0.0.1:" + free + "\": connect to 127.0.0.1 port " + free + ": Connection refused"},
      {{{"TAVORIN_COM1", "listen:" + busy}},
       "TAVORIN_COM1=\"listen:" + busy + "\": listen on 127.0.0.1 port " + busy + ": Address already in use"},
      {{{"TAVORIN_COM1_IRQ", "16"}}, "TAVORIN_COM1_IRQ=\"16\": not an IRQ from 0 to 15"},
      {{{"TAVORIN_CONSOLE", "ttty"}}, "TAVORIN_CONSOLE=\"ttty\": neither \"tty\" nor \"none\""},
      {{{"TAVORIN_VIDEO", "mon"}}, "TAVORIN_VIDEO=\"mon\": neither \"color\" nor \"mono\""},
      {{{"TAVORIN_DRIVE_C", "srv/bbs"}}, "TAVORIN_DRIVE_C=\"srv/bbs\": not an absolute path"},
      {{{"TAVORIN_DRIVE_C", "/nonexistent"}}, "TAVORIN_DRIVE_C=\"/nonexistent\": No such file or directory"},
      // A port the drop file does not name is checked all the same, before the line is opened.
      {{{"TAVORIN_COM1", "listen:" + free}, {"TAVORIN_COM2", "carrier-pigeon"}},
       "TAVORIN_COM2=\"carrier-pigeon\": unknown wire \"carrier-pigeon\" (tty, fd, stdio, tcp, listen, none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto env = c.env;
    // The console setting's own case is the one that chooses; elsewhere the door is headless.
    if (c.env[0].first != "TAVORIN_CONSOLE") env.emplace_back("TAVORIN_CONSOLE", "none");
    PtyProcess door(PtyOptions{.argv = {tavorinBinary(), node.config}, .env = env, .cwd = node.wall.path()});
    EXPECT_EQ(door.waitExit(), 1) << door.dump();
    if (c.env[0].first == "TAVORIN_CONSOLE") continue;  // its line is on the sysop's screen: below
    EXPECT_EQ(door.raw(), "tavorin: " + c.line + "\r\n");
    EXPECT_FALSE(node.wall.exists("TAVORI.CLR")) << "the wall was made";
  }
  // Nobody could call the door that was to listen: it ended before it listened.
  TcpCaller caller;
  EXPECT_FALSE(caller.connect(std::stoi(free), 300ms));

  // A host name that does not resolve: the resolver's own words follow.
  PtyProcess door = headless(node, {{"TAVORIN_COM1", "tcp:nohost.invalid:23"}});
  EXPECT_EQ(door.waitExit(), 1);
  EXPECT_EQ(door.raw().rfind("tavorin: TAVORIN_COM1=\"tcp:nohost.invalid:23\": host \"nohost.invalid\": ", 0), 0u)
      << escapeBytes(door.raw());
}

// A door on standard input and output: nothing reaches the caller, even when the mistake is in
// the stdio wiring itself; a standard error of the BBS's own (its log) gets the line.
TEST(SettingMistakes, NothingReachesACallerOnStandardOutput) {
  Node node;
  const std::string caller = node.wall.file("caller.out"), log = node.wall.file("bbs.log");
  const std::string door = "exec " + tavorinBinary() + " " + node.config + " </dev/null >" + caller;
  const std::string line = "tavorin: TAVORIN_COM1=\"stdio,telent\": unknown option \"telent\" (telnet, utf8)\n";
  for (const std::string& errors : {std::string(" 2>&1"), " 2>" + log}) {
    SCOPED_TRACE(errors);
    PtyProcess run({.argv = {"sh", "-c", door + errors}, .env = {{"TAVORIN_COM1", "stdio,telent"}},
                    .cwd = node.wall.path()});
    EXPECT_EQ(run.waitExit(), 1);
    EXPECT_EQ(readFile(caller), "");
  }
  EXPECT_EQ(readFile(log), line);
}

// On the sysop's screen the line stays readable after the end, and is written there once.
TEST(SettingMistakes, TheSysopsScreenShowsTheLine) {
  Node node;
  struct Case {
    std::string name, value, line;
  };
  for (const Case& c : {Case{"TAVORIN_COM1", "lisen:2323",
                             "TAVORIN_COM1=\"lisen:2323\": unknown wire \"lisen\" (tty, fd, stdio, tcp, listen, none)"},
                        Case{"TAVORIN_CONSOLE", "ttty", "TAVORIN_CONSOLE=\"ttty\": neither \"tty\" nor \"none\""}}) {
    SCOPED_TRACE(c.name);
    PtyProcess door(c.name == "TAVORIN_COM1" ? node.options(c.value) : node.options("none", {{c.name, c.value}}));
    EXPECT_EQ(door.waitExit(), 1) << door.dump();
    // From column 1, on as many rows as it needs.
    std::optional<Pos> at = door.screen().find("tavorin: " + c.name + "=");
    ASSERT_TRUE(at.has_value()) << door.dump();
    EXPECT_EQ(at->col, 1);
    std::string shown = door.screen().text(at->row, false) + door.screen().text(at->row + 1);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, "tavorin: " + c.line) << door.dump();
    // Drawn on the screen, not written over it as a line of standard error as well.
    EXPECT_EQ(door.raw().find("tavorin: " + c.line + "\r\n"), std::string::npos) << escapeBytes(door.raw());
    EXPECT_EQ(door.screen().bells(), 2);
    EXPECT_TRUE(terminalRestored(door));
  }
}

// A BBS starts doors headless: each set-up error is on standard error, after the door's name.
// The caller on the door's end of `line` answers the question, types one line and saves.
void postOneLine(SocketPair& line, TcpCaller& caller) {
  line.closeDoorEnd();
  caller.adopt(line.takeCallerFd());
  ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  caller.send("y");
  ASSERT_TRUE(caller.waitForRaw(kEntry)) << caller.dump();
  caller.send("one\r\r\r");
  ASSERT_TRUE(caller.waitFor(kSaveQuestion)) << caller.dump();
  caller.send("s");
}

TEST(HeadlessSetUp, EachErrorIsOnStandardErrorAsAnotherUser) {
  TempDir dir(Reach::AllUsers);
  dir.write("type.cfg", "Maximus\r\n\r\n\r\n\r\n0\r\n");
  dir.write("gap.cfg", "GAP\r\n" + dir.file("node1") + "\r\n\r\n\r\n0\r\n");
  dir.write("node2/DOOR.SYS", remoteDoorSys());
  ::chmod(dir.file("node2").c_str(), 0755);
  ::chmod(dir.file("node2/DOOR.SYS").c_str(), 0);  // its owner's door may not read it either
  dir.write("private.cfg", "GAP\r\n" + dir.file("node2") + "\r\n\r\n\r\n0\r\n");
  ::chmod(dir.file("type.cfg").c_str(), 0644);
  ::chmod(dir.file("gap.cfg").c_str(), 0644);
  ::chmod(dir.file("private.cfg").c_str(), 0644);
  struct Case {
    std::string arguments;
    std::string line;
  };
  const Case cases[] = {
      {"", "ERROR: Config file name not specified on command line!"},
      {"nope.cfg", "ERROR: Unable to open file 'nope.cfg'! (" + dir.file("nope.cfg") + ": No such file or directory)"},
      {"type.cfg", "Error in configuration--invalid BBS type 'MAXIMUS'!"},
      {"gap.cfg", "ERROR: DOOR.SYS not found! (" + dir.file("node1/door.sys") + ": No such file or directory)"},
      // Not the upper-cased DOS spelling of the directory: the host path, and why.
      {"private.cfg", "ERROR: DOOR.SYS not found! (" + dir.file("node2/DOOR.SYS") + ": Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // As a BBS runs it: no terminal anywhere but standard error.
    const std::string command = "exec " + tavorinForAnotherUser() + " " + c.arguments + " </dev/null >/dev/null";
    PtyProcess door({.argv = asUser({"sh", "-c", command}), .cwd = dir.path()});
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(door.raw(), "tavorin: " + c.line + "\r\n");
  }
}

// A local log-on is typed at the sysop's terminal: with standard input or output not one (piped
// through tee, input from /dev/null), the door says so and ends with 1 instead of running a call
// nobody sees. Without a screen by choice (TAVORIN_CONSOLE=none) it reads standard input.
TEST(HeadlessSetUp, ALocalLogOnWithoutATerminalSaysSoAndEndsWithOne) {
  TempDir dir;
  dir.write("local.cfg", "GAP\r\nC:\\BBS\r\n\r\n\r\n0\r\n");
  const std::string line = "tavorin: /L: a local log-on is typed at the sysop's terminal, and standard input or "
                           "output is not one (TAVORIN_CONSOLE=none takes it from standard input without a screen)\r\n";
  for (const char* redirect : {" </dev/null", " >/dev/null", " | cat >/dev/null"}) {
    SCOPED_TRACE(redirect);
    const std::string command = "set -o pipefail 2>/dev/null; " + tavorinBinary() + " local.cfg /L" + redirect;
    PtyProcess door({.argv = {"bash", "-c", command}, .cwd = dir.path()});
    EXPECT_EQ(door.waitExit(), 1) << door.dump();
    EXPECT_EQ(door.raw(), line);
    EXPECT_FALSE(dir.exists("TAVORIN.Dat"));
  }
  PtyProcess chosen({.argv = {"sh", "-c", "printf 'Pip Ed\\nn' | exec " + tavorinBinary() + " local.cfg /L >/dev/null"},
                     .env = {{"TAVORIN_CONSOLE", "none"}},
                     .cwd = dir.path()});
  EXPECT_EQ(chosen.waitExit(), 0) << chosen.dump();
  EXPECT_EQ(chosen.raw(), "");
}

// The same line in the system log, as ident tavorin in the facility user (<11> is user.err).
// The door runs in a mount namespace of its own whose /dev/log is the test's socket.
TEST(HeadlessSetUp, TheLineGoesToSyslogAsTavorinUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const int log = logSocket(dir);
  ASSERT_GE(log, 0);
  const std::string script = "mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 && touch /dev/log && "
                             "mount --bind " + dir.file("log") + " /dev/log && exec " + tavorinBinary() +
                             " nope.cfg </dev/null >/dev/null 2>&1";
  PtyProcess door({.argv = {"unshare", "-m", "sh", "-c", script}, .cwd = dir.path()});
  if (door.waitExit() != 0) {
    ::close(log);
    GTEST_SKIP() << "no mount namespace here: " << escapeBytes(door.raw());
  }
  struct pollfd ready = {log, POLLIN, 0};
  char got[2048] = {};
  const ssize_t n = ::poll(&ready, 1, 2000) == 1 ? ::recv(log, got, sizeof got - 1, 0) : -1;
  ::close(log);
  ASSERT_GT(n, 0) << "nothing reached the log";
  const std::string entry(got, static_cast<size_t>(n));
  EXPECT_EQ(entry.rfind("<11>", 0), 0u) << entry;
  EXPECT_NE(entry.find(" tavorin["), std::string::npos) << entry;
  EXPECT_NE(entry.find("]: ERROR: Unable to open file 'nope.cfg'! (" + dir.file("nope.cfg") +
                       ": No such file or directory)"),
            std::string::npos)
      << entry;
}

// At start the system log gets one line (user.info, <14>) naming the wire each used port got and
// where that came from; tavorin-door without --com1 says there that it fell back to the serial
// device. The door runs in a mount namespace whose /dev/log is the test's socket and whose
// /dev/ttyS0 is the caller's pty.
TEST(StartUp, TheSystemLogNamesEachPortsWireAndWhereItCameFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  struct Case {
    const char* name;
    bool wrapper;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
  };
  const Case cases[] = {
      {"tavorin-door without --com1", true, {},
       "COM1: tty:/dev/ttyS0 (TAVORIN_COM1 not set; tavorin-door without --com1 falls back to the serial device)"},
      {"TAVORIN_COM1 set", false, {{"TAVORIN_COM1", "tty:/dev/ttyS0"}}, "COM1: tty:/dev/ttyS0 (TAVORIN_COM1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const int log = logSocket(dir);
    ASSERT_GE(log, 0);
    PtyLine caller;
    const std::string pty = caller.path().substr(caller.path().rfind('/') + 1);
    const std::string door = c.wrapper ? sourceDir() + "/bin/tavorin-door --wall " + node.wall.path() + " GAP " +
                                             node.drop.file("node")
                                       : tavorinBinary() + " " + node.config;
    const std::string script = "mkdir " + dir.file("pts") + " && mount --bind /dev/pts " + dir.file("pts") +
                               " && mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 && touch /dev/log && "
                               "mount --bind " + dir.file("log") + " /dev/log && ln -s " + dir.file("pts/" + pty) +
                               " /dev/ttyS0 && exec " + door;
    auto env = c.env;
    env.emplace_back("TAVORIN_CONSOLE", "none");
    env.emplace_back("TAVORIN_BIN", tavorinBinary());
    PtyProcess run({.argv = {"unshare", "-m", "sh", "-c", script}, .env = env, .cwd = node.wall.path()});
    if (!caller.waitFor(kCaller + kQuestion)) {
      ::close(log);
      if (run.waitExit(1000ms).has_value()) GTEST_SKIP() << "no mount namespace here: " << escapeBytes(run.raw());
      FAIL() << caller.dump() << run.dump();
    }
    ASSERT_TRUE(caller.send("n"));
    EXPECT_EQ(run.waitExit(), 0) << run.dump();
    std::string entries;
    struct pollfd ready = {log, POLLIN, 0};
    char got[2048];
    while (::poll(&ready, 1, 200) == 1) {
      const ssize_t n = ::recv(log, got, sizeof got, 0);
      if (n <= 0) break;
      entries += std::string(got, static_cast<size_t>(n)) + "\n";
    }
    ::close(log);
    EXPECT_NE(entries.find("<14>"), std::string::npos) << entries;
    EXPECT_NE(entries.find("]: " + c.line + "\n"), std::string::npos) << entries;
  }
}

// The BBS wrote the drop file read-only for the door, and the wall's directory is not the
// door's to write: the call runs, the save fails, and both sides are told.
TEST(AnotherUser, ReadOnlyDropFileWorksUnwritableWallIsTold) {
  Node node(Reach::AllUsers);
  for (const std::string& dir : {node.wall.path(), node.drop.path(), node.drop.file("node")})
    ::chmod(dir.c_str(), 0755);
  ::chmod(node.drop.file("node/DOOR.SYS").c_str(), 0444);
  ::chmod(node.config.c_str(), 0444);
  {
    // A local call from the same drop file: the sysop sees the caller's name from it.
    std::string local = remoteDoorSys("Read Only");
    local.replace(0, 5, "COM0:");
    ::chmod(node.drop.file("node/DOOR.SYS").c_str(), 0644);
    node.drop.write("node/DOOR.SYS", local);
    ::chmod(node.drop.file("node/DOOR.SYS").c_str(), 0444);
    PtyProcess door({.argv = asUser({tavorinForAnotherUser(), node.config}), .cwd = node.wall.path()});
    ASSERT_TRUE(door.waitFor("Read Only" + kQuestion)) << door.dump();
    door.send("n");
    EXPECT_EQ(door.waitExit(), 0);
  }
  ::chmod(node.drop.file("node/DOOR.SYS").c_str(), 0644);
  node.drop.write("node/DOOR.SYS", remoteDoorSys());
  ::chmod(node.drop.file("node/DOOR.SYS").c_str(), 0444);
  ::chmod(node.wall.path().c_str(), 0555);
  SocketPair line;
  PtyProcess door({.argv = asUser({tavorinForAnotherUser(), node.config}),
                   .env = {{"TAVORIN_COM1", "fd:" + std::to_string(line.doorFd())}, {"TAVORIN_CONSOLE", "none"}},
                   .cwd = node.wall.path(),
                   .inheritFds = {line.doorFd()}});
  TcpCaller caller;
  ASSERT_NO_FATAL_FAILURE(postOneLine(line, caller));
  const std::string notice = "The wall could not be saved. Please tell the sysop.";
  ASSERT_TRUE(caller.waitFor(notice)) << caller.dump();
  EXPECT_EQ(caller.screen().find(notice), (Pos{1, 23})) << caller.dump();
  EXPECT_EQ(caller.screen().cell(1, 23).pcForeground(), 14);
  EXPECT_EQ(door.waitExit(), 5);
  // The operation, the file and its directory, and the reason: whichever file the save met first.
  const std::string told = door.raw();
  EXPECT_EQ(told.rfind("tavorin: ", 0), 0u) << escapeBytes(told);
  EXPECT_NE(told.find(" in " + node.wall.path() + ": Permission denied\r\n"), std::string::npos) << escapeBytes(told);
  ::chmod(node.wall.path().c_str(), 0755);
}

// An 80 x 24 terminal, the size most open with, and the PC's own 25 rows: the status bar's two
// rows are the terminal's last two either way.
TEST(SysopScreenSize, BothStatusRowsInViewAt24And25Rows) {
  for (int rows : {24, 25}) {
    SCOPED_TRACE(rows);
    TempDir dir;
    dir.write("local.cfg", "GAP\r\nC:\\BBS\r\n\r\n\r\n0\r\n");
    PtyProcess door({.argv = {tavorinBinary(), dir.file("local.cfg"), "/L"}, .cwd = dir.path(), .rows = rows});
    ASSERT_TRUE(door.waitFor("Please enter your name: "));
    door.send("Ann Sysop\r");
    ASSERT_TRUE(door.waitFor("[HOME] For Help")) << door.dump();
    EXPECT_EQ(door.screen().find("Ann Sysop do you want"), (Pos{2, rows - 2})) << door.dump();
    EXPECT_EQ(door.screen().find("Time On  :"), (Pos{66, rows - 1})) << door.dump();
    EXPECT_EQ(door.screen().find("Time Left : 60"), (Pos{66, rows})) << door.dump();
    door.send("n");
    EXPECT_EQ(door.waitExit(), 0);
    // The status rows cleared, the last screen is shown from the top, the cursor on row 24.
    EXPECT_EQ(door.screen().text(24), "");
    EXPECT_EQ(door.screen().cursor().row, 24);
  }
  // With nothing in the bottom rows (a set-up error, before the status bar) the top is shown.
  TempDir dir;
  PtyProcess door({.argv = {tavorinBinary(), "nope.cfg"}, .cwd = dir.path(), .rows = 24});
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.screen().text(1), "\u25A0 ERROR: Unable to open file 'nope.cfg'!") << door.dump();
}

// Whether something takes lines on /dev/log here: without it the door's lines also go to
// TAVORIN.ERR in its folder.
bool systemLogHere() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un at {};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "/dev/log");
  const bool connected = ::connect(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return connected;
}

// A set-up error of a door a BBS runs with nothing but its folder: the line is kept in the folder.
TEST(NoSystemLog, TheLinesAreAppendedToTavorinErrInTheFolder) {
  if (systemLogHere()) GTEST_SKIP() << "this machine has a system log";
  const std::string said = "ERROR: Unable to open file 'nope.cfg'!";
  struct Case {
    const char* name;
    void (*plant)(const TempDir&);
    const char* kept;  // what TAVORIN.ERR holds after two runs; nullptr: left as planted
  };
  const Case cases[] = {
      {"made", [](const TempDir&) {}, "2"},
      {"appended to", [](const TempDir& d) { d.write("TAVORIN.ERR", "an earlier line\n"); }, "2"},
      {"a symbolic link is not followed",
       [](const TempDir& d) {
         d.write("elsewhere", "not the door's\n");
         ASSERT_EQ(::symlink(d.file("elsewhere").c_str(), d.file("TAVORIN.ERR").c_str()), 0);
       },
       nullptr},
      {"a FIFO is passed by", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("TAVORIN.ERR").c_str(), 0666), 0); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.plant(dir);
    for (int run = 0; run < 2; ++run) {
      PtyProcess door({.argv = {"sh", "-c", "umask 022; exec " + tavorinBinary() + " nope.cfg </dev/null >/dev/null"},
                       .cwd = dir.path()});
      EXPECT_EQ(door.waitExit(), 0) << door.dump();
      EXPECT_NE(door.raw().find("tavorin: " + said), std::string::npos) << "standard error still has it";
    }
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("TAVORIN.ERR").c_str(), &st), 0);
    if (c.kept == nullptr) {
      EXPECT_FALSE(S_ISREG(st.st_mode));
      if (dir.exists("elsewhere")) {
        EXPECT_EQ(dir.read("elsewhere"), "not the door's\n");
      }
      continue;
    }
    const size_t earlier = std::string(c.name) == "appended to" ? 1 : 0;
    if (!earlier) {
      EXPECT_EQ(st.st_mode & 0777, 0660u) << "the nodes of a group share it, whatever the umask";
    }
    const std::string kept = dir.read("TAVORIN.ERR");
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> out;
      for (size_t at = 0, end; (end = kept.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(kept.substr(at, end - at));
      return out;
    }();
    ASSERT_EQ(lines.size(), earlier + 2) << kept;
    if (earlier) {
      EXPECT_EQ(lines[0], "an earlier line");
    }
    for (size_t n = earlier; n < lines.size(); ++n) {
      // "2027-01-03 12:00:00 tavorin[PID]: ..."
      const std::string& line = lines[n];
      EXPECT_EQ(line.find(" tavorin["), 19u) << line;
      EXPECT_NE(line.find("]: " + said + " ("), std::string::npos) << line;
      EXPECT_EQ(line.back(), ')') << line;
    }
  }
}

TEST(NoSystemLog, TavorinErrPastItsBoundKeepsItsLast64KiBFromAWholeLine) {
  if (systemLogHere()) GTEST_SKIP() << "this machine has a system log";
  TempDir dir;
  std::string old;
  for (int n = 0; old.size() <= 128 * 1024; ++n) old += "old line " + std::to_string(n) + std::string(70, '.') + "\n";
  dir.write("TAVORIN.ERR", old);
  PtyProcess door({.argv = {"sh", "-c", "exec " + tavorinBinary() + " nope.cfg </dev/null >/dev/null"},
                   .cwd = dir.path()});
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  const std::string kept = dir.read("TAVORIN.ERR");
  EXPECT_LE(kept.size(), 64u * 1024);
  EXPECT_GT(kept.size(), 63u * 1024);
  EXPECT_EQ(kept.rfind("old line ", 0), 0u) << "not a whole line first: " << escapeBytes(kept.substr(0, 40));
  const size_t last = kept.rfind('\n', kept.size() - 2);
  EXPECT_NE(kept.find("ERROR: Unable to open file 'nope.cfg'!", last), std::string::npos) << "the new line is last";
  const std::string tail = old.substr(old.size() - (last + 1));
  EXPECT_EQ(kept.substr(0, last + 1), tail) << "the old lines kept are the newest, unchanged";
}

// A wall the door cannot save to (its lock file a directory, its messages a link): the caller
// is told, and the sysop finds the file and the reason in the wall's TAVORIN.ERR, first.
TEST(NoSystemLog, AWallTheDoorCannotWriteLeavesItsReasonInTavorinErr) {
  if (systemLogHere()) GTEST_SKIP() << "this machine has a system log";
  const std::pair<const char*, void (*)(const TempDir&)> cases[] = {
      {"TAVORIN.Lck", [](const TempDir& wall) { std::filesystem::create_directory(wall.file("TAVORIN.Lck")); }},
      {"TAVORIN.Dat",
       [](const TempDir& wall) {
         wall.write("elsewhere", "not the wall's\r\n");
         std::filesystem::remove(wall.file("TAVORIN.Dat"));
         ASSERT_EQ(::symlink(wall.file("elsewhere").c_str(), wall.file("TAVORIN.Dat").c_str()), 0);
       }},
  };
  for (const auto& [file, plant] : cases) {
    SCOPED_TRACE(file);
    Node node;
    plant(node.wall);
    SocketPair line;
    PtyProcess door({.argv = {tavorinBinary(), node.config},
                     .env = {{"TAVORIN_COM1", "fd:" + std::to_string(line.doorFd())}, {"TAVORIN_CONSOLE", "none"}},
                     .cwd = node.wall.path(),
                     .inheritFds = {line.doorFd()}});
    TcpCaller caller;
    ASSERT_NO_FATAL_FAILURE(postOneLine(line, caller));
    ASSERT_TRUE(caller.waitFor("Please tell the sysop.")) << caller.dump();
    ASSERT_TRUE(caller.send(" "));  // read
    const std::optional<int> code = door.waitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    ASSERT_TRUE(node.wall.exists("TAVORIN.ERR"));
    const std::string kept = node.wall.read("TAVORIN.ERR");
    const std::string first = kept.substr(0, kept.find('\n'));
    EXPECT_NE(first.find(std::string(file) + " in " + node.wall.path() + ": "), std::string::npos) << kept;
  }
}

}  // namespace
}  // namespace e2e
