// What a caller sees while typing a post is what is posted: transcripts of message entry on a
// plain line (a BBS terminal, CP437) and on a ",utf8" line (xterm-like), judged by libvterm on
// the caller's side and on the sysop's, then compared with the wall's files.
#include <string>
#include <vector>

#include "line_helpers.h"
#include "wall_format.h"

namespace e2e {
namespace {

using namespace line;

struct Wire {
  const char* name;
  const char* options;
  Encoding encoding;
};
const Wire kWires[] = {{"plain line", "", Encoding::Cp437}, {"utf8 line", ",utf8", Encoding::Utf8}};

const std::string kDel = keys::Backspace;  // what a terminal's erase key sends
const std::string kBs = "\b";

// One remote call on `wire`, answered "y" and standing at the first message line.
class Call {
 public:
  explicit Call(const Wire& wire)
      : port_(freePort()),
        door_(node_.options("listen:" + std::to_string(port_) + wire.options)),
        caller_(80, 25, wire.encoding) {}

  ::testing::AssertionResult toEntry() {
    if (auto r = caller_.connect(port_); !r) return r;
    if (auto r = caller_.waitFor(kCaller + kQuestion); !r) return r;
    if (!caller_.send("y")) return ::testing::AssertionFailure() << "send failed";
    return caller_.waitFor(kEntry);
  }

  Node& node() { return node_; }
  int port() const { return port_; }
  PtyProcess& door() { return door_; }
  TcpCaller& caller() { return caller_; }

 private:
  Node node_;
  int port_;
  PtyProcess door_;
  TcpCaller caller_;
};

// One call on a serial line, a pseudo-terminal pair as picocom would drive it, answered "y"
// and standing at the first message line.
struct SerialCall {
  Node node;
  PtyLine line;
  PtyProcess door{node.start("tty:" + line.path())};

