// A hostile caller on the line: megabytes of random bytes, escape sequences aimed at the
// sysop's terminal, telnet command storms and subnegotiations that never end, sent at the
// question, in message entry and at the save question. The door must not crash or hang, no
// caller byte may reach the sysop's terminal raw (the door draws cells only), and the wall's
// files stay intact or come out in their exact format.
#include <cctype>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "line_helpers.h"

using namespace std::string_literals;

namespace e2e {
namespace {

using namespace line;
using Clock = std::chrono::steady_clock;

const char IAC = '\xFF', SB = '\xFA', SE = '\xF0', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';

// What a caller might aim at the sysop's terminal: a title change, the alternate screen, a
// device control string, a cursor-key mode switch, a huge CSI parameter.
const std::string kTerminalAttack = "\x1b]2;PWNED\x07\x1b[?1049h\x1bP+q544e\x1b\\\x1b[?1h\x1b[" +
                                    std::string(600, '9') + "m\x1b[6n\x1b]0;PWNED\x1b\\";

std::string withoutBytes(std::string data, std::string_view banned) {
  std::erase_if(data, [&](char c) { return banned.find(c) != std::string_view::npos; });
  return data;
}

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Option negotiation for every option, every verb, and a few well-formed subnegotiations.
std::string telnetStorm(size_t bytes) {
  std::string out;
  const char verbs[] = {DO, DONT, WILL, WONT};
  for (unsigned i = 0; out.size() < bytes; ++i) {
    out += {IAC, verbs[i % 4], static_cast<char>(i / 4 % 256)};
    if (i % 64 == 0) out += std::string{IAC, SB, '\x18', '\x00'} + "VT100" + std::string{IAC, SE};
    if (i % 97 == 0) out += {IAC, '\xF1', IAC, '\xF6', IAC, '\xF9'};  // NOP, AYT, GA
  }
  return out;
}

// The flood for a state of the call: random bytes without the ones that would answer it,
// terminal attacks and telnet commands, interleaved.
std::string flood(size_t bytes, std::string_view answers, uint32_t seed) {
  std::string out;
  const std::string noise = withoutBytes(randomBytes(64 * 1024, seed), std::string(answers) + "\xFF");
  const std::string attack = withoutBytes(kTerminalAttack, answers);
  const std::string storm = telnetStorm(4096);
  for (size_t i = 0; out.size() < bytes; ++i) out += noise.substr((i * 4099) % 60000, 4096) + attack + storm;
  return out;
}

void expectUntouched(PtyProcess& door) {
  const std::string raw = door.raw();
  EXPECT_EQ(raw.find("\x1b]"), std::string::npos) << "an OSC string reached the sysop's terminal";
  EXPECT_EQ(raw.find("\x1bP"), std::string::npos) << "a DCS string reached the sysop's terminal";
  // Curses itself switches to the alternate screen once, and back at the end.
  size_t switches = 0;
  for (size_t at = raw.find("\x1b[?1049h"); at != std::string::npos; at = raw.find("\x1b[?1049h", at + 1)) ++switches;
  EXPECT_LE(switches, 1u) << "the caller's alternate-screen switches reached the sysop's terminal";
  EXPECT_FALSE(door.screen().altScreen());
  EXPECT_TRUE(terminalRestored(door));
}

std::vector<std::string> crLfLines(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) parts.push_back(text.substr(at, end - at));
  if (at != text.size()) parts.push_back(text.substr(at) + "<no CR LF>");
  return parts;
}

// No control byte but the ESC of an "ESC [ digits ; m" colour setting.
bool onlyColourSequences(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      if (i + 1 >= line.size() || line[i + 1] != '[') return false;
      size_t j = i + 2;
      while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == ';')) ++j;
      if (j >= line.size() || line[j] != 'm') return false;
      i = j;
    } else if (c < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

const std::string kQuestionAnswers = "yYnN\r";
const std::string kSaveAnswers = "sSaA";

class HostileCaller : public ::testing::Test {
 protected:
  Node node;
  int port = freePort();
  PtyProcess door{node.options("listen:" + std::to_string(port) + ",telnet")};
  TcpCaller caller;

  void SetUp() override {
    caller.answerQueries(false);  // the door echoes the caller's own "\x1b[6n" back to it
    ASSERT_TRUE(caller.connect(port));
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  }

  // Sends `key` again and again (each could be lost in a full receive ring) until the door ends.
  std::optional<int> endWith(const std::string& key, Millis within = kTimeout) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      caller.send(key);
      if (auto code = door.waitExit(250ms)) return code;
    }
    return door.waitExit(0ms);
  }

  // After the door: nothing the caller sent reached the sysop's terminal raw (the door's
  // own interpreter may draw the bytes of a sequence as glyphs, which is harmless).
  void expectSysopUntouched() { expectUntouched(door); }
};

