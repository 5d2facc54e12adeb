// The sysop's shell (Alt+D) and the door's directory: however deep the wall directory lies,
// longer than a DOS path reaches, the door comes back from the shell where it was, and the wall
// and its lock file are written there.
#include <filesystem>
#include <string>

#include "line_helpers.h"

namespace e2e {
namespace {

using namespace line;

TEST(ShellDirectory, TheDoorComesBackFromTheShellInItsOwnDirectory) {
  for (size_t depth : {size_t{100}, size_t{300}}) {
    SCOPED_TRACE(depth);
    Node node;
    std::string deep = node.wall.path();
    while (deep.size() < depth) deep += "/wall-directory-" + std::to_string(deep.size());
    std::filesystem::create_directories(deep);
    SocketPair line;
    PtyOptions options = node.options("fd:" + std::to_string(line.doorFd()), {{"COMSPEC", "/bin/true"}});
    options.inheritFds = {line.doorFd()};
    options.cwd = deep;
    PtyProcess door(options);
    line.closeDoorEnd();
    TcpCaller caller;
    caller.adopt(line.takeCallerFd());
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump() << door.dump();
    // The sysop's screen has its keyboard set up once it shows the question too.
    ASSERT_TRUE(door.waitFor(kCaller + kQuestion)) << door.dump();

    ASSERT_TRUE(door.pressAlt('d'));
    // The shell ends at once, and the door's screen comes back over the message, maybe in the
    // same read: look for the message among the bytes, not on the screen.
    ASSERT_TRUE(caller.waitForRaw("Your sysop has dropped to DOS.....")) << caller.dump();
    // The door is back at its question.
    ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
    ASSERT_TRUE(postThrough(caller, "one\rtwo\rthree\r")) << caller.dump();
    EXPECT_EQ(door.waitExit(), 0) << door.dump();
    EXPECT_TRUE(std::filesystem::exists(deep + "/TAVORIN.Dat")) << "the wall was not written where the door was";
    const std::string parent = std::filesystem::path(deep).parent_path().string();
    EXPECT_FALSE(std::filesystem::exists(parent + "/TAVORIN.Dat")) << "the wall went to the parent directory";
  }
}

}  // namespace
}  // namespace e2e
