// The sysop's hot keys in a remote call of the real binary: the sysop's console on a
// pseudo-terminal (keys sent as the terminal sends them), the caller on a socket, and both
// screens judged by libvterm. Split-screen chat, the shell, the status bar's help page, the
// time keys and the quick exit.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "line_helpers.h"

namespace e2e {
namespace {

using line::kCaller;
using line::kQuestion;

// A wall with colours on several rows, so that a replay that loses a row, a colour or the
// starting position shows.
const std::string kWall =
    "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;1;33m Top of the wall\r\n"
    "\x1b[0;36m \xCD\xCD\xCD second row in cyan \xCD\xCD\xCD\r\n"
    "\r\n"
    "\x1b[0;1;31m fourth row in light red\r\n";

// What a row shows: its text and the PC attribute of every non-blank cell. Blank cells are
// left out: a cleared cell and a replayed blank differ only in how the colour was set.
std::string rowSignature(const Screen& screen, int row) {
  std::string out = screen.text(row) + " |";
  for (int col = 1; col <= screen.cols(); ++col) {
    Cell c = screen.cell(col, row);
    if (c.ch != U' ') out += " " + std::to_string(c.pcAttribute());
  }
  return out;
}

std::vector<std::string> doorRows(const Screen& screen) {
  auto lock = screen.hold();
  std::vector<std::string> rows;
  for (int row = 1; row <= 23; ++row) rows.push_back(rowSignature(screen, row));
  return rows;
}

// Waits until rows 1-23 of `side` show `rows` again; a failure names the rows that differ.
::testing::AssertionResult restored(Terminal& side, const std::vector<std::string>& rows) {
  auto result = side.waitFor([&](const Screen& s) { return doorRows(s) == rows; }, kTimeout,
                             "rows 1-23 as before");
  if (result) return result;
  const auto now = doorRows(side.screen());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (now[i] != rows[i]) result << "\nrow " << i + 1 << " was: " << rows[i] << "\n       is: " << now[i];
  }
  return result;
}

// A BBS caller's terminal between the door and a libvterm Screen. Terminals of ANSI.SYS
// descent, which BBS callers use, home the cursor on ESC [ 2 J and clear the screen on a form
// feed; a VT100 such as libvterm does neither, so the door's chat and replay would be judged
// against a terminal it was never written for. The relay adds the home after each clear.
class BbsTerminalRelay {
 public:
  // Connects to the door's listening port and hands the caller its end of the relay.
  BbsTerminalRelay(int port, TcpCaller& caller) {
    door_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(door_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the door");
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("socketpair");
    }
    mine_ = pair[0];
    caller.adopt(pair[1]);
    thread_ = std::thread([this] { run(); });
  }
  ~BbsTerminalRelay() {
    [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {door_, mine_, wake_[0], wake_[1]}) ::close(fd);
  }
  BbsTerminalRelay(const BbsTerminalRelay&) = delete;
  BbsTerminalRelay& operator=(const BbsTerminalRelay&) = delete;

 private:
  static void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(size_t(n));
    }
  }

  // Rewrites `in` after what an earlier read held back; keeps back a part of ESC [ 2 J.
  std::string rewrite(std::string_view in, bool flush) {
    static const std::string kClear = "\x1b[2J";
    std::string data = carry_ + std::string(in), out;
    carry_.clear();
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\f') {
        out += kClear + "\x1b[H";
      } else if (data.compare(i, kClear.size(), kClear) == 0) {
        out += kClear + "\x1b[H";
        i += kClear.size() - 1;
      } else if (!flush && data.size() - i < kClear.size() && kClear.starts_with(data.substr(i))) {
        carry_ = data.substr(i);
        break;
      } else {
        out += data[i];
      }
    }
    return out;
  }

  void run() {
    bool doorOpen = true, callerOpen = true;
    char buffer[4096];
    while (doorOpen || callerOpen) {
      pollfd fds[3] = {{door_, short(doorOpen ? POLLIN : 0), 0},
                       {mine_, short(callerOpen ? POLLIN : 0), 0},
                       {wake_[0], POLLIN, 0}};
      int ready = ::poll(fds, 3, 20);
      if (fds[2].revents) return;
      if (ready == 0 && !carry_.empty()) sendAll(mine_, rewrite("", true));
      if (fds[0].revents) {
        ssize_t n = ::read(door_, buffer, sizeof buffer);
        if (n > 0) {
          sendAll(mine_, rewrite({buffer, size_t(n)}, false));
        } else {
          sendAll(mine_, rewrite("", true));
          ::shutdown(mine_, SHUT_WR);
          doorOpen = false;
        }
      }
      if (fds[1].revents) {
        ssize_t n = ::read(mine_, buffer, sizeof buffer);
        if (n > 0) {
          sendAll(door_, {buffer, size_t(n)});
        } else {
          ::shutdown(door_, SHUT_WR);
          callerOpen = false;
        }
      }
    }
  }

  int door_ = -1, mine_ = -1;
  int wake_[2] = {-1, -1};
  std::string carry_;
  std::thread thread_;
};

