// Remote calls of the real binary with real peers on the line: Debian's telnet client on a
// listening socket, a pseudo-terminal standing in for a serial port, socat running the door
// as inetd would, and callers who hang up at each state of the call.
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;
using Clock = std::chrono::steady_clock;

std::string dbl(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\u2550";
  return out;
}

// The acceptance call: telnet reaches the wall, answers "y", types three lines with the
// terminal's erase key (DEL) correcting them, saves, and sees the door hang up.
TEST(RemoteCall, TelnetCallerPostsThreeCorrectedLinesAndSeesTheLineClose) {
  Node node;
  node.wall.write("TAVORI.CLR", "\x1b[2J\x1b[1;1H\x1b[0;1;34m \xCD\xCD\xCD Yesterday's wall \xCD\xCD\xCD\r\n");
  const int port = freePort();
  PtyProcess door = node.start("listen:" + std::to_string(port) + ",telnet");
  ASSERT_TRUE(waitListening(port)) << door.dump();

  PtyProcess telnet({.argv = {"telnet", "127.0.0.1", std::to_string(port)}, .locale = "C", .encoding = Encoding::Cp437});
  const std::string wall = " " + dbl(3) + " Yesterday's wall " + dbl(3);
  ASSERT_TRUE(telnet.waitFor(kCaller + kQuestion)) << telnet.dump();
  EXPECT_EQ(telnet.screen().text(1), wall) << telnet.dump();
  EXPECT_EQ(telnet.screen().find(kCaller + kQuestion), (Pos{2, 23}));
  ASSERT_TRUE(door.waitFor(kCaller + kQuestion)) << door.dump();
  EXPECT_EQ(door.screen().text(1), wall) << door.dump();

  ASSERT_TRUE(telnet.send("y"));
  ASSERT_TRUE(telnet.waitForRaw(kEntry)) << telnet.dump();
  // The clear homes the cursor on this terminal too, so the entry screen starts at the top.
  const std::string header = " " + dbl(9) + "[ From: " + kCaller + " ]" + dbl(59 - int(kCaller.size()));
  ASSERT_TRUE(telnet.waitFor(header)) << telnet.dump();
  EXPECT_EQ(telnet.screen().text(3), header) << telnet.dump();

  // The erase key of a terminal is DEL; a backspace before the first character erases nothing.
  const std::string del = keys::Backspace;
  ASSERT_TRUE(telnet.send("Hellp" + del + "o world"));
  ASSERT_TRUE(telnet.waitFor(" Hello world")) << telnet.dump();  // the echo, correction included
  ASSERT_TRUE(telnet.send("\r" "secnd" + del + del + "ond line\r" + "abc" + del + del + del + del + "third\r"));
  ASSERT_TRUE(telnet.waitFor(kSaveQuestion)) << telnet.dump();
  ASSERT_TRUE(door.waitFor(kSaveQuestion)) << door.dump();
  EXPECT_EQ(door.screen().text(3), header) << door.dump();
  for (int row : {5, 6, 7}) EXPECT_EQ(door.screen().text(row), telnet.screen().text(row)) << "row " << row;
  EXPECT_EQ(telnet.screen().text(5), " Hello world");
  EXPECT_EQ(telnet.screen().text(6), " second line");
  EXPECT_EQ(telnet.screen().text(7), " third");

  ASSERT_TRUE(telnet.send("S"));
  ASSERT_TRUE(endConfirmation(telnet)) << telnet.dump();
  EXPECT_TRUE(telnet.waitFor("Connection closed by foreign host.")) << telnet.dump();
  EXPECT_EQ(telnet.waitExit(), 0) << telnet.dump();
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  EXPECT_TRUE(terminalRestored(door));

  const std::string asc = node.wall.read("TAVORIN.ASC");
  EXPECT_NE(asc.find("\r\n Hello world\r\n second line\r\n third\r\n"), std::string::npos) << escapeBytes(asc);
  const std::string dat = node.wall.read("TAVORIN.Dat");
  EXPECT_NE(dat.find("\x1b[0;1;36m\r\n Hello world\r\n second line\r\n third\r\n"), std::string::npos)
      << escapeBytes(dat);
  EXPECT_FALSE(node.wall.exists("TAVORIN.Tmp"));
  EXPECT_FALSE(node.wall.exists("ASCII.Tmp"));
}

