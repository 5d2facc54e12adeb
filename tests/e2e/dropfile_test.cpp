// Every BBS kind starts the real binary from a configuration and a drop file written the
// way BBS packages write them: upper-case names on disk while the reader asks in lower
// case, a DOS drive path in the configuration, CR LF line ends, a Ctrl-Z at the end and more
// lines than the door reads. And DOOR32.SYS handing the door a connected telnet socket.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "line_helpers.h"

using namespace std::string_literals;

namespace e2e {
namespace {

const std::string kSorry =
    " \u25A0 Sorry.... ASCII callers can not enter a message in TAVORIN - Press any key \u25A0";
const std::string kAnsiWall = "Wall for ANSI callers";
const std::string kPlainWall = "Wall for plain callers";

// What the drop file says about the call.
struct Caller {
  std::string name;
  int security;
  int minutes;
  bool graphics;
  int rate;  // 0: a local call on COM0
};

// A text drop file: `set` lines by number, every other line up to `lines` holding `fill`,
// CR LF ends and the Ctrl-Z that DOS BBS packages put at the end.
std::string textFile(int lines, const std::map<int, std::string>& set, const std::string& fill = "0") {
  std::string out;
  for (int n = 1; n <= lines; ++n) out += (set.count(n) ? set.at(n) : fill) + "\r\n";
  return out + "\x1A";
}

std::string padded(const std::string& text, size_t size) {
  std::string out = text.substr(0, size);
  out.resize(size, ' ');
  return out;
}

void putWord(std::string& record, size_t at, int value) {
  record[at] = char(value & 0xFF);
  record[at + 1] = char((value >> 8) & 0xFF);
}

using Files = std::map<std::string, std::string>;  // name on disk -> content

struct BbsKind {
  std::string keyword;
  Files (*files)(const Caller&);
};

const std::vector<BbsKind> kKinds = {
    {"GAP",
     [](const Caller& c) {
       return Files{{"DOOR.SYS", textFile(52, {{1, c.rate ? "COM1:" : "COM0:"},
                                                {2, std::to_string(c.rate)},
                                                {4, "1"},
                                                {10, c.name},
                                                {11, "Springfield, IL"},
                                                {12, "555-0100"},
                                                {15, std::to_string(c.security)},
                                                {19, std::to_string(c.minutes)},
                                                {20, c.graphics ? "GR" : "NG"},
                                                {36, "Handle"},
                                                {38, "Y"}})}};
     }},
    {"PCB",
     [](const Caller& c) {
       std::string sys(140, ' ');  // newer PCBoard versions write more than the 128 bytes read
       sys[10] = '1';
       sys[11] = c.graphics ? 'Y' : 'N';
       sys.replace(18, 5, c.rate ? padded(std::to_string(c.rate), 5) : "Local");
       putWord(sys, 23, 2);
       sys.replace(84, 25, padded(c.name, 25));
       putWord(sys, 109, c.minutes);
       sys[111] = 1;
       sys[125] = c.rate ? '1' : '0';
       std::string users(3 * 400, ' ');
       users.replace(400 + 25, 24, padded("Springfield, IL", 24));
       users.replace(400 + 61, 13, padded("555-0100", 13));
       users[400 + 107] = char(c.security);
       return Files{{"PCBOARD.SYS", sys}, {"USERS", users}};
     }},
    {"SF",
     [](const Caller& c) {
       return Files{{"SFDOORS.DAT", textFile(30, {{1, "12"},
                                                  {2, c.name},
                                                  {5, std::to_string(c.rate)},
                                                  {6, c.rate ? "1" : "0"},
                                                  {7, std::to_string(c.minutes)},
                                                  {10, c.graphics ? "TRUE" : "FALSE"},
                                                  {11, std::to_string(c.security)},
                                                  {21, "FALSE"},
                                                  {24, "1"}})}};
     }},
    {"RBBS",
     [](const Caller& c) {
       const size_t blank = c.name.find(' ');
       return Files{{"DORINFO1.DEF",
                     textFile(13, {{1, "SPRINGFIELD BBS"},
                                   {2, "SYSOP"},
                                   {3, "PERSON"},
                                   {4, c.rate ? "COM1" : "COM0"},
                                   {5, std::to_string(c.rate) + " BAUD,N,8,1"},
                                   {7, c.name.substr(0, blank)},
                                   {8, c.name.substr(blank + 1)},
                                   {9, "SPRINGFIELD, IL"},
                                   {10, c.graphics ? "1" : "0"},
                                   {11, std::to_string(c.security)},
                                   {12, std::to_string(c.minutes)},
                                   {13, "-1"}})}};
     }},
    {"WC",
     [](const Caller& c) {
       // Rate code 3 is 9600, 5 a local call.
       return Files{{"CALLINFO.BBS", textFile(40, {{1, c.name},
                                                   {2, c.rate ? "3" : "5"},
                                                   {3, "Springfield, IL"},
                                                   {4, std::to_string(c.security)},
                                                   {5, std::to_string(c.minutes)},
                                                   {6, c.graphics ? "COLOR" : "MONO"},
                                                   {17, "555-0100"},
                                                   {29, c.rate ? "COM1" : "COM0"},
                                                   {33, "Normal Connection"},
                                                   {35, "1"}})}};
     }},
    {"TRIBBS",
     [](const Caller& c) {
       return Files{{"TRIBBS.SYS", textFile(22, {{1, "7"},
                                                 {2, c.name},
                                                 {3, "SECRET"},
                                                 {4, std::to_string(c.security)},
                                                 {5, "Y"},
                                                 {6, c.graphics ? "Y" : "N"},
                                                 {7, std::to_string(c.minutes)},
                                                 {11, "1"},
                                                 {12, c.rate ? "1" : "0"},
                                                 {13, std::to_string(c.rate)},
                                                 {16, "N"},
                                                 {19, "Handle"}})}};
     }},
    {"WWIV",
     [](const Caller& c) {
       // WWIV on Linux writes its names in lower case; the door asks for CHAIN.TXT.
       return Files{{"chain.txt", textFile(32, {{1, "3"},
                                                {2, "HANDLE"},
                                                {3, c.name},
                                                {11, std::to_string(c.security)},
                                                {14, c.graphics ? "1" : "0"},
                                                {16, std::to_string(c.minutes * 60 + 59)},
                                                {20, std::to_string(c.rate)},
                                                {21, c.rate ? "1" : "0"}})}};
     }},
    {"DOOR32",
     [](const Caller& c) {
       // Comm type 1 (serial) on handle 5: TAVORIN_COM1 wins over that wiring here.
       return Files{{"DOOR32.SYS", textFile(12, {{1, c.rate ? "1" : "0"},
                                                 {2, "5"},
                                                 {3, std::to_string(c.rate)},
                                                 {4, "Mystic BBS v1.12"},
                                                 {5, "4"},
                                                 {6, c.name},
                                                 {7, "Handle"},
                                                 {8, std::to_string(c.security)},
                                                 {9, std::to_string(c.minutes)},
                                                 {10, c.graphics ? "1" : "0"},
                                                 {11, "1"}},
                                            "")}};
     }},
};

// A drive C: with the node directory on it, and a wall directory with both screen files.
struct Bbs {
  TempDir drive;
  TempDir wall;

