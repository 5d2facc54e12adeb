// The door started the way BBS packages start it: through the installed wrapper tavorin-door,
// from a door entry whose working directory is the command's, with the drop files such a BBS
// writes, on a pty that is the caller's line, and hung up by the BBS at any moment.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "line_helpers.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string wrapper() { return sourceDir() + "/bin/tavorin-door"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// A stand-in for the door that reports how it was started and ends with status 7.
constexpr const char* kReportingDoor =
    "#!/bin/sh\n"
    "{ pwd; echo \"$#\"; echo \"$1\"; cat \"$1\"; echo \"COM1=${TAVORIN_COM1:-}\";\n"
    "  ls \"$(dirname \"$1\")\"; } >\"$REPORT\"\n"
    "exit 7\n";

struct WrapperCase {
  const char* name;
  std::vector<std::string> options;
  std::string dropFile;      // written into the drop directory
  std::string dropArgument;  // "DIR" stands for the drop directory
  std::string expectedDrop;  // configuration line 2; "DIR" and "CALL" stand for the directories
  std::vector<std::string> expectedCopies;
};

TEST(BbsLaunch, WrapperWritesAShortConfigurationInTheWallAndBecomesTheDoor) {
  const std::vector<WrapperCase> cases = {
      {"trailing slash kept once", {}, "DOOR.SYS", "DIR/", "DIR/", {"tavorin.cfg"}},
      {"the drop file itself", {}, "door.sys", "DIR/door.sys", "DIR/", {"tavorin.cfg"}},
      {"relative to the BBS's directory", {}, "DOOR.SYS", "../drop", "DIR/", {"tavorin.cfg"}},
      {"this node's DORINFO", {"--node", "2"}, "DORINFO2.DEF", "DIR", "CALL/", {"DORINFO1.DEF", "tavorin.cfg"}},
      {"COM0: rewritten", {"--remote-rate", "19200"}, "DOOR.SYS", "DIR", "CALL/", {"DOOR.SYS", "tavorin.cfg"}},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    root.write("drop/" + c.dropFile, "COM0:\r\n0\r\n");
    root.write("bbs/door", kReportingDoor);
    ::chmod(root.file("bbs/door").c_str(), 0755);
    root.write("wall/.calls/999999/.tavorin-call", "");  // a call long ended
    const std::string dropDir = root.file("drop");
    std::string dropArgument = c.dropArgument;
    if (dropArgument.starts_with("DIR")) dropArgument.replace(0, 3, dropDir);
    const std::string type = c.dropFile.starts_with("DORINFO") ? "RBBS" : "GAP";

    std::vector<std::string> argv = {wrapper(), "--wall", root.file("wall")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(type);
    argv.push_back(dropArgument);
    // A BBS starts the door in the command's directory, with whatever TMPDIR it has.
    PtyProcess run({.argv = argv,
                    .env = {{"TAVORIN_BIN", root.file("bbs/door")},
                            {"REPORT", root.file("report")},
                            {"TMPDIR", root.file(std::string(60, 't'))}},
                    .cwd = root.file("bbs")});
    ASSERT_EQ(run.waitExit(), 7) << run.dump();

    const auto report = lines(root.read("report"));
    ASSERT_GE(report.size(), 9u) << root.read("report");
    EXPECT_EQ(report[0], root.file("wall"));
    EXPECT_EQ(report[1], "1");
    const std::string config = report[2];
    const std::string call = ".calls/" + std::to_string(run.pid());
    EXPECT_EQ(config, call + "/tavorin.cfg") << "the door's process is the wrapper's";
    std::string expectedDrop = c.expectedDrop;
    if (expectedDrop.starts_with("DIR")) expectedDrop.replace(0, 3, dropDir);
    if (expectedDrop.starts_with("CALL")) expectedDrop.replace(0, 4, call);
    EXPECT_EQ(std::vector<std::string>(report.begin() + 3, report.begin() + 8),
              (std::vector<std::string>{type, expectedDrop, "", "", "0"}));
    EXPECT_EQ(std::vector<std::string>(report.begin() + 9, report.end()), c.expectedCopies);
    EXPECT_FALSE(root.exists("wall/.calls/999999")) << "an ended call's directory is left";
    if (c.name == std::string("COM0: rewritten")) {
      EXPECT_EQ(root.read("wall/" + call + "/DOOR.SYS"), "COM1:\r\n19200\r\n");
    }
  }
}

// What a member of the wall's group can leave where the wrappers keep their calls (the BBS's
// and the stand-alone telnet one share .calls on one wall): neither follows a link, each ends
// the call with status 1 and the reason when .calls is not a real directory, and removes only
// call directories a wrapper made (its marker inside) whose call ended.
TEST(BbsLaunch, CallsDirectoryIsUsedOnlyWhenRealAndClearedOnlyOfItsOwnCalls) {
  struct Case {
    const char* what;
    void (*plant)(const TempDir& root);
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"made fresh", [](const TempDir&) {}, 7, ""},
      {".calls a link to another user's folder",
       [](const TempDir& root) { std::filesystem::create_directory_symlink(root.file("home"), root.file("wall/.calls")); },
       1, "is a symbolic link"},
      {".calls a file", [](const TempDir& root) { root.write("wall/.calls", "x"); }, 1, "is not a directory"},
      {"stale entries of every kind",
       [](const TempDir& root) {
         root.write("wall/.calls/999999/.tavorin-call", "");  // a call of ours long ended: removed
         root.write("wall/.calls/999998/kept", "");           // no marker: not ours
         std::filesystem::create_directory_symlink(root.file("home/999997"), root.file("wall/.calls/999997"));
         std::filesystem::create_directories(root.file("wall/.calls/999996"));  // its marker a link
         std::filesystem::create_symlink(root.file("home/999997/.tavorin-call"), root.file("wall/.calls/999996/.tavorin-call"));
       },
       7, ""},
  };
  for (const bool inetd : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(inetd ? "tavorin-inetd: " : "tavorin-door: ") + c.what);
      TempDir root;
      root.write("drop/DOOR.SYS", "COM0:\r\n0\r\n");
      root.write("bbs/door", kReportingDoor);
      ::chmod(root.file("bbs/door").c_str(), 0755);
      root.write("home/thesis/chapter1", "mine");
      root.write("home/999997/.tavorin-call", "");
      root.write("home/999997/photo", "mine");
      std::filesystem::create_directories(root.file("wall"));
      c.plant(root);
      const std::map<std::string, std::string> env = {{"TAVORIN_BIN", root.file("bbs/door")},
                                                      {"REPORT", root.file("report")},
                                                      {"TAVORIN_WALL_DIR", root.file("wall")},
                                                      {"TAVORIN_CALLER_NAME", "Guest"},
                                                      {"TAVORIN_WRAPPER_LOG", root.file("wrapper.log")}};
      PtyProcess run({.argv = inetd ? std::vector<std::string>{sourceDir() + "/bin/tavorin-inetd"}
                                    : std::vector<std::string>{wrapper(), "--wall", root.file("wall"), "GAP", root.file("drop")},
                      .env = {env.begin(), env.end()}});
      ASSERT_EQ(run.waitExit(), c.status) << run.dump();
      const std::string said = run.dump() + (root.exists("wrapper.log") ? root.read("wrapper.log") : "");
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(root.read("home/thesis/chapter1"), "mine");
      EXPECT_EQ(root.read("home/999997/photo"), "mine");
      EXPECT_FALSE(root.exists("home/tavorin.cfg"));
      EXPECT_FALSE(root.exists("home/" + std::to_string(run.pid())));
      if (c.status != 7) continue;
      struct stat st {};
      ASSERT_EQ(::lstat(root.file("wall/.calls").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 02770u) << "the calls' directory is the group's";
      ASSERT_EQ(::lstat(root.file("wall/.calls/" + std::to_string(run.pid())).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 02770u) << "a call's directory is the group's once filled";
      if (c.what != std::string("stale entries of every kind")) continue;
      EXPECT_FALSE(root.exists("wall/.calls/999999"));
      EXPECT_TRUE(root.exists("wall/.calls/999998/kept"));
      EXPECT_TRUE(std::filesystem::is_symlink(root.file("wall/.calls/999997")));
      EXPECT_TRUE(root.exists("wall/.calls/999996/.tavorin-call"));
    }
  }
}

