// Signals that end the door: SIGTERM, SIGINT, SIGQUIT and SIGHUP (the sysop's terminal hung
// up) end a local session through its shut-down, with exit code 0, the status rows cleared and
// the terminal handed back in its normal modes; with a caller, each is honoured within a second
// in every state, a caller who stopped reading and the sysop's shell included, and SIGHUP is
// the BBS's hang-up on every wire.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;
using Clock = std::chrono::steady_clock;

Millis since(Clock::time_point from) { return std::chrono::duration_cast<Millis>(Clock::now() - from); }

TEST(Signals, EachEndsALocalSessionAndHandsTheTerminalBack) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempDir dir;
    dir.write("local.cfg", "GAP\r\nC:\\BBS\r\n\r\n\r\n0\r\n");
    PtyProcess door({.argv = {tavorinBinary(), dir.file("local.cfg"), "/L"}, .cwd = dir.path()});
    ASSERT_TRUE(door.waitFor("Please enter your name: "));
    door.send("Sig Nal\r");
    ASSERT_TRUE(door.waitFor("Sig Nal do you want to post a message to all callers?"));

    door.signal(signalNumber);
    // The modes are read while the door ends: canonical input, echo and signals must come back
    // (the door ran the terminal raw), at the latest as it exits.
    bool restored = false;
    unsigned lastLflag = 0;
    int reads = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!restored && std::chrono::steady_clock::now() < deadline) {
      const bool ended = !door.running();
      termios now{};
      ASSERT_EQ(::tcgetattr(door.fd(), &now), 0);
      restored = (now.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
      lastLflag = now.c_lflag;
      ++reads;
      if (ended) break;
      ::usleep(2000);
    }
    EXPECT_TRUE(restored) << "the terminal's modes were not put back (lflag " << lastLflag << " after " << reads
                          << " reads)";
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    EXPECT_EQ(door.screen().text(24), "");
    EXPECT_EQ(door.screen().text(25), "");
    EXPECT_FALSE(door.screen().altScreen());
    EXPECT_TRUE(door.screen().cursorVisible());
  }
}

// One end signal at a random moment while a 4 MB screen goes to a caller who has stopped
// reading: the door ends within a second all the same (what the caller did not take is
// dropped), with exit code 0 and the sysop's terminal handed back.
TEST(Signals, EachEndsACallToACallerWhoStoppedReadingWithinASecond) {
  std::random_device seeder;
  const unsigned seed = seeder();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  Node node;
  std::string big = "\x1b[2J";
  for (int i = 0; big.size() < 4 * 1024 * 1024; ++i)
    big += "\x1b[1;3" + std::to_string(i % 8) + "m wall line " + std::to_string(i) + std::string(60, char('A' + i % 26)) + "\r\n";
  node.wall.write("TAVORI.CLR", big);
  struct Case {
    int signalNumber;
    bool sysopScreen;
  };
  for (const Case& c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGQUIT, true}, Case{SIGHUP, true},
                        Case{SIGTERM, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.sysopScreen ? ", sysop's screen" : ", headless"));
    SocketPair line;
    PtyOptions options = node.options("fd:" + std::to_string(line.doorFd()));
    if (!c.sysopScreen) options.env.emplace_back("TAVORIN_CONSOLE", "none");
    options.inheritFds = {line.doorFd()};
    PtyProcess door(options);
    line.closeDoorEnd();
    TcpCaller caller;
    caller.pauseReading();
    caller.adopt(line.takeCallerFd());
    if (c.sysopScreen) ASSERT_TRUE(door.waitFor("wall line")) << door.dump();
    std::this_thread::sleep_for(Millis(std::uniform_int_distribution<int>(50, 700)(random)));
    ASSERT_TRUE(door.running()) << door.dump();
    door.signal(c.signalNumber);
    const auto sent = Clock::now();
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    EXPECT_LT(since(sent).count(), 1000) << "ended " << since(sent).count() << " ms after the signal";
    if (c.sysopScreen) EXPECT_TRUE(terminalRestored(door));
  }
}