// A pty as the serial port: the rate and line format the door programs reach the line, as
// `stty` on it shows, whether they come from DOOR.SYS or from a locked rate. After the door the
// line has its own modes and rate back, all but HUPCL, which stays off so that closing the port
// does not hang up the caller the BBS keeps.
TEST(RemoteCall, SerialLineGetsTheProgrammedRateAndFormatAndItsOwnModesBack) {
  struct Case {
    const char* lockedRate;
    const char* speed;
  };
  const auto words = [](const std::string& stty) {
    std::set<std::string> out;
    std::istringstream in(stty);
    for (std::string w; in >> w;) out.insert(w);
    return out;
  };
  for (const Case& c : {Case{"0", "speed 38400 baud"}, Case{"57600", "speed 57600 baud"}}) {
    SCOPED_TRACE(c.lockedRate);
    Node node;
    node.drop.write("door.cfg", "GAP\r\n" + node.drop.file("node") + "\r\n\r\n\r\n" + c.lockedRate + "\r\n");
    PtyLine line;
    // A fresh pty reads 38400 already; start from modes a BBS's modem line has, so the door's
    // settings show and so does what comes back.
    runCommand("stty -F " + line.path() + " 2400 hupcl -clocal crtscts icanon echo");
    const std::string before = runCommand("stty -a -F " + line.path());
    ASSERT_NE(before.find("speed 2400 baud"), std::string::npos) << before;
    PtyProcess door = node.start("tty:" + line.path());
    ASSERT_TRUE(line.waitFor(kCaller + kQuestion)) << line.dump() << door.dump();

    const std::string stty = runCommand("stty -a -F " + line.path());
    EXPECT_NE(stty.find(c.speed), std::string::npos) << stty;
    for (const char* flag : {"cs8", "-parenb", "-cstopb", "-echo", "-icanon"}) {
      EXPECT_TRUE(words(stty).count(flag)) << flag << " in " << stty;
    }
    ASSERT_TRUE(line.send("n"));
    EXPECT_EQ(door.waitExit(), 0) << door.dump();

    std::set<std::string> expected = words(before);
    ASSERT_EQ(expected.erase("hupcl"), 1u) << before;
    expected.insert("-hupcl");
    const std::string after = runCommand("stty -a -F " + line.path());
    EXPECT_EQ(words(after), expected) << "before:\n" << before << "after:\n" << after;
  }
}

// The door as inetd runs it: socat accepts the call and starts the door with the connection
// on standard input and output. Nothing of the door may reach standard error, which the BBS
// would pass on to the caller.
TEST(RemoteCall, StdioWireBehindSocatAsInetdRunsIt) {
  Node node;
  const int port = freePort();
  PtyProcess socat({.argv = {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                             "EXEC:" + tavorinBinary() + " " + node.config},
                    .env = {{"TAVORIN_COM1", "stdio,telnet"}},
                    .cwd = node.wall.path()});
  ASSERT_TRUE(waitListening(port)) << socat.dump();

  TcpCaller caller;
  ASSERT_TRUE(caller.connect(port));
  ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  ASSERT_TRUE(postThrough(caller, "one\r\r\r")) << caller.dump();
  EXPECT_TRUE(caller.waitEnd()) << caller.dump();
  const std::string asc = node.wall.read("TAVORIN.ASC");
  EXPECT_NE(asc.find("\r\n one\r\n \r\n \r\n"), std::string::npos) << escapeBytes(asc);
  // The door asks for no telnet options on a line a BBS handed it.
  EXPECT_EQ(caller.raw().find('\xFF'), std::string::npos) << escapeBytes(caller.raw());
  EXPECT_TRUE(socat.waitQuiet());
  EXPECT_EQ(socat.raw(), "") << "on standard error: " << escapeBytes(socat.raw());
}