// DOOR.SYS as ENiGMA writes it: 52 lines ending in CR LF, COM1: for a telnet caller.
std::string enigmaDoorSys(const std::string& name, int minutes = 60) {
  const std::vector<std::pair<int, std::string>> set = {
      {1, "COM1:"}, {2, "57600"}, {3, "8"},  {4, "2"},   {5, "57600"}, {6, "Y"},  {7, "Y"},   {8, "Y"},
      {9, "Y"},     {10, name},   {11, "Somewhere"},     {12, "000-000-0000"},   {13, "000-000-0000"},
      {14, "NOPE"}, {15, "30"},   {16, "5"}, {17, "12/25/26"}, {18, std::to_string(minutes * 60)}, {19, std::to_string(minutes)}, {20, "GR"},
      {21, "25"},   {22, "N"},    {36, name}};
  std::vector<std::string> out(52, "0");
  for (const auto& [line, text] : set) out[line - 1] = text;
  std::string file;
  for (const auto& line : out) file += line + "\r\n";
  return file;
}

// The drop files ENiGMA writes, each as a stdio door's entry runs the wrapper with it.
struct EnigmaNode {
  const char* name;
  const char* type;
  const char* file;
  std::string (*content)(const std::string& caller);
};

std::string enigmaDorinfo(const std::string& caller) {
  // The user name in both name fields, and 2 for an ANSI caller.
  const std::vector<std::string> lines = {"ENiGMA BBS", "Sys", "Op", "COM1", "57600 BAUD,N,8,1", "0",
                                          caller, caller, "Somewhere", "2", "30", "60"};
  std::string file;
  for (const auto& line : lines) file += line + "\r\n";
  return file;
}