// The BBS's hang-up (SIGHUP) ends the call on every wire as a lost carrier, at the question
// and while the caller types, with the sysop's screen open.
TEST(Signals, HangUpEndsTheCallOnEveryWire) {
  for (const std::string kind : {"fd", "tcp", "listen", "tty", "stdio"}) {
    SCOPED_TRACE(kind);
    Node node;
    std::unique_ptr<Terminal> caller;
    std::unique_ptr<PtyProcess> door;
    SocketPair pair;
    Listener bbs;
    if (kind == "tty") {
      auto pty = std::make_unique<PtyLine>();
      door = std::make_unique<PtyProcess>(node.options("tty:" + pty->path()));
      caller = std::move(pty);
    } else if (kind == "stdio") {
      // The caller on standard input and output, the sysop's screen on the door's terminal.
      PtyOptions options = node.options("stdio", {{"TAVORIN_CONSOLE", "tty"}});
      const std::string fd = std::to_string(pair.doorFd());
      options.argv = {"sh", "-c", "exec \"$0\" \"$1\" <&" + fd + " >&" + fd + " " + fd + ">&-", tavorinBinary(), node.config};
      options.inheritFds = {pair.doorFd()};
      door = std::make_unique<PtyProcess>(options);
    } else if (kind == "fd") {
      PtyOptions options = node.options("fd:" + std::to_string(pair.doorFd()));
      options.inheritFds = {pair.doorFd()};
      door = std::make_unique<PtyProcess>(options);
    } else if (kind == "tcp") {
      door = std::make_unique<PtyProcess>(node.options("tcp:127.0.0.1:" + std::to_string(bbs.port())));
      auto tcp = std::make_unique<TcpCaller>();
      const int fd = bbs.accept();
      ASSERT_GE(fd, 0) << door->dump();
      tcp->adopt(fd);
      caller = std::move(tcp);
    } else {
      const int port = freePort();
      door = std::make_unique<PtyProcess>(node.options("listen:" + std::to_string(port)));
      auto tcp = std::make_unique<TcpCaller>();
      ASSERT_TRUE(tcp->connect(port));
      caller = std::move(tcp);
    }
    if (kind == "fd" || kind == "stdio") {
      pair.closeDoorEnd();
      auto tcp = std::make_unique<TcpCaller>();
      tcp->adopt(pair.takeCallerFd());
      caller = std::move(tcp);
    }
    ASSERT_TRUE(caller->waitFor(kCaller + kQuestion)) << caller->dump();
    ASSERT_TRUE(caller->send("y"));
    ASSERT_TRUE(caller->waitForRaw(kEntry)) << caller->dump();
    ASSERT_TRUE(door->waitFor(kEntry)) << door->dump();
    door->signal(SIGHUP);
    const auto sent = Clock::now();
    EXPECT_TRUE(door->waitFor(kCarrierLost)) << door->dump();
    EXPECT_EQ(door->waitExit(), 0) << door->dump();
    EXPECT_LT(since(sent).count(), 1000) << "ended " << since(sent).count() << " ms after the hang-up";
    EXPECT_TRUE(terminalRestored(*door));
  }
}

// The sysop is in the shell when the BBS asks the door to end: the shell is hung up, and the
// door ends within a second with the terminal handed back. SIGINT and SIGQUIT count here only
// when another program sends them: the terminal's own are the shell's.
TEST(Signals, AnEndRequestDuringTheSysopsShellEndsTheDoor) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempDir dir;
    dir.write("local.cfg", "GAP\r\nC:\\BBS\r\n\r\n\r\n0\r\n");
    PtyProcess door({.argv = {tavorinBinary(), dir.file("local.cfg"), "/L"},
                     .env = {{"COMSPEC", "/bin/sh"}, {"PS1", "shell$ "}},
                     .cwd = dir.path()});
    ASSERT_TRUE(door.waitFor("Please enter your name: "));
    door.send("Sh Ell\r");
    ASSERT_TRUE(door.waitFor(kQuestion)) << door.dump();
    ASSERT_TRUE(door.pressAlt('d'));
    ASSERT_TRUE(door.waitFor("shell$")) << door.dump();
    if (signalNumber == SIGINT) {
      door.send("\x03");  // the terminal's Ctrl+C: the shell's, not the door's
      door.send("echo still here\r");
      ASSERT_TRUE(door.waitFor("still here")) << door.dump();
    }
    door.signal(signalNumber);
    const auto sent = Clock::now();
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    EXPECT_LT(since(sent).count(), 1000) << "ended " << since(sent).count() << " ms after the signal";
    EXPECT_TRUE(terminalRestored(door));
  }
}

}  // namespace
}  // namespace e2e