  Bbs() {
    wall.write("TAVORI.CLR", "\x1b[2J\x1b[1;1H " + kAnsiWall + "\r\n");
    wall.write("TAVORI.BBS", " " + kPlainWall + "\r\n");
  }

  std::string install(const BbsKind& kind, const Caller& c) const {
    for (const auto& [name, content] : kind.files(c)) drive.write("BBS/NODE1/" + name, content);
    drive.write("DOORS/" + kind.keyword + ".CFG", kind.keyword + "\r\nc:\\bbs\\node1\r\n\r\n\r\n0\r\n\x1A");
    return "C:\\DOORS\\" + kind.keyword + ".CFG";
  }
};

TEST(DropFiles, EveryBbsKindStartsTheDoorWithTheCallerFromItsDropFile) {
  for (const BbsKind& kind : kKinds) {
    for (const Caller& c : {Caller{"JOHN SMITH", 25, 45, true, 0}, Caller{"MARY JONES", 110, 33, false, 9600}}) {
      SCOPED_TRACE(kind.keyword + (c.graphics ? " ANSI local call" : " plain remote call"));
      Bbs bbs;
      const std::string config = bbs.install(kind, c);
      const int port = freePort();
      std::vector<std::pair<std::string, std::string>> env = {{"TAVORIN_DRIVE_C", bbs.drive.path()}};
      if (c.rate) env.emplace_back("TAVORIN_COM1", "listen:" + std::to_string(port));
      PtyProcess door({.argv = {tavorinBinary(), config}, .env = env, .cwd = bbs.wall.path()});

      std::optional<TcpCaller> caller;
      if (c.rate) {
        ASSERT_TRUE(line::waitListening(port)) << door.dump();
        caller.emplace();
        ASSERT_TRUE(caller->connect(port));
      }
      const std::string rate = c.rate ? "(" + std::to_string(c.rate) + ")" : "(LOCAL)";
      const std::string minutes = "Time Left : " + std::to_string(c.minutes);
      const std::string security = "Security Level: " + std::to_string(c.security);
      // The bar's rows are ASCII, so a byte offset in a row's text is its column - 1.
      EXPECT_TRUE(door.waitFor([&](const Screen& s) {
        const std::string top = s.text(24), bottom = s.text(25);
        return top.find(c.name + " ") == 1 && bottom.find(security) == 1 && bottom.find(rate) == 51 &&
               bottom.find(minutes) == 65;
      }, kTimeout, "the caller on the status bar")) << door.dump();

      Terminal& callerSide = c.rate ? static_cast<Terminal&>(*caller) : static_cast<Terminal&>(door);
      if (c.graphics) {
        ASSERT_TRUE(callerSide.waitFor(c.name + line::kQuestion)) << callerSide.dump();
        EXPECT_TRUE(callerSide.screen().contains(kAnsiWall)) << callerSide.dump();
        callerSide.send("n");
      } else {
        ASSERT_TRUE(callerSide.waitFor(kSorry)) << callerSide.dump();
        EXPECT_TRUE(callerSide.screen().contains(kPlainWall)) << callerSide.dump();
        EXPECT_FALSE(callerSide.screen().contains(kAnsiWall));
        // The sysop's screen is drawn at the door's next wait, maybe after the caller's line.
        EXPECT_TRUE(door.waitFor(kSorry)) << door.dump();
        EXPECT_EQ(callerSide.raw().find('\x1b'), std::string::npos) << "an ANSI sequence to a plain caller";
        callerSide.send("x");
      }
      EXPECT_EQ(door.waitExit(), 0) << door.dump();
    }
  }
}

// DOOR32.SYS comm type 2: the BBS has answered the telnet call and negotiated it, and hands
// the door the connected socket as descriptor N. The door speaks telnet on it without a
// TAVORIN_COM1 setting and without negotiating anew.
TEST(DropFiles, Door32TelnetHandleCallerGetsTheWallAndPosts) {
  line::Node node;  // only its wall directory; the drop file here is DOOR32.SYS
  node.wall.write("TAVORI.CLR", "\x1b[2J\x1b[1;1H " + kAnsiWall + "\r\n");
  TempDir drop;
  SocketPair line;
  drop.write("node/DOOR32.SYS", textFile(11, {{1, "2"},
                                              {2, std::to_string(line.doorFd())},
                                              {3, "0"},
                                              {4, "Mystic BBS v1.12"},
                                              {5, "4"},
                                              {6, line::kCaller},
                                              {7, "JC"},
                                              {8, "20"},
                                              {9, "30"},
                                              {10, "1"},
                                              {11, "2"}},
                                         ""));
  drop.write("door32.cfg", "DOOR32\r\n" + drop.file("node") + "\r\n\r\n\r\n0\r\n");
  PtyProcess door({.argv = {tavorinBinary(), drop.file("door32.cfg")},
                   .cwd = node.wall.path(),
                   .inheritFds = {line.doorFd()}});
  line.closeDoorEnd();
  TcpCaller caller;
  caller.adopt(line.takeCallerFd());

  ASSERT_TRUE(caller.waitFor(line::kCaller + line::kQuestion)) << caller.dump() << door.dump();
  EXPECT_TRUE(caller.screen().contains(kAnsiWall)) << caller.dump();
  EXPECT_TRUE(door.waitFor("(38400)")) << door.dump();  // a telnet line that names rate 0
  EXPECT_TRUE(door.screen().contains("Time Left : 30"));
  EXPECT_EQ(caller.raw().find('\xFF'), std::string::npos) << "the door negotiated on an inherited telnet line";

  ASSERT_TRUE(caller.send("y"));
  ASSERT_TRUE(caller.waitForRaw(line::kEntry)) << caller.dump();
  // Enter as telnet clients send it: CR NUL, or CR LF.
  ASSERT_TRUE(caller.send("Over the wire\r\0"s + "second\r\n" + "third line\r\n"));
  ASSERT_TRUE(caller.waitFor(line::kSaveQuestion)) << caller.dump();
  ASSERT_TRUE(caller.send("S"));
  ASSERT_TRUE(line::endConfirmation(caller)) << caller.dump();
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  EXPECT_TRUE(caller.waitEnd());
  ASSERT_TRUE(node.wall.exists("TAVORIN.Dat"));
  const std::string dat = node.wall.read("TAVORIN.Dat");
  for (const char* text : {" Over the wire\r\n", " second\r\n", " third line\r\n"}) {
    EXPECT_NE(dat.find(text), std::string::npos) << text << " in " << escapeBytes(dat);
  }
  EXPECT_NE(dat.find("From: \x1b[0;1;31m" + line::kCaller), std::string::npos);
}

// DOOR32.SYS comm type 0 ("local") as BBSes on Linux write it for a caller they put on the
// door's standard input and output: the door finds the caller there, or, on the sysop's own
// controlling terminal, runs the local call the type names.
std::string localDoor32() {
  return textFile(11, {{1, "0"}, {2, "-1"}, {3, "0"}, {4, "Synchronet 3.22a"}, {5, "4"}, {6, line::kCaller},
                       {7, "JC"}, {8, "20"}, {9, "30"}, {10, "1"}, {11, "2"}}, "");
}

TEST(DropFiles, Door32LocalTypeWithTheCallerOnStandardInputAndOutput) {
  for (const bool onPty : {false, true}) {
    SCOPED_TRACE(onPty ? "a pty of the BBS's" : "a socket");
    line::Node node;
    TempDir drop;
    drop.write("node/DOOR32.SYS", localDoor32());
    drop.write("door32.cfg", "DOOR32\r\n" + drop.file("node") + "\r\n\r\n\r\n0\r\n");
    std::optional<SocketPair> socket;
    std::optional<PtyLine> pty;
    std::string redirect;
    std::vector<int> inherit;
    if (onPty) {
      pty.emplace();
      redirect = " <" + pty->path() + " >" + pty->path();
    } else {
      socket.emplace();
      const std::string fd = std::to_string(socket->doorFd());
      redirect = " <&" + fd + " >&" + fd;
      inherit.push_back(socket->doorFd());
    }
    // The sysop's pty stays the controlling terminal and standard error.
    PtyProcess door({.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\"" + redirect, tavorinBinary(),
                              drop.file("door32.cfg")},
                     .cwd = node.wall.path(),
                     .inheritFds = inherit});
    std::optional<TcpCaller> tcp;
    if (socket) {
      socket->closeDoorEnd();
      tcp.emplace();
      tcp->adopt(socket->takeCallerFd());
    }
    Terminal& caller = onPty ? static_cast<Terminal&>(*pty) : static_cast<Terminal&>(*tcp);
    ASSERT_TRUE(caller.waitFor(line::kCaller + line::kQuestion)) << caller.dump() << door.dump();
    const std::string kind = onPty ? "a terminal that is not the controlling one" : "a socket";
    EXPECT_TRUE(door.waitForRaw("tavorin: DOOR32.SYS comm type 0 with standard input and output " + kind +
                                ": a remote call on COM1, wired to stdio\r\n")) << door.dump();
    EXPECT_FALSE(caller.screen().contains("Time Left")) << "the sysop's screen went to the caller";
    if (onPty) pty->hangUp(); else tcp->hangUp();
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }
}

TEST(DropFiles, Door32LocalTypeOnTheControllingTerminalIsALocalCall) {
  line::Node node;
  TempDir drop;
  drop.write("node/DOOR32.SYS", localDoor32());
  drop.write("door32.cfg", "DOOR32\r\n" + drop.file("node") + "\r\n\r\n\r\n0\r\n");
  PtyProcess door({.argv = {tavorinBinary(), drop.file("door32.cfg")}, .cwd = node.wall.path()});
  ASSERT_TRUE(door.waitFor(line::kCaller + line::kQuestion)) << door.dump();
  EXPECT_TRUE(door.screen().contains("(LOCAL)")) << door.dump();
  door.send("n");
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
}

}  // namespace
}  // namespace e2e