std::string enigmaDoor32(const std::string& caller) {
  // Comm type 2 with no handle: ENiGMA shares no sockets.
  const std::vector<std::string> lines = {"2", "-1", "57600", "ENiGMA 0.5", "1", caller, caller, "30", "60", "1", "2"};
  std::string file;
  for (const auto& line : lines) file += line + "\r\n";
  return file;
}

const EnigmaNode kEnigmaNodes[] = {
    {"DOOR.SYS", "GAP", "DOOR.SYS", [](const std::string& caller) { return enigmaDoorSys(caller); }},
    {"DORINFO2.DEF", "RBBS", "DORINFO2.DEF", enigmaDorinfo},
    {"door32.sys with a stdio wire", "DOOR32", "door32.sys", enigmaDoor32},
};

PtyProcess startEnigmaNode(const EnigmaNode& node, const TempDir& drop, const TempDir& wall,
                           const std::string& caller) {
  drop.write(node.file, node.content(caller));
  return PtyProcess({.argv = {wrapper(), "--log", "--wall", wall.path(), "--com1", "stdio", node.type, drop.path()},
                     .env = {{"TAVORIN_BIN", tavorinBinary()}},
                     .cwd = "/usr/bin",  // ENiGMA's default: the folder of the command
                     .encoding = Encoding::Cp437});
}

// Each drop file: an ANSI caller on the pty posts, and the post is on the wall.
TEST(BbsLaunch, AnEnigmaCallerPostsWithEachDropFile) {
  for (const EnigmaNode& node : kEnigmaNodes) {
    SCOPED_TRACE(node.name);
    TempDir drop, wall;
    PtyProcess bbs = startEnigmaNode(node, drop, wall, "Eni Gma");
    ASSERT_TRUE(bbs.waitFor(line::kQuestion)) << bbs.dump();
    bbs.send("y");
    ASSERT_TRUE(bbs.waitFor("after each line")) << bbs.dump();
    bbs.send(std::string("posted through ") + node.type + "\r\r\r");
    ASSERT_TRUE(bbs.waitFor(line::kSaveQuestion)) << bbs.dump();
    bbs.send("s");
    ASSERT_TRUE(line::endConfirmation(bbs)) << bbs.dump();
    EXPECT_EQ(bbs.waitExit(), 0) << bbs.dump();
    EXPECT_NE(wall.read("TAVORIN.ASC").find(std::string("posted through ") + node.type), std::string::npos);
    EXPECT_NE(wall.read("TAVORIN.LOG").find("Eni Gma"), std::string::npos);
  }
}

// ENiGMA's door32.sys without a stdio wire: the door says why there is no line and ends.
TEST(BbsLaunch, AnEnigmaDoor32WithoutAHandleSaysWhy) {
  TempDir drop, wall;
  drop.write("door32.sys", enigmaDoor32("No Handle"));
  PtyProcess bbs({.argv = {wrapper(), "--wall", wall.path(), "DOOR32", drop.path()},
                  .env = {{"TAVORIN_BIN", tavorinBinary()}, {"TAVORIN_CONSOLE", "none"}}});
  EXPECT_EQ(bbs.waitExit(), 1) << bbs.dump();
  EXPECT_TRUE(bbs.screen().contains("DOOR32.SYS line 2: no socket handle (-1)")) << bbs.dump();
}

// The BBS hangs up (`hangUp`), and the door's process is gone within 100 ms.
void expectNodeFreedWithin100Ms(PtyProcess& node, const std::function<void()>& hangUp) {
  hangUp();
  const auto sent = Clock::now();
  while (node.running() && Clock::now() - sent < kTimeout) std::this_thread::sleep_for(1ms);
  const auto freed = std::chrono::duration_cast<Millis>(Clock::now() - sent);
  EXPECT_LT(freed.count(), 100) << "the node was still taken " << freed.count() << " ms after the hang-up\n"
                                << node.dump();
}