TEST_F(HostileCaller, FloodAtTheQuestionIsIgnoredUntilTheAnswer) {
  node.seedWall();
  const auto before = node.snapshot();
  ASSERT_TRUE(caller.send(flood(4 << 20, kQuestionAnswers, 1)));
  EXPECT_EQ(endWith("n"), 0) << door.dump();
  EXPECT_FALSE(caller.screen().contains(kEntry)) << "a flood byte answered the question";
  EXPECT_FALSE(door.screen().contains(kEntry));
  expectSysopUntouched();
  const auto after = node.snapshot();
  EXPECT_EQ(newFiles(before, after), std::vector<std::string>{});
  for (const auto& [name, content] : before) EXPECT_EQ(after.at(name), content) << name;
}

// Subnegotiation data is never keystrokes, however long it runs: the answers hidden in it
// must not reach the question.
TEST_F(HostileCaller, UnendedSubnegotiationNeverBecomesKeys) {
  std::string sub = {IAC, SB, '\x18'};
  while (sub.size() < (1u << 20)) sub += "ynYN\r\n y \x1b[?1049h";
  ASSERT_TRUE(caller.send(sub));
  ASSERT_TRUE(caller.waitQuiet(300ms));
  EXPECT_TRUE(door.running()) << "a byte inside the subnegotiation answered the question\n" << door.dump();
  EXPECT_FALSE(door.screen().contains(kEntry)) << door.dump();
  // The caller gives up: the door ends on the lost carrier, not three minutes later.
  caller.hangUp();
  EXPECT_TRUE(door.waitFor(kCarrierLost)) << door.dump();
  EXPECT_EQ(door.waitExit(), 0);
  expectSysopUntouched();
}

TEST_F(HostileCaller, TelnetStormThenTheEndOfTheSubnegotiation) {
  ASSERT_TRUE(caller.send(telnetStorm(1 << 20) + std::string{IAC, SB, '\x1f'} + std::string(5000, 'y') +
                          std::string{IAC, SE}));
  EXPECT_EQ(endWith("n"), 0) << door.dump();
  EXPECT_FALSE(door.screen().contains(kEntry)) << door.dump();
  expectSysopUntouched();
}