class SysopKeys : public ::testing::Test {
 protected:
  line::Node node;
  int port = freePort();
  std::optional<PtyProcess> door;
  TcpCaller caller;
  std::optional<BbsTerminalRelay> relay;

  void SetUp() override {
    node.wall.write("TAVORI.CLR", kWall);
    door.emplace(PtyOptions{.argv = {tavorinBinary(), node.config},
                            .env = {{"TAVORIN_COM1", "listen:" + std::to_string(port)}, {"COMSPEC", "/bin/sh"}},
                            .cwd = node.wall.path()});
    ASSERT_TRUE(line::waitListening(port)) << door->dump();
    relay.emplace(port, caller);
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion));
    ASSERT_TRUE(door->waitFor(kCaller + kQuestion));
    ASSERT_TRUE(door->waitFor("Time Left : 60"));
  }

  Screen& sysopScreen() { return door->screen(); }
};

TEST_F(SysopKeys, F10SplitChatBothSidesTypeAndEscRestoresBothScreens) {
  const auto sysopBefore = doorRows(sysopScreen());
  const auto callerBefore = doorRows(caller.screen());

  ASSERT_TRUE(door->press(Key::F10));
  for (Terminal* side : {static_cast<Terminal*>(&*door), static_cast<Terminal*>(&caller)}) {
    // The divider may reach the screen in more than one write: wait for it whole.
    auto dividerDrawn = [](const Screen& s) {
      if (s.find(" Chat Mode ") != Pos{34, 11} || s.cell(33, 11).ch != U'[' || s.cell(45, 11).ch != U']') return false;
      for (int col : {1, 32, 46, 80})
        if (s.cell(col, 11).ch != U'\u2550' || s.cell(col, 11).pcForeground() != 14) return false;
      return s.cell(35, 11).pcForeground() == 10;
    };
    ASSERT_TRUE(side->waitFor(dividerDrawn, kTimeout, "\" Chat Mode \" in columns 34-44 of row 11, the divider whole"))
        << side->dump();
    auto lock = side->screen().hold();
    const Screen& s = side->screen();
    EXPECT_EQ(s.cell(33, 11).ch, U'[');
    EXPECT_EQ(s.cell(45, 11).ch, U']');
    for (int col : {1, 32, 46, 80}) {
      EXPECT_EQ(s.cell(col, 11).ch, U'\u2550') << "column " << col;
      EXPECT_EQ(s.cell(col, 11).pcForeground(), 14) << "column " << col;
    }
    EXPECT_EQ(s.cell(35, 11).pcForeground(), 10);
    for (int row = 1; row <= 10; ++row) EXPECT_EQ(s.text(row), "") << "row " << row;
    EXPECT_EQ(s.text(12), "");
  }

  // Each side's text lands in its own half in its own colour, on both screens, and the
  // sides may interleave.
  ASSERT_TRUE(door->send("Hello"));
  ASSERT_TRUE(caller.waitFor("Hello"));
  ASSERT_TRUE(caller.send("Hi sysop"));
  ASSERT_TRUE(door->waitFor("Hi sysop"));
  ASSERT_TRUE(door->send(" there"));
  ASSERT_TRUE(caller.waitFor("Hello there"));
  for (Terminal* side : {static_cast<Terminal*>(&*door), static_cast<Terminal*>(&caller)}) {
    ASSERT_TRUE(side->waitFor("Hello there"));
    auto lock = side->screen().hold();
    const Screen& s = side->screen();
    EXPECT_EQ(s.find("Hello there"), (Pos{1, 1})) << side->dump();
    EXPECT_EQ(s.find("Hi sysop"), (Pos{1, 12})) << side->dump();
    EXPECT_EQ(s.cell(1, 1).pcForeground(), 15);
    EXPECT_EQ(s.cell(11, 1).pcForeground(), 15);
    EXPECT_EQ(s.cell(1, 12).pcForeground(), 11);
    EXPECT_EQ(s.cell(8, 12).pcForeground(), 11);
  }

  ASSERT_TRUE(door->press(Key::Escape));
  EXPECT_TRUE(restored(*door, sysopBefore)) << door->dump();
  EXPECT_TRUE(restored(caller, callerBefore)) << caller.dump();
  EXPECT_TRUE(door->waitFor("Time Left : 60"));

  // The door is back at its question and still answers it.
  ASSERT_TRUE(caller.send("n"));
  EXPECT_EQ(door->waitExit(), 0) << door->dump();
}