// ENiGMA sends SIGHUP to the process it started when the caller hangs up, at any moment.
TEST(BbsLaunch, AHangUpAtAnyMomentFreesTheNodeAtOnce) {
  std::random_device seeder;
  const unsigned seed = seeder();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 6; ++round) {
    const EnigmaNode& node = kEnigmaNodes[round % std::size(kEnigmaNodes)];
    TempDir drop, wall;
    // Half the hang-ups come while the wrapper or the door starts, half once the caller is
    // at the question or typing.
    const bool early = round % 2 == 0;
    const auto delay = Millis(std::uniform_int_distribution<int>(0, early ? 60 : 300)(random));
    SCOPED_TRACE(std::string(node.name) + (early ? ", from the start, after " : ", from the question, after ") +
                 std::to_string(delay.count()) + " ms");
    PtyProcess bbs = startEnigmaNode(node, drop, wall, "Hang Up");
    if (!early) {
      ASSERT_TRUE(bbs.waitFor(line::kQuestion)) << bbs.dump();
      bbs.send("y");
    }
    std::this_thread::sleep_for(delay);
    expectNodeFreedWithin100Ms(bbs, [&] { bbs.signal(SIGHUP); });
  }
}

// Socket mode: the door connects back to the BBS, and its standard output stays the pty the
// BBS started it on, which nobody reads. The sysop's screen goes there (the default on a
// terminal), a big wall and five minutes of typing fill it, and the caller is served at
// every moment all the same, to the end of the call's time.
TEST(BbsLaunch, SocketModeWithAnUnreadPtyAsStandardOutputNeverBlocks) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  Listener bbs;
  TempDir drop, wall;
  drop.write("DOOR.SYS", enigmaDoorSys("Sock Et", 5));
  std::string screenFile;
  for (int line = 0; screenFile.size() < 150 * 1024; ++line) {
    screenFile += "\x1b[1;3" + std::to_string(line % 8) + "m wall line " + std::to_string(line) +
                  std::string(60, static_cast<char>('A' + line % 26)) + "\r\n";
  }
  wall.write("TAVORI.CLR", screenFile);
  // Thirty times the real clock: the call's five minutes last ten seconds, time enough on a loaded
  // machine for the wall and the typing before the time is up.
  PtyProcess node({.argv = {"faketime", "-f", "+0 x30", wrapper(), "--wall", wall.path(), "--com1",
                            "tcp:127.0.0.1:" + std::to_string(bbs.port()), "GAP", drop.path()},
                   .env = {{"TAVORIN_BIN", tavorinBinary()}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                   .cwd = "/"});
  node.pauseReading();
  const int line = bbs.accept();
  ASSERT_GE(line, 0) << "the door did not connect back";
  TcpCaller caller;
  caller.adopt(line);
  ASSERT_TRUE(caller.waitFor(line::kQuestion, 20s)) << caller.dump();
  caller.send("y");
  ASSERT_TRUE(caller.waitFor("after each line")) << caller.dump();

  // A key every 50 ms, each echoed at once, on two lines and most of the third, until the
  // time is up.
  const std::string expired = "Sorry, your time has expired!";
  int keys = 0;
  for (; keys < 140 && !caller.screen().contains(expired); ++keys) {
    const char key = keys % 50 == 49 ? '\r' : static_cast<char>('a' + keys % 26);
    const size_t from = caller.raw().size();
    caller.send(std::string(1, key));
    if (key != '\r') {
      EXPECT_TRUE(caller.waitForRaw(std::string(1, key), 2000ms, from) || caller.screen().contains(expired))
          << "key " << keys << " was not echoed\n" << caller.dump();
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(caller.waitFor(expired, 20s)) << caller.dump();
  EXPECT_GT(keys, 20) << "the call ended before it was long";
  EXPECT_EQ(node.waitExit(), 0) << "the door did not end with its sysop screen unread";
}

// The packaged socket unit accepts each connection itself (Accept=yes) and hands it to one
// service as standard input and output; systemd-socket-activate does the same, so two telnet
// callers at once each get a door of their own from the service's program.
TEST(BbsLaunch, SocketActivatedUnitsGiveEachTelnetCallerADoor) {
  if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is not installed";
  const std::string socketUnit = readFile(sourceDir() + "/systemd/tavorin.socket");
  const std::string serviceUnit = readFile(sourceDir() + "/systemd/tavorin@.service");
  ASSERT_NE(socketUnit.find("\nAccept=yes\n"), std::string::npos);
  for (const char* wanted : {"\nStandardInput=socket\n", "\nStandardOutput=socket\n",
                             "\nExecStart=/usr/bin/tavorin-inetd\n", "\nStateDirectory=tavorin-telnet\n",
                             "\nEnvironment=TAVORIN_WALL_DIR=/var/lib/tavorin-telnet\n"}) {
    EXPECT_NE(serviceUnit.find(wanted), std::string::npos) << wanted;
  }
  TempDir wall;
  const int port = freePort();
  // The package installs bin/tavorin-inetd as /usr/bin/tavorin-inetd.
  PtyProcess activator({.argv = {"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), "-a", "--inetd",
                                 "-E", "TAVORIN_WALL_DIR", "-E", "TAVORIN_BIN", sourceDir() + "/bin/tavorin-inetd"},
                        .env = {{"TAVORIN_WALL_DIR", wall.path()}, {"TAVORIN_BIN", tavorinBinary()}}});
  ASSERT_TRUE(line::waitListening(port)) << activator.dump();
  TcpCaller first, second;
  ASSERT_TRUE(first.connect(port));
  ASSERT_TRUE(second.connect(port));
  // Each names themselves first.
  for (auto [caller, name] : {std::pair{&first, "First"}, std::pair{&second, "Second"}}) {
    ASSERT_TRUE(caller->waitFor("Please enter your name: ")) << caller->dump();
    caller->send(std::string(name) + "\r");
    EXPECT_TRUE(caller->waitFor(name + line::kQuestion)) << caller->dump();
  }
  first.send("n");
  EXPECT_TRUE(first.waitEnd()) << first.dump();
  EXPECT_TRUE(second.waitFor("Second" + line::kQuestion)) << "the second caller's door ended with the first";
}

TEST(BbsLaunch, AWrapperThatCannotStartTheDoorSaysWhyUnlessStderrIsTheCallersLine) {
  struct FailCase {
    const char* name;
    std::vector<std::string> options;
    const char* said;  // nullptr: nothing on the line
  };
  const std::vector<FailCase> cases = {
      {"no wall", {"--wall", "/nonexistent/wall"}, "tavorin-door: cannot enter the wall directory /nonexistent/wall"},
      {"bad option", {"--bogus"}, "tavorin-door: unknown option --bogus"},
      {"stdio wire", {"--com1", "stdio", "--wall", "/nonexistent/wall"}, nullptr},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir drop;
    drop.write("DOOR.SYS", line::remoteDoorSys());
    std::vector<std::string> argv = {wrapper()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"GAP", drop.path()});
    PtyProcess run({.argv = argv, .env = {{"TAVORIN_BIN", tavorinBinary()}}});
    EXPECT_EQ(run.waitExit(), 1) << run.dump();
    if (c.said != nullptr) {
      EXPECT_TRUE(run.screen().contains(c.said)) << run.dump();
    } else {
      EXPECT_EQ(run.raw(), "") << "the caller's line got the wrapper's complaint";
    }
  }
}

// The usage names every option the wrapper takes and every BBS type it copies drop files for.
TEST(BbsLaunch, TheWrapperShowsItsUsageOnHelp) {
  const std::string script = readFile(wrapper());
  std::vector<std::string> named;
  const std::regex taken(R"(\n +(--[a-z0-9-]+)\) |\n +([A-Z0-9]+)\) use_copies)");
  for (std::sregex_iterator it(script.begin(), script.end(), taken), end; it != end; ++it)
    named.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  ASSERT_GE(named.size(), 15u) << "the script's option loop and drop types were not found";
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    PtyProcess run({.argv = {wrapper(), option}});
    EXPECT_EQ(run.waitExit(), 0) << run.dump();
    EXPECT_EQ(run.raw().rfind("usage: tavorin-door [options] TYPE DROPDIR\r\n", 0), 0u) << run.dump();
    EXPECT_TRUE(run.screen().contains("--wall DIR")) << run.dump();
    for (const std::string& name : named) EXPECT_NE(run.raw().find(name), std::string::npos) << name << " not in the usage";
  }
}