// Escape sequences and control bytes typed as the message, with telnet commands between them:
// echoed to the sysop through the door's own interpreter only, stored without anything that
// could reprogram a later caller's terminal; a flood at the save question is ignored and "S"
// saves one well-formed block.
TEST_F(HostileCaller, HostileMessageLinesAndAFloodAtTheSaveQuestion) {
  const std::string control = withoutBytes(randomBytes(4096, 7), "\r\b\x7f\xFF\x11\x13\0"s);
  std::vector<std::string> lines;
  // What a line leaves out takes none of its 78 bytes: each line is ended with Enter, and sent
  // once the door is at its row (all three at once would overrun the 1023 bytes of the ring).
  for (int i = 0; i < 3; ++i) lines.push_back("PWNED " + kTerminalAttack + control.substr(i * 100, 40) + "\r");
  ASSERT_TRUE(caller.send("y"));
  ASSERT_TRUE(caller.waitForRaw(kEntry)) << caller.dump();
  for (int i = 0; i < 3; ++i) {
    std::string typed;
    for (char c : lines[i]) typed += c + std::string{IAC, DO, '\x05', IAC, '\xF1'};
    ASSERT_TRUE(caller.waitFor([i](const Screen& s) { return s.cursor() == Pos{2, 5 + i}; })) << caller.dump();
    ASSERT_TRUE(caller.send(typed));
  }
  ASSERT_TRUE(door.waitFor(kSaveQuestion)) << door.dump();
  ASSERT_TRUE(caller.send(flood(4 << 20, kSaveAnswers, 2)));
  EXPECT_EQ(endWith("S"), 0) << door.dump();
  expectSysopUntouched();

  // Each file is one block; the typed lines keep their text, and whatever control bytes they
  // keep can only be colour settings, never a sequence that reprograms a later caller's terminal.
  for (const char* name : {"TAVORIN.Dat", "TAVORIN.ASC"}) {
    const std::vector<std::string> parts = crLfLines(node.wall.read(name));
    ASSERT_EQ(parts.size(), 5u) << name << ": " << escapeBytes(node.wall.read(name));
    EXPECT_NE(parts[0].find("From: "), std::string::npos) << name;
    EXPECT_TRUE(parts[4].ends_with(" " + std::string(78, '\xCD'))) << name;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NE(parts[i].find("PWNED"), std::string::npos) << name << ": " << escapeBytes(parts[i]);
      EXPECT_TRUE(onlyColourSequences(parts[i])) << name << ": " << escapeBytes(parts[i]);
    }
  }
  EXPECT_FALSE(node.wall.exists("TAVORIN.Tmp"));
  EXPECT_FALSE(node.wall.exists("ASCII.Tmp"));
}

// XON and XOFF in the middle of a burst (more bytes behind them in the UART's FIFO) once left
// the receive interrupt unserved for good: the door then ignored every later key, never saw the
// caller hang up and spun at full speed. Both the answer and the hang-up must still arrive.
TEST(HostileRawLine, FlowControlBytesInsideABurstKeepTheLineAlive) {
  const std::string burst = std::string(19, 'a') + "\x11" + std::string(19, 'b') + "\x13" + std::string(19, 'c') + "\x11";
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "then the caller hangs up" : "then the caller answers");
    Node node;
    const int port = freePort();
    PtyProcess door(node.options("listen:" + std::to_string(port)));
    TcpCaller caller;
    ASSERT_TRUE(caller.connect(port));
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
    ASSERT_TRUE(caller.send(burst + burst));
    ASSERT_TRUE(caller.waitQuiet(200ms));
    if (hangUp) {
      caller.hangUp();
      EXPECT_TRUE(door.waitFor(kCarrierLost)) << door.dump();
    } else {
      ASSERT_TRUE(caller.send("n"));
    }
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }
}

// Raw random bytes, every value included (XON, XOFF, IAC and NUL are data on a plain line),
// through whatever states they lead to; then the caller keeps answering until the door ends.
TEST(HostileRawLine, MegabytesOfRandomBytesAtEveryState) {
  Node node;
  const int port = freePort();
  PtyProcess door(node.options("listen:" + std::to_string(port)));
  TcpCaller caller;
  ASSERT_TRUE(caller.connect(port));
  ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  // "y" first so that entry and the save question get their share of the bytes.
  caller.send("y" + randomBytes(4 << 20, 3));
  std::optional<int> code;
  for (const auto deadline = Clock::now() + kTimeout; !code && Clock::now() < deadline;) {
    caller.send("nS");
    code = door.waitExit(250ms);
  }
  EXPECT_EQ(code, 0) << door.dump();
  expectUntouched(door);
  // Saved or not, a message file is one block: header, three lines, footer.
  for (const char* name : {"TAVORIN.Dat", "TAVORIN.ASC"}) {
    if (!node.wall.exists(name)) continue;
    const std::string text = node.wall.read(name);
    const std::vector<std::string> parts = crLfLines(text);
    ASSERT_EQ(parts.size(), 5u) << name << ": " << escapeBytes(text);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(parts[i][0], ' ') << name;
      EXPECT_LE(parts[i].size(), 79u) << name;
      EXPECT_TRUE(onlyColourSequences(parts[i])) << name << ": " << escapeBytes(parts[i]);
    }
  }
}

}  // namespace
}  // namespace e2e
