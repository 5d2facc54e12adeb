// Waits on the host that must end: a BBS that never answers the door's connect, the wait of a
// listen wire for its caller.
// Each ends by its own bound or at once on the signal that asks the door to end.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
    if (c.signalNumber != 0) door.signal(c.signalNumber);
    else if (c.keys == keys::F(9)) ASSERT_TRUE(door.press(Key::F9));
    else ASSERT_TRUE(door.send(c.keys));
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    if (c.signalNumber != SIGHUP) EXPECT_TRUE(terminalRestored(door));
  }
}

}  // namespace
}  // namespace e2e