  ::testing::AssertionResult toEntry() {
    if (auto r = line.waitFor(kCaller + kQuestion); !r) return r;
    if (!line.send("y")) return ::testing::AssertionFailure() << "send failed";
    return line.waitFor(kEntry);
  }
};

// Backspace (BS or DEL) erases on the caller's screen as on the sysop's, so the three rows read
// exactly as the lines stored, with nothing of the erased text left standing.
TEST(EntryEcho, BackspaceErasesOnBothScreens) {
  struct Case {
    std::string keys;  // one line, Enter included
    std::string line;  // as stored and as shown from column 2
  };
  const std::vector<Case> cases = {
      {"typo abcdef" + kDel + kDel + kDel + kDel + "\r", "typo ab"},
      {"typo abcdef" + kBs + kBs + kBs + kBs + "\r", "typo ab"},
      {kDel + kBs + "x" + kDel + kDel + "y\r", "y"},  // nothing to erase before the first key
  };
  for (const Wire& wire : kWires) {
    SCOPED_TRACE(wire.name);
    Call call(wire);
    ASSERT_TRUE(call.toEntry()) << call.caller().dump();
    for (const Case& c : cases) ASSERT_TRUE(call.caller().send(c.keys));
    ASSERT_TRUE(call.caller().waitFor(kSaveQuestion)) << call.caller().dump();
    ASSERT_TRUE(call.door().waitFor(kSaveQuestion)) << call.door().dump();
    for (int i = 0; i < 3; ++i) {
      const std::string shown = cases[i].line.empty() ? "" : " " + cases[i].line;
      EXPECT_EQ(call.caller().screen().text(5 + i), shown) << call.caller().dump();
      EXPECT_EQ(call.door().screen().text(5 + i), shown) << call.door().dump();
    }
    ASSERT_TRUE(call.caller().send("S"));
    ASSERT_TRUE(endConfirmation(call.caller())) << call.caller().dump();
    EXPECT_EQ(call.door().waitExit(), 0) << call.door().dump();
    EXPECT_EQ(call.node().wall.read("TAVORIN.ASC"),
              joinCrLf(plainBlock(kCaller, {cases[0].line, cases[1].line, cases[2].line})));
  }
}

// Cursor keys, control bytes and sequences other than a colour setting are left out of the line,
// so they are not echoed either; a colour setting is echoed, so the caller sees the colour.
TEST(EntryEcho, OnlyWhatIsStoredIsEchoed) {
  const std::vector<std::string> keys = {
      "abc" + keys::Left + keys::Left + "X" + keys::Up + keys::Home + "\x1bOD\r",
      "a\x1b[1;33mhi\x1b[0m!\r",
      // A query echoed would make the caller's terminal answer it, into the line.
      "x\x1b[6n\x1b]2;Title\x07\x1b[2J\t\x01y\r",
  };
  const std::vector<std::string> shown = {" abcX", " ahi!", " xy"};
  for (const Wire& wire : kWires) {
    SCOPED_TRACE(wire.name);
    Call call(wire);
    ASSERT_TRUE(call.toEntry()) << call.caller().dump();
    for (const std::string& line : keys) ASSERT_TRUE(call.caller().send(line));
    ASSERT_TRUE(call.caller().waitFor(kSaveQuestion)) << call.caller().dump();
    ASSERT_TRUE(call.door().waitFor(kSaveQuestion)) << call.door().dump();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(call.caller().screen().text(5 + i), shown[i]) << call.caller().dump();
      EXPECT_EQ(call.door().screen().text(5 + i), shown[i]) << call.door().dump();
    }
    const Screen& screen = call.caller().screen();
    EXPECT_EQ(screen.cell(2, 6).pcForeground(), 15);
    EXPECT_EQ(screen.cell(3, 6).pcForeground(), 14) << "the colour typed is echoed";
    EXPECT_EQ(screen.cell(4, 6).pcForeground(), 14);
    EXPECT_FALSE(screen.cell(5, 6).bold);
    EXPECT_EQ(call.door().screen().cell(3, 6).pcForeground(), 14);

    ASSERT_TRUE(call.caller().send("S"));
    ASSERT_TRUE(endConfirmation(call.caller())) << call.caller().dump();
    EXPECT_EQ(call.door().waitExit(), 0) << call.door().dump();
    EXPECT_EQ(call.node().wall.read("TAVORIN.Dat"),
              joinCrLf(ansiBlock(kCaller, {"abcX", "a\x1b[1;33mhi\x1b[0m!", "xy"})));
    // The plain wall is for callers without ANSI: the colour goes, the text stays.
    EXPECT_EQ(call.node().wall.read("TAVORIN.ASC"), joinCrLf(plainBlock(kCaller, {"abcX", "ahi!", "xy"})));
    EXPECT_EQ(call.node().wall.read("TAVORI.BBS").find('\x1b'), std::string::npos);
  }
}

// A long sentence wraps: the word that runs past column 79 of line 1 or 2 moves whole to the
// next line on the caller's screen and on the sysop's, and is stored as they show it;
// backspace on a new line stops at its start.
const std::string kWrapKeys = repeat("word ", 14) + "sentences " + repeat("more ", 13) + "endless" + kDel + kDel +
                              kDel + kDel + kDel + kDel + kDel + kDel + kDel + kDel + "fin\r";
const std::vector<std::string> kWrapped = {repeat("word ", 14), "sentences " + repeat("more ", 13), "fin"};

template <class Door, class Caller>
void expectWrapped(Door& door, Caller& caller) {
  for (int i = 0; i < 3; ++i) {
    std::string shown = " " + kWrapped[i];
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(caller.screen().text(5 + i), shown) << caller.dump();
    EXPECT_EQ(door.screen().text(5 + i), shown) << door.dump();
  }
}

TEST(EntryEcho, LongLinesWrapWordsOnBothScreens) {
  for (const Wire& wire : kWires) {
    SCOPED_TRACE(wire.name);
    Call call(wire);
    ASSERT_TRUE(call.toEntry()) << call.caller().dump();
    ASSERT_TRUE(call.caller().send(kWrapKeys));
    ASSERT_TRUE(call.caller().waitFor(kSaveQuestion)) << call.caller().dump();
    ASSERT_TRUE(call.door().waitFor(kSaveQuestion)) << call.door().dump();
    expectWrapped(call.door(), call.caller());
    ASSERT_TRUE(call.caller().send("S"));
    ASSERT_TRUE(endConfirmation(call.caller())) << call.caller().dump();
    EXPECT_EQ(call.door().waitExit(), 0) << call.door().dump();
    EXPECT_EQ(call.node().wall.read("TAVORIN.ASC"), joinCrLf(plainBlock(kCaller, kWrapped)));
  }
  SerialCall call;
  ASSERT_TRUE(call.toEntry()) << call.line.dump();
  ASSERT_TRUE(call.line.send(kWrapKeys));
  ASSERT_TRUE(call.line.waitFor(kSaveQuestion)) << call.line.dump();
  ASSERT_TRUE(call.door.waitFor(kSaveQuestion)) << call.door.dump();
  expectWrapped(call.door, call.line);
  ASSERT_TRUE(call.line.send("S"));
  ASSERT_TRUE(endConfirmation(call.line)) << call.line.dump();
  EXPECT_EQ(call.door.waitExit(), 0) << call.door.dump();
  EXPECT_EQ(call.node.wall.read("TAVORIN.Dat"), joinCrLf(ansiBlock(kCaller, kWrapped)));
}

// A pipe code colours what follows at once on the caller's screen and the sysop's, takes no
// column, and is red on the wall for the next caller; the plain wall has the text alone.
TEST(EntryEcho, PipeCodesColourAtOnce) {
  for (const Wire& wire : kWires) {
    SCOPED_TRACE(wire.name);
    Call call(wire);
    ASSERT_TRUE(call.toEntry()) << call.caller().dump();
    ASSERT_TRUE(call.caller().send("|12red |07grey\r\r\r"));
    ASSERT_TRUE(call.caller().waitFor(kSaveQuestion)) << call.caller().dump();
    ASSERT_TRUE(call.door().waitFor(kSaveQuestion)) << call.door().dump();
    for (const Screen* screen : {&call.caller().screen(), &call.door().screen()}) {
      EXPECT_EQ(screen->text(5), " red grey") << screenDump(*screen);
      for (int col = 2; col <= 4; ++col) EXPECT_EQ(screen->cell(col, 5).pcForeground(), 12) << col;
      for (int col = 6; col <= 9; ++col) EXPECT_EQ(screen->cell(col, 5).pcForeground(), 7) << col;
    }
    ASSERT_TRUE(call.caller().send("S"));
    ASSERT_TRUE(endConfirmation(call.caller())) << call.caller().dump();
    EXPECT_EQ(call.door().waitExit(), 0) << call.door().dump();
    EXPECT_EQ(call.node().wall.read("TAVORIN.ASC"), joinCrLf(plainBlock(kCaller, {"red grey", "", ""})));
    Screen wall(80, 25, Encoding::Cp437);
    wall.feed(call.node().wall.read("TAVORI.CLR"));
    const std::optional<Pos> at = wall.find(" red grey");
    ASSERT_TRUE(at.has_value()) << screenDump(wall);
    EXPECT_EQ(wall.cell(at->col + 1, at->row).pcForeground(), 12) << screenDump(wall);
    EXPECT_EQ(wall.cell(at->col + 5, at->row).pcForeground(), 7) << screenDump(wall);
  }
}

// After "S" both screens show the new wall, the post on top, with the word on row 23 that the
// post is on it; a key ends the call, and so does a hang-up, at once.
TEST(EntryEcho, ConfirmationShowsTheNewWall) {
  Node node;
  for (const std::string text : {"first post", "second post"}) {
    SCOPED_TRACE(text);
    const int port = freePort();
    PtyProcess door(node.options("listen:" + std::to_string(port)));
    TcpCaller caller;
    ASSERT_TRUE(caller.connect(port));
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
    ASSERT_TRUE(caller.send("y"));
    ASSERT_TRUE(caller.waitFor(kEntry)) << caller.dump();
    ASSERT_TRUE(caller.send(text + "\r\r\r"));
    ASSERT_TRUE(caller.waitFor(kSaveQuestion)) << caller.dump();
    ASSERT_TRUE(caller.send("S"));
    ASSERT_TRUE(caller.waitFor(kPosted)) << caller.dump();
    ASSERT_TRUE(door.waitFor(kPosted)) << door.dump();
    for (const Terminal* side : {static_cast<const Terminal*>(&caller), static_cast<const Terminal*>(&door)}) {
      const Screen& screen = side->screen();
      EXPECT_EQ(screen.find(kPosted), (Pos{2, 23})) << side->dump();
      EXPECT_EQ(screen.text(12), " " + text) << side->dump();
      if (text == "second post") {
        EXPECT_EQ(screen.text(18), " first post") << side->dump();
      }
    }
    if (text == "first post") {
      ASSERT_TRUE(caller.send("x"));
    } else {
      caller.hangUp();
      ASSERT_TRUE(door.waitFor(kCarrierLost)) << door.dump();
    }
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }
}

// The entry screen is drawn from the top left whatever the caller's terminal does on a clear:
// the cursor stood on row 23 after the question, and a wall left it on row 20 before that.
TEST(EntryEcho, EntryScreenIsDrawnFromTheTopAfterTheClear) {
  std::string wall;
  for (int i = 1; i <= 19; ++i) wall += "wall row " + std::to_string(i) + "\r\n";
  for (const Wire& wire : kWires) {
    SCOPED_TRACE(wire.name);
    Call call(wire);
    call.node().wall.write("TAVORI.CLR", wall);
    ASSERT_TRUE(call.toEntry()) << call.caller().dump();
    ASSERT_TRUE(call.caller().waitFor(" ]")) << call.caller().dump();
    const Screen& screen = call.caller().screen();
    EXPECT_EQ(screen.find(kEntry), (Pos{2, 1})) << call.caller().dump();
    EXPECT_EQ(screen.text(2), "") << call.caller().dump();
    EXPECT_EQ(screen.find("[ From: " + kCaller + " ]"), (Pos{11, 3})) << call.caller().dump();
    EXPECT_FALSE(screen.contains("wall row")) << call.caller().dump();
    ASSERT_TRUE(call.caller().send("one\r\r\r"));
    ASSERT_TRUE(call.caller().waitFor(kSaveQuestion)) << call.caller().dump();
    EXPECT_EQ(screen.find(kSaveQuestion), (Pos{2, 11}));
    EXPECT_EQ(screen.text(5), " one");
    ASSERT_TRUE(call.caller().send("A"));
    EXPECT_EQ(call.door().waitExit(), 0) << call.door().dump();
    EXPECT_EQ(screen.text(1), "") << "the last clear homes too\n" << call.caller().dump();
  }
}

// Keys typed before a question shows never answer it: a "y" sent while the wall is still
// coming, and the rest of a paste that ran past the third line, are dropped; the door waits.
TEST(EntryEcho, TypeAheadNeverAnswersAQuestion) {
  // 600 KB, more than the line's buffers hold: the wall waits for the caller, who reads only
  // once the early "y" is sent, so that it comes before the question however slow the caller.
  std::string wall;
  for (int i = 0; i < 8600; ++i) wall += std::string(70, char('A' + i % 26)) + "\r\n";
  const std::string paste = repeat("paste ", 50);  // 300 bytes, "s" and "a" among them
  for (const Wire& wire : kWires) {
    SCOPED_TRACE(wire.name);
    Call call(wire);
    call.node().wall.write("TAVORI.CLR", wall);
    TcpCaller& caller = call.caller();
    caller.pauseReading();
    ASSERT_TRUE(caller.connect(call.port()));
    ASSERT_TRUE(caller.send("y"));
    caller.resumeReading();
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
    ASSERT_TRUE(caller.waitQuiet(300ms));
    EXPECT_FALSE(call.door().screen().contains(kEntry)) << "the early \"y\" answered the question";

    ASSERT_TRUE(caller.send("y"));
    ASSERT_TRUE(caller.waitForRaw(kEntry)) << caller.dump();
    ASSERT_TRUE(caller.send("one\rtwo\r" + paste));
    ASSERT_TRUE(caller.waitFor(kSaveQuestion)) << caller.dump();
    ASSERT_TRUE(caller.waitQuiet(300ms));
    EXPECT_TRUE(call.door().running()) << "the paste answered the save question\n" << call.door().dump();
    EXPECT_FALSE(call.node().wall.exists("TAVORIN.Dat"));

    ASSERT_TRUE(caller.send("S"));
    ASSERT_TRUE(endConfirmation(caller)) << caller.dump();
    EXPECT_EQ(call.door().waitExit(), 0) << call.door().dump();
    ASSERT_TRUE(call.node().wall.exists("TAVORIN.Dat"));
    EXPECT_EQ(call.node().wall.read("TAVORIN.Dat"), joinCrLf(ansiBlock(kCaller, {"one", "two", paste.substr(0, 78)})));
  }
}

// The same on a serial line: a typo erased and
// retyped reads on the caller's screen as it is stored, and a paragraph pasted into the last
// line leaves the door waiting for S or A.
TEST(EntryEcho, SerialLineShowsWhatIsPostedAndWaitsAfterAPaste) {
  SerialCall call;
  Node& node = call.node;
  PtyLine& line = call.line;
  PtyProcess& door = call.door;
  ASSERT_TRUE(call.toEntry()) << line.dump();
  const std::string paste = repeat("A paragraph pasted whole. ", 12);  // 312 bytes, "S" and "A" in it
  ASSERT_TRUE(line.send("typo abcdef" + kDel + kDel + kDel + kDel + "xyz\r" + "two\r" + paste));
  ASSERT_TRUE(line.waitFor(kSaveQuestion)) << line.dump();
  ASSERT_TRUE(line.waitQuiet(300ms));
  EXPECT_TRUE(door.running()) << "the paste answered the save question\n" << door.dump();
  EXPECT_EQ(line.screen().text(5), " typo abxyz") << line.dump();
  EXPECT_EQ(line.screen().text(7), " " + paste.substr(0, 77)) << line.dump();  // its 78th is a blank
  ASSERT_TRUE(line.send("S"));
  ASSERT_TRUE(endConfirmation(line)) << line.dump();
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  EXPECT_EQ(node.wall.read("TAVORIN.ASC"), joinCrLf(plainBlock(kCaller, {"typo abxyz", "two", paste.substr(0, 78)})));
}

}  // namespace
}  // namespace e2e
