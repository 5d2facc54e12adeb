// Waits on the host that must end: a BBS that never answers the door's connect, the wait of a
// listen wire for its caller.
// Each ends by its own bound or at once on the signal that asks the door to end.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;
using Clock = std::chrono::steady_clock;

// A port whose listener takes no more calls: its queue of one is full and it never accepts, so a
// further connect gets no answer at all and waits for as long as the connecting side lets it.
class DeafBbs {
 public:
  DeafBbs() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("deaf listener");
    }
    port_ = ntohs(address.sin_port);
    // Fill the queue.
    for (int& queued : queued_) {
      queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::usleep(100000);
  }
  ~DeafBbs() {
    for (int queued : queued_) ::close(queued);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int queued_[2] = {-1, -1};
  int port_ = 0;
};

// The door connects out to a BBS that does not answer: it gives up after its connect time-out
// (not the kernel's minutes) and, as for a BBS that refuses, names the wiring and the reason
// with exit code 1; SIGTERM and SIGINT end the wait at once, as a signal ends the door.
TEST(BoundedWaits, TcpConnectGivesUpAndEndsOnASignal) {
  struct Case {
    const char* name;
    int signalNumber;  // 0: wait for the time-out
  };
  for (const Case& c : {Case{"time-out", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(c.name);
    Node node;
    DeafBbs bbs;
    const auto start = Clock::now();
    PtyProcess door = node.start("tcp:127.0.0.1:" + std::to_string(bbs.port()));
    if (c.signalNumber != 0) {
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(door.running()) << "the connect did not wait at all: " << door.dump();
      door.signal(c.signalNumber);
      EXPECT_EQ(door.waitExit(3000ms), 0) << door.dump();
      EXPECT_TRUE(terminalRestored(door));
      continue;
    }
    EXPECT_EQ(door.waitExit(30000ms), 1) << door.dump();
    const auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
    EXPECT_GE(took.count(), 9500) << "gave up before its time-out";
    EXPECT_TRUE(door.screen().contains("tavorin: TAVORIN_COM1=\"tcp:127.0.0.1:" + std::to_string(bbs.port()) + "\""))
        << door.dump();
  }
}

// The wait of a listen: wire for its caller is shown on the sysop's screen, and the sysop's F9,
// Esc and Ctrl-C end it with exit code 0, as do SIGTERM and SIGHUP (the sysop's terminal
// closing, as when its tmux session is killed); the terminal is handed back each time.
TEST(BoundedWaits, ListenWaitIsShownAndEndsOnTheSysopsKeysAndOnSignals) {
  struct Case {
    const char* name;
    std::string keys;  // empty: the signal
    int signalNumber;
  };
  const Case cases[] = {
      {"F9", keys::F(9), 0},           {"Esc", keys::Esc, 0},       {"Ctrl-C", "\x03", 0},
      {"SIGTERM", "", SIGTERM},        {"SIGHUP", "", SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    const int port = freePort();
    PtyProcess door = node.start("listen:" + std::to_string(port));
    ASSERT_TRUE(door.waitFor("Waiting for a caller on 127.0.0.1:" + std::to_string(port) + " (F9 ends)"))
        << door.dump();
    if (c.signalNumber != 0) {
      door.signal(c.signalNumber);
    } else if (c.keys == keys::F(9)) {
      ASSERT_TRUE(door.press(Key::F9));
    } else {
      ASSERT_TRUE(door.send(c.keys));
    }
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    if (c.signalNumber != SIGHUP) {
      EXPECT_TRUE(terminalRestored(door));
    }
  }
}

// The CPU time a process has used, from /proc.
Millis cpuTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
  }
  return Millis(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A caller who stops reading while the door shows a 600 KB wall (more than the line's buffers
// hold): the door waits for room without using the processor (a key the sysop presses meanwhile
// included), a hang-up still ends the call at once, and the caller's time limit ends it with its message (under a clock a hundred times too
// fast, so that a minute passes in under a second).
TEST(BoundedWaits, ACallerWhoStopsReadingCostsNoProcessorAndTheLimitsStillEnd) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  struct Case {
    const char* name;
    bool fastClock;
  };
  for (const Case& c : {Case{"hang-up", false}, Case{"time limit", true}}) {
    SCOPED_TRACE(c.name);
    Node node;
    std::string wall = "\x1b[2J";
    for (int i = 0; i < 8600; ++i) wall += std::string(70, char('A' + i % 26)) + "\r\n";
    node.wall.write("TAVORI.CLR", wall);
    SocketPair line;
    PtyOptions options = node.options("fd:" + std::to_string(line.doorFd()));
    options.inheritFds = {line.doorFd()};
    if (c.fastClock) {
      std::string doorSys = remoteDoorSys();
      doorSys.replace(doorSys.find("\r\n60\r\n"), 6, "\r\n1\r\n");  // one minute left
      node.drop.write("node/DOOR.SYS", doorSys);
      options.argv.insert(options.argv.begin(), {"faketime", "-f", "+0 x100"});
      options.env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    }
    PtyProcess door(options);
    line.closeDoorEnd();
    TcpCaller caller;
    caller.pauseReading();
    caller.adopt(line.takeCallerFd());
    if (c.fastClock) {
      ASSERT_TRUE(door.waitFor("Sorry, your time has expired!", 10000ms)) << door.dump();
      EXPECT_EQ(door.waitExit(), 0) << door.dump();
      continue;
    }
    std::this_thread::sleep_for(1000ms);  // the line's buffers are full by now
    ASSERT_TRUE(door.running()) << door.dump();
    // The sysop presses a key meanwhile: the door, not reading keys while it waits to send, must
    // not be woken by it again and again.
    ASSERT_TRUE(door.send("x"));
    const Millis before = cpuTime(door.pid());
    const auto from = Clock::now();
    std::this_thread::sleep_for(2000ms);
    const Millis used = cpuTime(door.pid()) - before;
    const auto passed = std::chrono::duration_cast<Millis>(Clock::now() - from);
    // A door that spins takes most of a core even on a busy machine; one that waits takes none.
    EXPECT_LT(used.count() * 10, passed.count()) << used.count() << " ms of CPU in " << passed.count() << " ms";
    EXPECT_FALSE(door.screen().contains(kQuestion)) << "the wall was not held up";
    caller.hangUp();
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }
}

}  // namespace
}  // namespace e2e
