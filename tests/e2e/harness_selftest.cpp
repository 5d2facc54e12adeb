// The harness judged against ordinary programs, so a door test that fails points at the door.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "harness.h"

using namespace std::string_literals;

namespace e2e {
namespace {

std::string readSome(int fd, size_t want, Millis timeout = 2000ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

TEST(HarnessScreen, ProgramOutputOnPtyJudgedForTextColourAndPosition) {
  PtyProcess p({.argv = {"/bin/sh", "-c",
                         "printf '\\033[1;31mRED\\033[0m\\033[5;10Hxy\\033[7;1H\\033[0;5;33;44mB\\033[0m"
                         "\\342\\225\\220'"}});
  ASSERT_EQ(p.waitExit(), 0);
  const Screen& s = p.screen();
  EXPECT_EQ(s.text(1), "RED");
  EXPECT_EQ(s.text(1, false).size(), 80u);

  const Cell r = s.cell(1, 1);
  EXPECT_EQ(r.ch, U'R');
  EXPECT_EQ(r.fg, 4);
  EXPECT_TRUE(r.bold);
  EXPECT_EQ(r.pcForeground(), 12);
  EXPECT_EQ(s.cell(4, 1).pcAttribute(), 0x07);  // after ESC [ 0 m: the default, light grey on black

  EXPECT_EQ(s.find("xy"), (Pos{10, 5}));
  EXPECT_EQ(s.cell(10, 5).ch, U'x');

  const Cell b = s.cell(1, 7);
  EXPECT_EQ(b.fg, 6);
  EXPECT_EQ(b.bg, 1);
  EXPECT_TRUE(b.blink);
  EXPECT_EQ(b.pcAttribute(), 0x80 | 0x16);

  // UTF-8 box drawing from the sysop's ncursesw screen.
  EXPECT_EQ(s.cell(2, 7).ch, U'\u2550');
  EXPECT_EQ(s.text(7), "B\u2550");
  EXPECT_EQ(s.cursor(), (Pos{3, 7}));
}

TEST(HarnessScreen, ColourNumbersAreThePcPalette) {
  struct Case {
    const char* sgr;
    int fg, bg;
    bool bold;
  };
  const Case cases[] = {
      {"30", 0, 0, false},  {"31", 4, 0, false},  {"32", 2, 0, false},       {"33", 6, 0, false},
      {"34", 1, 0, false},  {"35", 5, 0, false},  {"36", 3, 0, false},       {"37", 7, 0, false},
      {"1;34", 1, 0, true}, {"94", 9, 0, false},  {"93", 14, 0, false},      {"41", 7, 4, false},
      {"46", 7, 3, false},  {"105", 7, 13, false}, {"38;5;12", 9, 0, false}, {"38;5;203", 12, 0, false},
      {"38;2;0;0;170", 1, 0, false}, {"31;39;44;49", 7, 0, false},
  };
  for (const Case& c : cases) {
    Screen s(10, 2);
    s.feed(std::string("\x1b[") + c.sgr + "mX");
    const Cell cell = s.cell(1, 1);
    EXPECT_EQ(cell.fg, c.fg) << c.sgr;
    EXPECT_EQ(cell.bg, c.bg) << c.sgr;
    EXPECT_EQ(cell.bold, c.bold) << c.sgr;
  }
}

// A stream may be cut anywhere, inside a UTF-8 character too: the screen reads it whole.
TEST(HarnessScreen, Utf8CharacterCutBetweenFeedsReadsWhole) {
  const std::string text = "a\u2550b\U0001F600c";
  for (size_t cut = 1; cut < text.size(); ++cut) {
    Screen s(10, 1);
    s.feed(text.substr(0, cut));
    s.feed(text.substr(cut));
    EXPECT_EQ(s.text(1), "a\u2550b\U0001F600c") << "cut at " << cut;
  }
}

TEST(HarnessScreen, Cp437TerminalAltScreenAndQueryReplies) {
  Screen s(80, 25, Encoding::Cp437);
  s.feed("\xc9\xcd\xbb \x82\xe1\xfe");
  EXPECT_EQ(s.text(1), "\u2554\u2550\u2557 \u00e9\u00df\u25a0");
  EXPECT_EQ(s.find("\u00e9"), (Pos{5, 1}));

  s.feed("\x1b[?1049h\x1b[2J\x1b[Halt");
  EXPECT_TRUE(s.altScreen());
  EXPECT_EQ(s.text(1), "alt");
  s.feed("\x1b[?1049l");
  EXPECT_FALSE(s.altScreen());
  EXPECT_EQ(s.text(1), "\u2554\u2550\u2557 \u00e9\u00df\u25a0");

  s.feed("\x1b[3;7H\x1b[6n");
  EXPECT_EQ(s.takeReplies(), "\x1b[3;7R");
  EXPECT_EQ(s.takeReplies(), "");
}

TEST(HarnessKeys, KeysFollowTheTerminalsCursorKeyMode) {
  Screen s;
  const std::pair<Key, std::string> normal[] = {
      {Key::Up, keys::Up},       {Key::Left, keys::Left},     {Key::Home, keys::Home},
      {Key::F1, keys::F(1)},     {Key::F4, "\x1bOS"},         {Key::F5, "\x1b[15~"},
      {Key::F6, "\x1b[17~"},     {Key::F10, "\x1b[21~"},      {Key::PageDown, keys::PageDown},
      {Key::Enter, keys::Enter}, {Key::Backspace, keys::Backspace}, {Key::Escape, keys::Esc},
  };
  for (const auto& [key, bytes] : normal) EXPECT_EQ(s.keyBytes(key), bytes) << escapeBytes(bytes);
  // ncurses' keypad mode switches the cursor keys to application mode.
  s.feed("\x1b[?1h");
  EXPECT_EQ(s.keyBytes(Key::Up), "\x1bOA");
  EXPECT_EQ(s.keyBytes(Key::Home), "\x1bOH");
  EXPECT_EQ(keys::alt('d'), "\x1b" "d");
}

TEST(HarnessPty, TypedKeysEchoThroughCat) {
  PtyProcess cat({.argv = {"cat"}});
  ASSERT_TRUE(cat.send("hello\r"));
  ASSERT_TRUE(cat.waitFor([](const Screen& s) { return s.text(2) == "hello"; }, kTimeout, "cat's copy"));
  EXPECT_EQ(cat.screen().text(1), "hello");  // the terminal's own echo
  ASSERT_TRUE(cat.send("\x04"));
  EXPECT_EQ(cat.waitExit(), 0);
  EXPECT_NE(cat.raw().find("hello\r\n"), std::string::npos);
}

TEST(HarnessPty, ExitCodesSignalsAndEnvironment) {
  EXPECT_EQ(PtyProcess({.argv = {"/bin/sh", "-c", "exit 3"}}).waitExit(), 3);

  PtyProcess sleeper({.argv = {"sleep", "30"}});
  EXPECT_TRUE(sleeper.running());
  EXPECT_EQ(sleeper.waitExit(50ms), std::nullopt);
  sleeper.signal(SIGTERM);
  EXPECT_EQ(sleeper.waitExit(), -SIGTERM);

  EXPECT_THROW(PtyProcess({.argv = {"/no/such/program"}}), std::runtime_error);

  TempDir dir;
  ::setenv("COLUMNS", "132", 1);
  ::setenv("TAVORIN_COM1", "stdio", 1);
  PtyProcess env({.argv = {"/bin/sh", "-c", "echo \"[$TERM $LC_ALL ${COLUMNS-none} ${TAVORIN_COM1-none} $FOO $(pwd) $(stty size)]\""},
                  .env = {{"FOO", "bar"}},
                  .cwd = dir.path(),
                  .cols = 100,
                  .rows = 30});
  ::unsetenv("COLUMNS");
  ::unsetenv("TAVORIN_COM1");
  ASSERT_EQ(env.waitExit(), 0);
  const std::string canonical = std::filesystem::canonical(dir.path()).string();
  EXPECT_TRUE(env.screen().contains("[xterm-256color C.UTF-8 none none bar " + canonical + " 30 100]")) << env.dump();
}

TEST(HarnessPty, FailedWaitReportsTheWholeScreen) {
  PtyProcess p({.argv = {"/bin/sh", "-c", "printf 'hello\\033[3;5Hthere'; sleep 30"}});
  ASSERT_TRUE(p.waitFor("there"));
  const auto timedOut = p.waitFor("absent", 100ms);
  ASSERT_FALSE(timedOut);
  const std::string msg = timedOut.message();
  EXPECT_NE(msg.find("\"absent\" not seen within 100 ms"), std::string::npos) << msg;
  EXPECT_NE(msg.find(" 1|hello "), std::string::npos) << msg;
  EXPECT_NE(msg.find(" 3|    there "), std::string::npos) << msg;
  EXPECT_NE(msg.find("running"), std::string::npos) << msg;
  EXPECT_TRUE(p.waitQuiet(50ms));

  // Once the program has gone, a wait gives up at once instead of sitting out its timeout.
  PtyProcess quitter({.argv = {"/bin/sh", "-c", "printf bye; exit 2"}});
  const auto start = std::chrono::steady_clock::now();
  const auto ended = quitter.waitFor("never", 3000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_FALSE(ended);
  EXPECT_NE(std::string(ended.message()).find("its output has ended"), std::string::npos) << ended.message();
}

TEST(HarnessSockets, CallerConnectsRetryingAndAnswersCursorQueries) {
  const int port = freePort();
  std::unique_ptr<Listener> late;
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    late = std::make_unique<Listener>(port);
  });
  TcpCaller caller;
  ASSERT_TRUE(caller.connect(port, 3000ms));
  opener.join();
  const int door = late->accept();
  ASSERT_GE(door, 0);

  const std::string out = "\xcd\xcd\x1b[6n";
  ASSERT_EQ(::send(door, out.data(), out.size(), 0), ssize_t(out.size()));
  ASSERT_TRUE(caller.waitFor("\u2550\u2550"));
  EXPECT_EQ(readSome(door, 6), "\x1b[1;3R");
  ASSERT_TRUE(caller.send("abc"));
  EXPECT_EQ(readSome(door, 3), "abc");

  ::close(door);
  EXPECT_TRUE(caller.waitEnd());

  TcpCaller nobody;
  const auto refused = nobody.connect(freePort(), 50ms);
  EXPECT_FALSE(refused);
  EXPECT_NE(std::string(refused.message()).find("could not connect"), std::string::npos);
}

TEST(HarnessSockets, SocketPairEndReachesTheChildOnlyWhenInherited) {
  SocketPair line;
  const std::string n = std::to_string(line.doorFd());
  {
    PtyProcess leaked({.argv = {"/bin/sh", "-c", "printf leak >&" + n}});
    EXPECT_NE(leaked.waitExit(), 0);
  }
  PtyProcess door({.argv = {"/bin/sh", "-c", "printf 'hi\\033[2;3Hthere' >&" + n}, .inheritFds = {line.doorFd()}});
  line.closeDoorEnd();
  TcpCaller caller;
  caller.adopt(line.takeCallerFd());
  EXPECT_EQ(door.waitExit(), 0);
  ASSERT_TRUE(caller.waitFor("there"));
  EXPECT_EQ(caller.raw(), "hi\x1b[2;3Hthere");
  EXPECT_TRUE(caller.waitEnd());
}

TEST(HarnessSockets, DoorConnectingOutIsAccepted) {
  Listener listener;
  // The byte comes through a pipe: socat may end as soon as a program it runs itself exits,
  // before it has read what that program wrote.
  PtyProcess door({.argv = {"/bin/sh", "-c", "printf x | socat -u STDIN TCP:127.0.0.1:" + std::to_string(listener.port())}});
  TcpCaller caller;
  const int fd = listener.accept();
  ASSERT_GE(fd, 0);
  caller.adopt(fd);
  EXPECT_TRUE(caller.waitForRaw("x"));
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(HarnessPtyLine, DoorSideOpensThePathAsARawLine) {
  PtyLine line;
  PtyProcess door({.argv = {"/bin/sh", "-c", "printf 'a\\nb\\315' > " + line.path()}});
  EXPECT_EQ(door.waitExit(), 0);
  ASSERT_TRUE(line.waitFor("b\u2550"));
  EXPECT_EQ(line.screen().find("b"), (Pos{2, 2}));  // no newline translation on a raw line
}

TEST(HarnessFiles, TempDirIsBinaryExactAndRemoved) {
  std::string path;
  const std::string data = "a\0b\r\n\xff"s;
  {
    TempDir dir;
    path = dir.path();
    dir.write("sub/DOOR.SYS", data);
    EXPECT_EQ(dir.read("sub/DOOR.SYS"), data);
    EXPECT_EQ(readFile(dir.file("sub/DOOR.SYS")), data);
    EXPECT_TRUE(dir.exists("sub"));
    EXPECT_THROW(dir.read("missing"), std::runtime_error);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace e2e
