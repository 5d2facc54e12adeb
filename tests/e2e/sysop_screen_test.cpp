// The sysop's terminal is drawn on without waiting: a terminal that stops reading loses the
// frames it has no room for, and the door goes on serving the caller; once the terminal reads
// again it is drawn whole, and shows what the caller sees.
#include <string>

#include "harness.h"
#include "line_helpers.h"

namespace e2e {
namespace {

TEST(SysopScreen, ATerminalThatStopsReadingIsDrawnWholeOnceItReadsAgain) {
  line::Node node;
  std::string wall;
  int line = 0;
  for (; wall.size() < 120 * 1024; ++line) {
    wall += "\x1b[1;3" + std::to_string(line % 7 + 1) + "m line " + std::to_string(line) + " " +
            std::string(50, static_cast<char>('a' + line % 26)) + "\r\n";
  }
  wall += "\x1b[0;32mthe wall's last line\r\n";
  node.wall.write("TAVORI.CLR", wall);
  const std::string lastNumbered = " line " + std::to_string(line - 1) + " ";
  SocketPair pair;
  PtyOptions options = node.options("fd:" + std::to_string(pair.doorFd()));
  options.inheritFds = {pair.doorFd()};
  PtyProcess sysop(options);
  sysop.pauseReading();
  pair.closeDoorEnd();
  TcpCaller caller;
  caller.adopt(pair.takeCallerFd());

  ASSERT_TRUE(caller.waitFor(line::kQuestion, 20s)) << "the door waited for its sysop's terminal\n" << caller.dump();
  sysop.resumeReading();
  // The door's window (rows 1 to 23) ends in the wall's last lines and the question; the
  // status bar below it names the caller.
  auto whole = [&](const Screen& screen) {
    auto hold = screen.hold();
    for (int row = 1; row <= 21; ++row) {
      if (!screen.text(row).starts_with(" line ")) return false;
    }
    return screen.text(21).starts_with(lastNumbered) && screen.text(22) == "the wall's last line" &&
           screen.text(23).find(line::kQuestion) != std::string::npos && screen.text(24).starts_with(" Jane Caller") &&
           screen.cell(1, 22).fg == 2;
  };
  EXPECT_TRUE(sysop.waitFor(whole, 5s, "the door's whole screen")) << sysop.dump();

  caller.send("n");
  EXPECT_EQ(sysop.waitExit(), 0);
}

}  // namespace
}  // namespace e2e
