// Set-up errors as the sysop sees them: the real binary on a pseudo-terminal, its screen judged
// by libvterm. A set-up error must stay readable after the program has ended, so every case
// also checks that the terminal is left on its normal screen with the cursor back.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// "■" as the sysop's ncursesw screen draws CP437 byte FEh.
const std::string kBox = "\u25A0";

class ConfigErrors : public ::testing::Test {
 protected:
  TempDir dir;

  // A configuration file of the given lines, each ended by CR LF, in the scratch directory.
  void config(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    dir.write(name, text);
  }

  PtyProcess start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tavorinBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return PtyProcess({.argv = argv, .cwd = dir.path()});
  }
};

// Every failure: two bells, the message alone on its row from column 1, exit code 0, the status
// rows cleared, and the terminal handed back on its normal screen with a visible cursor.
TEST_F(ConfigErrors, EachErrorShowsItsMessageAndEndsCleanly) {
  // A drop file for the set-up steps that come after the configuration file (a local call).
  std::string doorSys;
  for (int line = 1; line <= 38; ++line)
    doorSys += std::string(line == 1 ? "COM0:" : line == 10 ? "JOHN SMITH" : line == 19 ? "60" : line == 20 ? "GR" : "0") + "\r\n";
  dir.write("node/DOOR.SYS", doorSys);

  config("bad5.cfg", {"GAP", "C:\\BBS", "", "", "fast"});
  config("spaced.cfg", {"gap ", "C:\\BBS", "", "", "0"});
  config("other.cfg", {"Maximus", "C:\\BBS", "", "", "0"});
  dir.write("empty.cfg", "");
  config("nodrop.cfg", {"GAP", "C:\\NOWHERE", "", "", "0"});
  config("node.cfg", {"GAP", dir.path() + "/node", "", "", "0"});

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, kBox + " ERROR: Config file name not specified on command line!"},
      {{"nope.cfg"}, kBox + " ERROR: Unable to open file 'nope.cfg'!"},
      // "/L" alone is the path of a configuration file, used as typed.
      {{"/l"}, kBox + " ERROR: Unable to open file '/l'!"},
      {{"bad5.cfg"}, kBox + " Error in configuration file 'bad5.cfg'!"},
      // A line 5 that is no number fails before the local log-on is looked at.
      {{"bad5.cfg", "/L"}, kBox + " Error in configuration file 'bad5.cfg'!"},
      {{"spaced.cfg"}, kBox + " Error in configuration--invalid BBS type 'GAP '!"},
      {{"other.cfg"}, kBox + " Error in configuration--invalid BBS type 'MAXIMUS'!"},
      {{"empty.cfg"}, kBox + " Error in configuration--invalid BBS type ''!"},
      {{"nodrop.cfg"}, kBox + " ERROR: C:\\NOWHERE\\DOOR.SYS not found!"},
      {{"node.cfg", "16"}, kBox + " ERROR: Invalid Nonstandard IRQ!"},
  };
  for (const Case& c : cases) {
    std::string label = "tavorin";
    for (const std::string& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    PtyProcess door = start(c.args);
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    const Screen& s = door.screen();
    std::optional<Pos> at = s.find(c.message);
    ASSERT_TRUE(at.has_value()) << door.dump();
    EXPECT_EQ(at->col, 1);
    EXPECT_EQ(s.text(at->row), c.message);
    EXPECT_EQ(s.bells(), 2);
    EXPECT_EQ(s.text(24), "");
    EXPECT_EQ(s.text(25), "");
    EXPECT_FALSE(s.altScreen());
    EXPECT_TRUE(s.cursorVisible());
    // The last screen is painted on the normal screen after a whole clear and home; a cut-off
    // clear leaves the next cursor move's parameters on row 1 on some terminals.
    EXPECT_NE(door.raw().find("\x1b[0m\x1b[H\x1b[2J\x1b[1;1H"), std::string::npos) << escapeBytes(door.raw());
  }
}

// A configuration or drop file that never ends (a device such as /dev/zero) or has a line of
// more than 4 KiB is given up on: the door ends at once with its reader's message (that the file
// cannot be read, or, for a file that is no regular file, that it cannot be opened or found).
TEST_F(ConfigErrors, EndlessFilesAndOverlongLinesEndTheDoor) {
  std::string doorSys;
  for (int line = 1; line <= 38; ++line)
    doorSys += std::string(line == 1 ? "COM0:" : line == 10 ? std::string(5000, 'J') : line == 19 ? "60" : "0") + "\r\n";
  dir.write("long/DOOR.SYS", doorSys);
  dir.write("zero/placeholder", "");
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero/DOOR.SYS").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.cfg").c_str()), 0);
  config("long.cfg", {"GAP", dir.path() + "/long", "", "", "0"});
  config("zerodrop.cfg", {"GAP", dir.path() + "/zero", "", "", "0"});
  // A FIFO that no BBS writes: opening it to read would wait for a writer for ever.
  dir.write("fifo/placeholder", "");
  ASSERT_EQ(::mkfifo(dir.file("fifo/DOOR.SYS").c_str(), 0600), 0);
  config("fifodrop.cfg", {"GAP", dir.path() + "/fifo", "", "", "0"});

  std::string zeroDirectory = dir.path() + "/ZERO\\";
  for (char& c : zeroDirectory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string fifoDirectory = dir.path() + "/FIFO\\";
  for (char& c : fifoDirectory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* config;
    std::vector<std::string> messages;  // one of them
  };
  const Case cases[] = {
      {"long.cfg", {"ERROR: Could not read from file: "}},
      {"zerodrop.cfg", {"ERROR: Could not read from file: ", "ERROR: " + zeroDirectory + "DOOR.SYS not found!"}},
      {"zero.cfg", {"Error in configuration file 'zero.cfg'!", "ERROR: Unable to open file 'zero.cfg'!"}},
      {"fifodrop.cfg", {"ERROR: " + fifoDirectory + "DOOR.SYS not found!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    PtyProcess door = start({c.config});
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    bool shown = false;
    for (const std::string& message : c.messages) shown = shown || door.screen().contains(kBox + " " + message);
    EXPECT_TRUE(shown) << door.dump();
    EXPECT_EQ(door.screen().bells(), 2);
  }
}

// "/L" in any case logs on locally whatever line 1 says; no drop file is looked for.
TEST_F(ConfigErrors, LocalLogonIgnoresLineOne) {
  config("bad1.cfg", {"NOSUCHBBS", "C:\\NOWHERE", "", "", "0"});
  dir.write("empty.cfg", "");
  struct Case {
    const char* file;
    const char* flag;
  };
  for (const Case& c : {Case{"bad1.cfg", "/L"}, Case{"bad1.cfg", "/l"}, Case{"empty.cfg", "/l"}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.flag);
    PtyProcess door = start({c.file, c.flag});
    ASSERT_TRUE(door.waitFor(kBox + " Please enter your name: "));
    EXPECT_TRUE(door.screen().contains(kBox + " Local Logon"));
    EXPECT_EQ(door.screen().bells(), 0);
    door.send("Ann\r");
    ASSERT_TRUE(door.waitFor("Ann do you want to post a message to all callers?"));
    door.send("n");
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
  }
}

}  // namespace
}  // namespace e2e