// The stand-alone telnet wrapper that cannot start the door says why on standard error, and
// nothing at all when standard error is the caller's connection too (inetd).
TEST(BbsLaunch, TheInetdWrapperSaysWhyItCannotStartUnlessStderrIsTheCallersConnection) {
  for (const bool errorsToCaller : {false, true}) {
    SCOPED_TRACE(errorsToCaller ? "standard error on the connection" : "standard error of its own");
    SocketPair connection;
    const std::string fd = std::to_string(connection.doorFd());
    const std::string redirect = "<&" + fd + " >&" + fd + (errorsToCaller ? " 2>&" + fd : "") + " " + fd + ">&-";
    PtyProcess run({.argv = {"sh", "-c", "exec \"$0\" " + redirect, sourceDir() + "/bin/tavorin-inetd"},
                    .env = {{"TAVORIN_WALL_DIR", "/nonexistent/wall"}, {"TAVORIN_BIN", tavorinBinary()}},
                    .inheritFds = {connection.doorFd()}});
    connection.closeDoorEnd();
    TcpCaller caller;
    caller.adopt(connection.takeCallerFd());
    EXPECT_EQ(run.waitExit(), 1) << run.dump();
    EXPECT_TRUE(caller.waitEnd());
    EXPECT_EQ(caller.raw(), "") << "the caller's connection got the wrapper's complaint";
    EXPECT_EQ(run.raw(), errorsToCaller ? "" : "tavorin-inetd: cannot enter the wall directory /nonexistent/wall\r\n");
  }
}