// The stand-alone telnet door: each caller names themselves before the wall shows, and posts
// under that name; no name, or a hang-up at the prompt, ends the call without a post.
TEST(RemoteCall, TelnetGuestsNameThemselves) {
  TempDir wall;
  const int port = freePort();
  PtyProcess socat({.argv = {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                             "EXEC:" + sourceDir() + "/bin/tavorin-inetd"},
                    .env = {{"TAVORIN_WALL_DIR", wall.path()}, {"TAVORIN_BIN", tavorinBinary()}, {"TAVORIN_LOG", "1"}}});
  ASSERT_TRUE(waitListening(port)) << socat.dump();
  const std::string prompt = "Please enter your name: ";
  for (const std::string answer : {"  Gail Guest \r", "\r", ""}) {
    SCOPED_TRACE(testing::PrintToString(answer));
    TcpCaller caller;
    ASSERT_TRUE(caller.connect(port));
    ASSERT_TRUE(caller.waitFor(prompt)) << caller.dump();
    EXPECT_EQ(caller.screen().find(prompt), (Pos{3, 1})) << caller.dump();
    if (answer.empty()) {
      caller.hangUp();
      continue;
    }
    ASSERT_TRUE(caller.send(answer));
    if (answer == "\r") {
      EXPECT_TRUE(caller.waitEnd()) << caller.dump();
      continue;
    }
    ASSERT_TRUE(caller.waitFor("Gail Guest" + kQuestion)) << caller.dump();
    ASSERT_TRUE(postThrough(caller, "hello from telnet\r\r\r")) << caller.dump();
    EXPECT_TRUE(caller.waitEnd()) << caller.dump();
  }
  // One post, signed with the name typed; the calls without a name left nothing.
  EXPECT_EQ(wall.read("TAVORIN.ASC").find(" \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ From: Gail Guest ]"), 0u)
      << escapeBytes(wall.read("TAVORIN.ASC"));
  const std::string log = wall.read("TAVORIN.LOG");
  EXPECT_NE(log.find(" Gail Guest Wrote this:\r\nhello from telnet\r\n"), std::string::npos) << escapeBytes(log);
  EXPECT_EQ(log.find("Wrote this:"), log.rfind("Wrote this:")) << "one post only";
  EXPECT_EQ(log.find("Telnet Guest"), std::string::npos);
}

// A caller whose terminal speaks UTF-8, not CP437, sees the same box characters.
TEST(RemoteCall, Utf8WireShowsBoxCharactersAsUnicode) {
  Node node;
  const int port = freePort();
  PtyProcess door = node.start("listen:" + std::to_string(port) + ",telnet,utf8");
  TcpCaller caller(80, 25, Encoding::Utf8);
  ASSERT_TRUE(caller.connect(port));
  ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  ASSERT_TRUE(caller.send("y"));
  ASSERT_TRUE(caller.waitForRaw(kEntry)) << caller.dump();
  // A ",utf8" wire homes the cursor after each screen clear, so the rows are exact here. The
  // entry screen may still be arriving when its title is in.
  const std::string rule = " " + dbl(9) + "[ From: " + kCaller + " ]" + dbl(59 - int(kCaller.size()));
  EXPECT_TRUE(caller.waitFor([&](const Screen& s) { return s.text(3) == rule; })) << caller.dump();
  // The first "\u25A0" of the headline too (CP437 0xFE, U+25A0).
  EXPECT_TRUE(caller.screen().contains("now.       \u25A0 Press")) << caller.dump();
  ASSERT_TRUE(caller.send("a\r\r\r"));
  ASSERT_TRUE(caller.waitFor(kSaveQuestion)) << caller.dump();
  ASSERT_TRUE(caller.send("A"));
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
}

// A BBS that listens on a port and expects the door to connect back: a "tcp:" wire. The door
// negotiates as the side that answers the call, and the caller reaches the question and ends it.
TEST(RemoteCall, TcpWireConnectsBackToTheBbs) {
  Node node;
  Listener bbs;
  PtyProcess door = node.start("tcp:127.0.0.1:" + std::to_string(bbs.port()) + ",telnet");
  TcpCaller caller;
  const int fd = bbs.accept();
  ASSERT_GE(fd, 0) << door.dump();
  caller.adopt(fd);
  ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  EXPECT_NE(caller.raw().find("\xFF\xFB\x01"), std::string::npos) << "no WILL ECHO from the door";
  ASSERT_TRUE(caller.send("n"));
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  EXPECT_TRUE(caller.waitEnd()) << "the door did not close its connection";
}

// A nonstandard IRQ given to both sides, the door's command line and the card's jumper
// (TAVORIN_COM1_IRQ): on every number from 0 to 15 the door hears the caller's answer.
TEST(RemoteCall, EveryIrqGivenToDoorAndCardHearsTheCaller) {
  Node node;
  for (int irq = 0; irq <= 15; ++irq) {
    SCOPED_TRACE("IRQ " + std::to_string(irq));
    SocketPair line;
    PtyOptions options = node.options("fd:" + std::to_string(line.doorFd()),
                                      {{"TAVORIN_COM1_IRQ", std::to_string(irq)}, {"TAVORIN_CONSOLE", "none"}});
    options.argv.push_back(std::to_string(irq));
    options.inheritFds = {line.doorFd()};
    PtyProcess door(options);
    line.closeDoorEnd();
    TcpCaller caller;
    caller.adopt(line.takeCallerFd());
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
    ASSERT_TRUE(caller.send("n"));
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }
}

