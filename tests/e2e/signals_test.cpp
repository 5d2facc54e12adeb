// Signals that end a local session: SIGTERM, SIGINT, SIGQUIT and SIGHUP (the sysop's terminal
// hung up) end the door through its shut-down, with exit code 0, the status rows cleared and the
// terminal handed back in its normal modes.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