// ---------------------------------------------------------------- WWIV 5 and Synchronet

// Numbered lines, each ending in `end`, `count` of them (the rest empty).
std::string numbered(const std::map<int, std::string>& set, int count, const std::string& end) {
  std::string file;
  for (int n = 1; n <= count; ++n) file += (set.count(n) ? set.at(n) : "") + end;
  return file;
}

// DOOR.SYS as each BBS writes it: `lines` lines of its own, then `padding` empty ones.
std::string bbsDoorSys(const std::string& port, const std::string& name, int lines, int padding,
                       const std::string& end) {
  std::map<int, std::string> set = {{1, port}, {2, "38400"}, {3, "8"}, {4, "1"}, {5, "38400"}, {6, "Y"},
                                    {7, "Y"}, {8, "Y"}, {9, "Y"}, {10, name}, {11, "Somewhere"},
                                    {12, "000-000-0000"}, {13, "000-000-0000"}, {14, ""}, {15, "50"},
                                    {16, "3"}, {17, "01/02/27"}, {18, "3600"}, {19, "60"}, {20, "GR"},
                                    {21, "24"}, {22, "N"}};
  for (int n = 23; n <= lines; ++n) set.emplace(n, "0");
  return numbered(set, lines + padding, end);
}

// WWIV 5.9 writes its files lower-case in the instance's temp folder: CHAIN.TXT's numbers with
// decimals, DOOR.SYS's port without a colon, DORINFO1.DEF with an empty last name, and DOOR32.SYS
// with comm type 0 and the caller's socket on line 2 (the handle, %H).
std::map<std::string, std::string> wwivTemp(const std::string& name, int handle) {
  const std::string first = name.substr(0, name.find(' '));
  return {
      {"chain.txt", numbered({{1, "1"}, {2, name}, {3, name}, {5, "25"}, {6, "M"}, {7, "    100.00"},
                              {8, "01/02/27"}, {9, "80"}, {10, "25"}, {11, "100"}, {12, "0"}, {13, "0"},
                              {14, "1"}, {15, "1"}, {16, "   15280.00"}, {17, "/opt/wwiv/gfiles/"},
                              {18, "/opt/wwiv/data/"}, {19, "270103.log"}, {20, "38400"}, {21, "1"},
                              {22, "WWIV BBS"}, {23, "Sysop"}},
                             31, "\r\n")},
      {"door.sys", bbsDoorSys("COM1", name, 52, 0, "\r\n")},
      {"dorinfo1.def", numbered({{1, "WWIV BBS"}, {2, "Sys"}, {3, "Op"}, {4, "COM1"}, {5, "38400 BAUD,N,8,1"},
                                 {6, "0"}, {7, first}, {8, ""}, {9, "Somewhere"}, {10, "1"}, {11, "100"},
                                 {12, "254"}, {13, "-1"}},
                                13, "\r\n")},
      {"door32.sys", numbered({{1, "0"}, {2, std::to_string(handle)}, {3, "38400"}, {4, "WWIV 5.9.0"},
                               {5, "1"}, {6, name}, {7, name}, {8, "100"}, {9, "15180"}, {10, "1"}, {11, "1"}},
                              11, "\r\n")},
  };
}

// Synchronet 3.22a's node folder: DOOR.SYS of both GAP types with LF ends (the 31-line one padded
// with 21 empty lines), and DOOR32.SYS of a Standard I/O entry: comm type 0, handle -1.
std::map<std::string, std::string> synchronetNode(const std::string& name) {
  return {
      {"DOOR.SYS", bbsDoorSys("COM1:", name, 31, 21, "\n")},
      {"DOOR52/DOOR.SYS", bbsDoorSys("COM1:", name, 52, 0, "\n")},
      {"DOOR32.SYS", numbered({{1, "0"}, {2, "-1"}, {3, "38400"}, {4, "Synchronet 3.22a"}, {5, "1"}, {6, name},
                               {7, name}, {8, "50"}, {9, "60"}, {10, "1"}, {11, "1"}},
                              11, "\n")},
  };
}

// Where the BBS puts its caller: on the pty it starts the door on (standard I/O), on a socket it
// hands over (%H), or on a port it waits on for the door to connect back (%Z).
enum class CallerLine { Pty, Handle, ConnectBack };

struct Recipe {
  const char* bbs;
  const char* line;        // the recipe's words after tavorin-door's --wall; %H, %Z, DIR expanded
  CallerLine caller;
  const char* folder = "";  // the drop files' subfolder
};