// The caller hangs up at each state of the call, politely or with a reset, on a socket or on
// the serial line. The sysop sees the carrier message within a second, nothing is saved, no
// temporary file is left and the sysop's terminal is given back as it was.
TEST(RemoteCall, CarrierLostAtEveryStateEndsTheCallAtOnce) {
  enum class Where { Question, MidLine, SaveQuestion, Output };
  enum class How { HangUp, Reset, SerialHangUp };
  struct Case {
    const char* name;
    Where where;
    How how;
  };
  const Case cases[] = {
      {"question, hang-up", Where::Question, How::HangUp},
      {"question, reset", Where::Question, How::Reset},
      {"question, serial line", Where::Question, How::SerialHangUp},
      {"middle of a line, hang-up", Where::MidLine, How::HangUp},
      {"middle of a line, serial line", Where::MidLine, How::SerialHangUp},
      {"save question, reset", Where::SaveQuestion, How::Reset},
      {"save question, hang-up", Where::SaveQuestion, How::HangUp},
      {"during a large wall, hang-up", Where::Output, How::HangUp},
      {"during a large wall, reset", Where::Output, How::Reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    node.seedWall();
    if (c.where == Where::Output) {
      // About 4 MB of wall, still being sent when the caller goes: the door sends some 20 MB a
      // second and the loopback connection holds a few hundred KB, so a smaller wall may be all
      // out before the caller has seen its first line. The display stops at the first line
      // after the carrier has gone.
      std::string big = "\x1b[2J";
      for (int i = 0; i < 50000; ++i) big += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(70, 'A' + i % 26) + "\r\n";
      node.wall.write("TAVORI.CLR", big);
    }
    const auto before = node.snapshot();

    std::unique_ptr<Terminal> caller;
    std::unique_ptr<PtyProcess> door;
    if (c.how == How::SerialHangUp) {
      auto pty = std::make_unique<PtyLine>();
      door = std::make_unique<PtyProcess>(node.options("tty:" + pty->path()));
      caller = std::move(pty);
    } else {
      const int port = freePort();
      door = std::make_unique<PtyProcess>(node.options("listen:" + std::to_string(port) + ",telnet"));
      auto tcp = std::make_unique<TcpCaller>();
      ASSERT_TRUE(tcp->connect(port));
      caller = std::move(tcp);
    }

    if (c.where == Where::Output) {
      ASSERT_TRUE(caller->waitFor("AAAAAAAAAA")) << caller->dump();
      ASSERT_FALSE(door->screen().contains(kQuestion)) << "the wall was shown before the hang-up";
    } else {
      ASSERT_TRUE(caller->waitFor(kCaller + kQuestion)) << caller->dump();
    }
    if (c.where == Where::MidLine || c.where == Where::SaveQuestion) {
      ASSERT_TRUE(caller->send("y"));
      ASSERT_TRUE(caller->waitForRaw(kEntry)) << caller->dump();
      ASSERT_TRUE(caller->send(c.where == Where::MidLine ? "half a li" : "one\rtwo\rthree\r"));
      ASSERT_TRUE(caller->waitFor(c.where == Where::MidLine ? " half a li" : kSaveQuestion)) << caller->dump();
      ASSERT_TRUE(door->waitFor(c.where == Where::MidLine ? " half a li" : kSaveQuestion)) << door->dump();
    }

    const auto hungUp = Clock::now();
    if (c.how == How::Reset) static_cast<TcpCaller&>(*caller).reset();
    else if (c.how == How::HangUp) static_cast<TcpCaller&>(*caller).hangUp();
    else static_cast<PtyLine&>(*caller).hangUp();

    ASSERT_TRUE(door->waitFor(kCarrierLost)) << door->dump();
    const auto noticed = std::chrono::duration_cast<Millis>(Clock::now() - hungUp);
    EXPECT_LT(noticed.count(), 1000) << "the carrier message came " << noticed.count() << " ms after the hang-up";
    EXPECT_EQ(door->waitExit(), 0) << door->dump();
    EXPECT_TRUE(terminalRestored(*door));

    const auto after = node.snapshot();
    EXPECT_EQ(newFiles(before, after), std::vector<std::string>{});
    for (const auto& [name, content] : before) {
      EXPECT_TRUE(after.count(name) && after.at(name) == content) << name << " changed";
    }
  }
}

}  // namespace
}  // namespace e2e