TEST_F(SysopKeys, AltDShellRunsOnTheSysopsTerminalAndExitRestoresBothScreens) {
  const auto sysopBefore = doorRows(sysopScreen());
  const auto callerBefore = doorRows(caller.screen());

  ASSERT_TRUE(door->pressAlt('d'));
  EXPECT_TRUE(caller.waitFor("Your sysop has dropped to DOS.....")) << caller.dump();
  {
    auto pos = caller.screen().find("Your sysop has dropped to DOS.....");
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(caller.screen().cell(pos->col, pos->row).pcForeground(), 14);
  }
  EXPECT_TRUE(door->waitFor("Type EXIT to return to the door.....")) << door->dump();

  // The shell has the terminal in its normal mode: it echoes, and its output shows.
  ASSERT_TRUE(door->send("echo SHELL-$((6*7))\r"));
  ASSERT_TRUE(door->waitFor("SHELL-42")) << door->dump();
  ASSERT_TRUE(door->send("cd / && exit\r"));

  EXPECT_TRUE(restored(*door, sysopBefore)) << door->dump();
  EXPECT_TRUE(restored(caller, callerBefore)) << caller.dump();
  EXPECT_TRUE(door->waitFor("Security Level: 10"));
  EXPECT_TRUE(door->waitFor("Time Left : 60")) << door->dump();

  // Back in the question in its own directory: a post lands in the wall directory although
  // the shell left for /.
  ASSERT_TRUE(caller.send("y"));
  ASSERT_TRUE(caller.waitForRaw(line::kEntry));
  ASSERT_TRUE(caller.send("one\rtwo\rthree\r"));
  ASSERT_TRUE(caller.waitFor(line::kSaveQuestion));
  ASSERT_TRUE(caller.send("S"));
  ASSERT_TRUE(line::endConfirmation(caller)) << caller.dump();
  EXPECT_EQ(door->waitExit(), 0) << door->dump();
  ASSERT_TRUE(node.wall.exists("TAVORIN.Dat"));
  EXPECT_NE(node.wall.read("TAVORIN.Dat").find(" two\r\n"), std::string::npos);
}

TEST_F(SysopKeys, HomeTogglesHelpPageF7GivesFiveMinutesF9EndsAtOnce) {
  struct Step {
    Key key;
    std::string row24, row25;  // texts the status bar shows after the key
    std::string gone;          // a text of the other page that must not remain
  };
  const std::vector<Step> steps = {
      {Key::Home, "[F6] Take 5 Minutes", "[F7] Give 5 Minutes", "Security Level"},
      {Key::Home, "Jane Caller", "Security Level: 10", "[F6]"},
      {Key::F7, "Time On  :   0", "Time Left : 65", "Time Left : 60"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.row24);
    ASSERT_TRUE(door->press(step.key));
    EXPECT_TRUE(door->waitFor([&](const Screen& s) {
      return s.text(24).find(step.row24) != std::string::npos && s.text(25).find(step.row25) != std::string::npos &&
             s.text(24).find(step.gone) == std::string::npos && s.text(25).find(step.gone) == std::string::npos;
    })) << door->dump();
  }
  {
    auto lock = sysopScreen().hold();
    EXPECT_EQ(sysopScreen().find("[ALT]+[D] Drop To DOS"), std::nullopt);
  }
  // Help page in full, then back.
  ASSERT_TRUE(door->press(Key::Home));
  EXPECT_TRUE(door->waitFor([](const Screen& s) {
    return s.find("[F6] Take 5 Minutes") == Pos{2, 24} && s.find("[ALT]+[D] Drop To DOS") == Pos{30, 24} &&
           s.find("[F9] Quit Door") == Pos{65, 24} && s.find("[F7] Give 5 Minutes") == Pos{2, 25} &&
           s.find("[F10] Chat Mode") == Pos{30, 25};
  })) << door->dump();

  // None of this reaches the caller.
  const size_t sent = caller.raw().size();
  ASSERT_TRUE(caller.waitQuiet(150ms));
  EXPECT_EQ(caller.raw().size(), sent);
  const auto callerBefore = doorRows(caller.screen());

  ASSERT_TRUE(door->press(Key::F9));
  EXPECT_EQ(door->waitExit(), 0) << door->dump();
  EXPECT_TRUE(caller.waitEnd());
  EXPECT_EQ(doorRows(caller.screen()), callerBefore) << caller.dump();
  EXPECT_FALSE(node.wall.exists("TAVORIN.Dat"));
}

}  // namespace
}  // namespace e2e
