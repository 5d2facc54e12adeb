// The second door, tavorin-viewer, called as a BBS calls it: a configuration file and DOOR.SYS
// in the drop directory, "-" for the second argument, the picture as the third; the caller on
// a socket, the sysop's console on a pseudo-terminal.
#include <string>

#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;

TEST(ViewerCall, AnsiCallerPagesThroughThePictureWhileTheSysopKeysWork) {
  Node node;
  std::string art = "\x1b[2J\x1b[1;1H";
  for (int i = 1; i <= 30; ++i) art += "\x1b[1;31mred line " + std::to_string(i) + "\r\n";
  art += "\x1a" "SAUCE00";
  node.wall.write("ART.ANS", art);
  const int port = freePort();
  PtyProcess door({.argv = {TAVORIN_VIEWER_BINARY, node.config, "-", "ART.ANS"},
                   .env = {{"TAVORIN_COM1", "listen:" + std::to_string(port)}},
                   .cwd = node.wall.path()});
  ASSERT_TRUE(waitListening(port)) << door.dump();
  TcpCaller caller;
  ASSERT_TRUE(caller.connect(port));

  const std::string pagePrompt = "<S>top, <N>onstop, <ENTER> to continue";
  ASSERT_TRUE(caller.waitFor(pagePrompt)) << caller.dump();
  EXPECT_TRUE(caller.screen().contains("red line 24")) << caller.dump();
  EXPECT_FALSE(caller.screen().contains("red line 25")) << caller.dump();
  const auto red = caller.screen().find("red line 24");
  ASSERT_TRUE(red.has_value());
  EXPECT_EQ(caller.screen().cell(red->col, red->row).pcForeground(), 12) << caller.dump();

  // The sysop's console mirrors the call, with the door's title on the status bar, and F7
  // gives the caller five minutes.
  ASSERT_TRUE(door.waitFor(pagePrompt)) << door.dump();
  ASSERT_TRUE(door.waitFor("TAVORIN Viewer")) << door.dump();
  EXPECT_EQ(door.screen().find("TAVORIN Viewer")->row, 24) << door.dump();
  ASSERT_TRUE(door.press(Key::F7));
  ASSERT_TRUE(door.waitFor("Time Left : 65")) << door.dump();

  ASSERT_TRUE(caller.send("\r"));
  ASSERT_TRUE(caller.waitFor("Press any key to return to the BBS...")) << caller.dump();
  EXPECT_TRUE(caller.screen().contains("red line 30")) << caller.dump();
  EXPECT_FALSE(caller.screen().contains("SAUCE")) << caller.dump();
  ASSERT_TRUE(caller.send("x"));
  EXPECT_EQ(door.waitExit(), 0) << door.dump();
  EXPECT_TRUE(caller.waitEnd()) << caller.dump();
  EXPECT_TRUE(terminalRestored(door)) << door.dump();
}

}  // namespace
}  // namespace e2e