const Recipe kRecipes[] = {
    {"WWIV STDIO, DOOR.SYS", "--com1 stdio GAP DIR/door.sys", CallerLine::Pty},
    {"WWIV STDIO, CHAIN.TXT", "--com1 stdio WWIV DIR/chain.txt", CallerLine::Pty},
    {"WWIV STDIO, DORINFO1.DEF", "--com1 stdio RBBS DIR/dorinfo1.def", CallerLine::Pty},
    {"WWIV none, DOOR.SYS", "--com1 fd:%H,telnet GAP DIR/door.sys", CallerLine::Handle},
    {"WWIV none, DOOR32.SYS", "DOOR32 DIR/door32.sys", CallerLine::Handle},
    {"WWIV SOCK_PORT, DOOR.SYS", "--com1 tcp:127.0.0.1:%Z GAP DIR/door.sys", CallerLine::ConnectBack},
    {"Synchronet Standard, GAP 31", "--com1 stdio GAP DIR/", CallerLine::Pty},
    {"Synchronet Standard, GAP 52", "--com1 stdio GAP DIR/", CallerLine::Pty, "DOOR52"},
    {"Synchronet Standard, DOOR32.SYS", "--com1 stdio DOOR32 DIR/", CallerLine::Pty},
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// Each recipe line: the caller gets the question, and when the BBS hangs up (SIGHUP to the door
// on its pty, the caller's socket closed) the node is free within 100 ms.
TEST(BbsLaunch, EachWwivAndSynchronetRecipeReachesTheCallerAndAHangUpFreesTheNode) {
  for (const Recipe& recipe : kRecipes) {
    SCOPED_TRACE(recipe.bbs);
    TempDir drop, wall;
    std::optional<SocketPair> handle;
    std::optional<Listener> bbsPort;
    std::vector<int> inherit;
    if (recipe.caller == CallerLine::Handle) {
      handle.emplace();
      inherit.push_back(handle->doorFd());
    }
    if (recipe.caller == CallerLine::ConnectBack) bbsPort.emplace();
    const bool wwiv = std::string(recipe.bbs).starts_with("WWIV");
    const auto files = wwiv ? wwivTemp("Bbs Caller", handle ? handle->doorFd() : -1) : synchronetNode("Bbs Caller");
    for (const auto& [name, content] : files) drop.write(name, content);

    std::vector<std::string> argv = {wrapper(), "--wall", wall.path()};
    for (std::string word : words(recipe.line)) {
      replaceAll(word, "DIR", recipe.folder[0] ? drop.file(recipe.folder) : drop.path());
      if (handle) replaceAll(word, "%H", std::to_string(handle->doorFd()));
      if (bbsPort) replaceAll(word, "%Z", std::to_string(bbsPort->port()));
      argv.push_back(word);
    }
    PtyProcess node({.argv = argv,
                     .env = {{"TAVORIN_BIN", tavorinBinary()}},
                     .cwd = "/",
                     .inheritFds = inherit,
                     .encoding = Encoding::Cp437});
    std::optional<TcpCaller> socket;
    if (handle) {
      handle->closeDoorEnd();
      socket.emplace();
      socket->adopt(handle->takeCallerFd());
    } else if (bbsPort) {
      const int line = bbsPort->accept();
      ASSERT_GE(line, 0) << "the door did not connect back\n" << node.dump();
      socket.emplace();
      socket->adopt(line);
    }
    Terminal& caller = socket ? static_cast<Terminal&>(*socket) : static_cast<Terminal&>(node);
    ASSERT_TRUE(caller.waitFor(line::kQuestion)) << caller.dump() << node.dump();
    EXPECT_TRUE(caller.screen().contains("Bbs")) << "the caller's name from the drop file\n" << caller.dump();

    expectNodeFreedWithin100Ms(node, [&] {
      if (socket) {
        socket->hangUp();
      } else {
        node.signal(SIGHUP);
      }
    });
  }
}

// Some BBSes start the wrapper from an open descriptor of the script (the shell is given
// /dev/fd/N): that one is the wrapper's and is closed; the caller's socket it was handed stays.
TEST(BbsLaunch, TheDoorHoldsNoDescriptorOfTheWrappersOwn) {
  TempDir root;
  root.write("drop/DOOR.SYS", "COM1:\r\n38400\r\n");
  root.write("door", "#!/bin/sh\nls -l /proc/$$/fd/ >\"$REPORT\"\n");
  ::chmod(root.file("door").c_str(), 0755);
  std::filesystem::create_directories(root.file("wall"));
  SocketPair line;
  const std::string handed = std::to_string(line.doorFd());
  for (const char* shell : {"sh", "bash"}) {
    SCOPED_TRACE(shell);
    const std::string command = std::string("exec 7<\"$0\"; exec ") + shell + " /dev/fd/7 --wall \"$1\" --com1 fd:" +
                                handed + " GAP \"$2\"";
    PtyProcess run({.argv = {"sh", "-c", command, wrapper(), root.file("wall"), root.file("drop")},
                    .env = {{"TAVORIN_BIN", root.file("door")}, {"REPORT", root.file("report")}},
                    .inheritFds = {line.doorFd()}});
    ASSERT_EQ(run.waitExit(), 0) << run.dump();
    const std::string report = root.read("report");
    EXPECT_EQ(report.find(wrapper()), std::string::npos) << report;
    EXPECT_EQ(report.find(" 7 -> "), std::string::npos) << report;
    EXPECT_NE(report.find(" " + handed + " -> socket:"), std::string::npos) << "the handed socket was closed\n" << report;
  }
}

// Where the system log takes nothing, what either wrapper cannot do is kept in the wall's
// TAVORIN.ERR (under inetd nothing else would see it).
TEST(BbsLaunch, TheWrappersFailuresAreKeptInTavorinErrWithoutASystemLog) {
  if (line::runCommand("logger --socket-errors=on -t tavorin-test probe 2>&1; echo $?") == "0\n")
    GTEST_SKIP() << "this machine has a system log";
  struct Case {
    bool inetd;
    std::vector<std::string> options;
    bool callsALink;
    std::string said;
  };
  TempDir wall, drop, elsewhere;
  drop.write("DOOR.SYS", line::remoteDoorSys());
  const std::vector<Case> cases = {
      {false, {"--bogus"}, false, "unknown option --bogus"},
      {false, {}, false, "no door program /nonexistent/tavorin"},
      {true, {}, false, "no door program /nonexistent/tavorin"},
      {true, {}, true, wall.path() + "/.calls is a symbolic link, not a directory of calls"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {sourceDir() + "/bin/tavorin-inetd"};
    if (!c.inetd) {
      argv = {wrapper(), "--wall", wall.path()};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.insert(argv.end(), {"GAP", drop.path()});
    }
    if (c.callsALink) {
      std::filesystem::remove_all(wall.file(".calls"));  // as the earlier calls left it
      ASSERT_EQ(::symlink(elsewhere.path().c_str(), wall.file(".calls").c_str()), 0);
    }
    PtyProcess run({.argv = argv,
                    .env = {{"TAVORIN_BIN", c.callsALink ? std::string("sh") : "/nonexistent/tavorin"},
                            {"TAVORIN_WALL_DIR", wall.path()}}});
    EXPECT_EQ(run.waitExit(), 1) << run.dump();
  }
  const auto kept = lines(wall.read("TAVORIN.ERR"));
  ASSERT_EQ(kept.size(), cases.size()) << wall.read("TAVORIN.ERR");
  for (size_t n = 0; n < kept.size(); ++n) {
    EXPECT_EQ(kept[n].find(cases[n].inetd ? " tavorin-inetd[" : " tavorin-door["), 19u) << kept[n];
    EXPECT_TRUE(kept[n].ends_with("]: " + cases[n].said)) << kept[n];
  }
  struct stat st {};
  ASSERT_EQ(::stat(wall.file("TAVORIN.ERR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Every option the wrapper takes is in its manual page.
TEST(BbsLaunch, TheManualPageNamesEveryOptionTheWrapperTakes) {
  const std::string script = readFile(wrapper());
  const std::string manual = readFile(sourceDir() + "/man/tavorin-door.1");
  std::vector<std::string> options;
  for (const std::string& line : lines(script)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "--") != 0) continue;
    const size_t end = line.find(')', start);
    if (end == std::string::npos || line.find_first_of(" \"", start) < end) continue;
    options.push_back(line.substr(start, end - start));
  }
  ASSERT_GE(options.size(), 7u) << "the option parser was not found";
  for (std::string option : options) {
    // groff spells a hyphen \-; an option's entry is a tagged paragraph of its own.
    replaceAll(option, "-", "\\-");
    EXPECT_TRUE(manual.find(".TP\n.B " + option + "\n") != std::string::npos ||
                manual.find(".TP\n.BI " + option + " ") != std::string::npos)
        << option;
  }
}

// Every manual page renders without a warning of troff's (a glyph the device lacks, a bad
// request), on the device groff picks by default as on a terminal.
TEST(BbsLaunch, TheManualPagesRenderWithoutTroffWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  for (const auto& page : std::filesystem::directory_iterator(sourceDir() + "/man")) {
    for (const char* device : {"", " -Tutf8"}) {
      SCOPED_TRACE(page.path().filename().string() + device);
      const std::string command = std::string("groff -man -ww -z") + device + " '" + page.path().string() + "' 2>&1";
      FILE* out = ::popen(command.c_str(), "r");
      ASSERT_NE(out, nullptr);
      std::string said;
      char buffer[512];
      for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, got);
      EXPECT_EQ(::pclose(out), 0);
      EXPECT_EQ(said, "");
    }
  }
}

}  // namespace
}  // namespace e2e
