// tavorin-wall and the post hook as a sysop meets them: the real programs on a wall seeded by
// real calls (the door headless, the keys on standard input), the JSON read back by Python's
// parser, the HTML by its HTML parser.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>
#include <sys/stat.h>

#include "harness.h"
#include "line_helpers.h"

extern char** environ;

namespace e2e {
namespace {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

// Runs `argv` in `dir` with `input` on standard input and `env` added to the environment.
Ran run(const TempDir& scratch, const std::vector<std::string>& argv, const std::string& dir,
        const std::string& input = "", const std::vector<std::string>& env = {}) {
  scratch.write("stdin", input);
  const std::string in = scratch.file("stdin"), out = scratch.file("stdout"), err = scratch.file("stderr");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::setenv("TAVORIN_CONSOLE", "none", 1);
    ::unsetenv("TAVORIN_WALL_DIR");
    ::unsetenv("TAVORIN_ON_POST");
    for (const std::string& setting : env) ::putenv(::strdup(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ran result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  result.out = scratch.read("stdout");
  result.err = scratch.read("stderr");
  return result;
}

std::string wallTool() { return TAVORIN_WALL_BINARY; }

class WallTool : public ::testing::Test {
 protected:
  TempDir scratch;
  TempDir wall;
  void SetUp() override { scratch.write("local.cfg", "GAP\r\nC:\\BBS\\NODE1\r\n\r\n\r\n0\r\n"); }

  // A local call that posts three lines (LF is Enter at the local keyboard).
  Ran post(const std::string& name, const std::string& l1, const std::string& l2, const std::string& l3,
           const std::vector<std::string>& env = {}) {
    return run(scratch, {tavorinBinary(), scratch.file("local.cfg"), "/L"}, wall.path(),
               name + "\ny" + l1 + "\n" + l2 + "\n" + l3 + "\nS", env);
  }
  Ran tool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{wallTool(), "--dir", wall.path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(scratch, argv, scratch.path());
  }
  // A Python check of standard input; its own output is the failure's explanation.
  Ran python(const std::string& program, const std::string& input) {
    scratch.write("check.py", program);
    return run(scratch, {"/usr/bin/python3", scratch.file("check.py"), wall.path()}, scratch.path(), input);
  }
};

const char kNasty[] = "<script>alert(\"x\")</script> & 'q'";

TEST_F(WallTool, SeededWallListedExportedRemovedAndUndone) {
  ASSERT_EQ(post("Ann", "first post", "", "three").code, 0);
  ASSERT_EQ(post("Bob <script>", kNasty, "\xC9 box", "b3").code, 0);
  ASSERT_EQ(post("Cid & \"Co\"", "c1", "c2", "c3").code, 0);

  const Ran listed = tool({"list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("1. Cid & \"Co\"  (shown to callers)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("3. Ann  (kept, not shown"), std::string::npos) << listed.out;

  // The JSON against the plain message file: every name and line, in order.
  const Ran json = tool({"export", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Ran checked = python(R"(
import json, sys
doc = json.load(sys.stdin)
assert doc["version"] == 1 and doc["closed"] is False, doc
lines = open(sys.argv[1] + "/TAVORIN.ASC", encoding="cp437", newline="").read().split("\r\n")
posts = doc["posts"]
assert len(posts) == 3, len(posts)
for i, post in enumerate(posts):
    block = lines[6 * i: 6 * i + 5]
    header = block[0]
    assert header.startswith(" " + "\u2550" * 9 + "[ From: " + post["name"] + " ]"), (header, post["name"])
    assert [" " + l if l else " " for l in post["lines"]] == block[1:4], (post["lines"], block)
    assert post["shown"] == (i < 2)
    for runs, text in zip(post["colors"]["lines"], post["lines"]):
        assert "".join(r["text"] for r in runs) == text
        assert all(0 <= r["fg"] <= 15 and 0 <= r["bg"] <= 7 for r in runs)
assert posts[1]["lines"][1].startswith("\u2554")  # CP437 line drawing as Unicode
)", json.out);
  EXPECT_EQ(checked.code, 0) << checked.err << json.out;

  // The HTML: no element the names or lines could have made, every text there as text.
  const Ran html = tool({"export", "--html"});
  ASSERT_EQ(html.code, 0) << html.err;
  const Ran parsed = python(R"(
import sys
from html.parser import HTMLParser
class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.text = [], ""
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
    def handle_data(self, data):
        self.text += data
page = Page()
page.feed(sys.stdin.read())
assert set(page.tags) <= {"html", "head", "meta", "title", "style", "body", "h1", "h2", "pre", "span", "p"}, page.tags
assert "script" not in page.tags
assert "<script>alert(\"x\")</script> & 'q'" in page.text, page.text
assert "Cid & \"Co\"" in page.text and "Bob <script>" in page.text
assert "Ann" not in page.text.split("TAVORIN wall", 1)[1], "post 3 is not shown to callers"
)", html.out);
  EXPECT_EQ(parsed.code, 0) << parsed.err;

  const std::string before = wall.read("TAVORIN.Dat") + wall.read("TAVORIN.ASC") + wall.read("TAVORI.CLR") + wall.read("TAVORI.BBS");
  const Ran removed = tool({"remove", "2"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed post 2 by Bob <script>; undo brings it back.\n");
  EXPECT_EQ(wall.read("TAVORI.BBS").find("Bob"), std::string::npos);
  EXPECT_NE(wall.read("TAVORI.BBS").find("From: Ann"), std::string::npos) << "the third post shows again";
  const Ran undone = tool({"undo"});
  EXPECT_EQ(undone.code, 0) << undone.err;
  EXPECT_EQ(wall.read("TAVORIN.Dat") + wall.read("TAVORIN.ASC") + wall.read("TAVORI.CLR") + wall.read("TAVORI.BBS"), before);
}

TEST_F(WallTool, WallDirectoryAndExitCodes) {
  ASSERT_EQ(post("Ann", "one", "two", "three").code, 0);
  const Ran fromEnvironment =
      run(scratch, {wallTool(), "list"}, scratch.path(), "", {"TAVORIN_WALL_DIR=" + wall.path()});
  EXPECT_EQ(fromEnvironment.code, 0) << fromEnvironment.err;
  EXPECT_NE(fromEnvironment.out.find("1. Ann"), std::string::npos);
  const Ran missing = run(scratch, {wallTool(), "--dir", scratch.file("nowhere"), "list"}, scratch.path());
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("tavorin-wall: cannot enter the wall directory ", 0), 0u) << missing.err;
  const Ran usage = tool({"remove"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_NE(usage.err.find("tavorin-wall: remove takes the number of a post"), std::string::npos) << usage.err;
  if (::geteuid() == 0) {
    // Root's files in another user's wall would be root's: changes are refused, looking is not.
    ASSERT_EQ(::chown(wall.path().c_str(), 65534, gid_t(-1)), 0);
    const Ran asRoot = tool({"remove", "1"});
    EXPECT_EQ(asRoot.code, 1);
    EXPECT_NE(asRoot.err.find("run this as that user"), std::string::npos) << asRoot.err;
    EXPECT_EQ(tool({"list"}).code, 0);
    ASSERT_EQ(::chown(wall.path().c_str(), 0, gid_t(-1)), 0);
  }
  const Ran help = run(scratch, {wallTool(), "--help"}, scratch.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

// A TAVORIN.Cls that is a link: close and open both refuse with the reason, and the link, what
// it points to and the wall are left as they were, with no journal behind.
TEST_F(WallTool, CloseAndOpenRefuseALinkedClosedFile) {
  ASSERT_EQ(post("Ann", "one", "two", "three").code, 0);
  scratch.write("elsewhere", "not the wall's\n");
  ASSERT_EQ(::symlink(scratch.file("elsewhere").c_str(), wall.file("TAVORIN.Cls").c_str()), 0);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"close"}, std::vector<std::string>{"open"}}) {
    SCOPED_TRACE(command[0]);
    const Ran ran = tool(command);
    EXPECT_EQ(ran.code, 5) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("TAVORIN.Cls: a symbolic link; the wall is as it was"), std::string::npos) << ran.err;
    EXPECT_TRUE(std::filesystem::is_symlink(wall.file("TAVORIN.Cls")));
    EXPECT_EQ(scratch.read("elsewhere"), "not the wall's\n");
    EXPECT_FALSE(wall.exists("TAVORIN.Jnl"));
  }
}

// A hook that hangs: the door ends about 2 seconds after the post, the hook goes on by itself
// with the post as JSON on its standard input.
TEST_F(WallTool, HookThatHangsDoesNotHoldTheDoor) {
  scratch.write("hook.sh",
                "#!/bin/sh\necho $$ > \"$0.pid\"\ncat > \"$0.json\"\necho \"args $#\" >> \"$0.json.args\"\nsleep 60\n");
  ::chmod(scratch.file("hook.sh").c_str(), 0755);
  const Ran posted = post("Eve \"<b>\"", "hello & bye", "", "", {"TAVORIN_ON_POST=" + scratch.file("hook.sh")});
  EXPECT_EQ(posted.code, 0) << posted.err;
  EXPECT_LT(posted.seconds, 15.0) << "the door waited for the hook (it sleeps 60 seconds)";
  EXPECT_GE(posted.seconds, 1.9) << "the door gives the hook its 2 seconds";
  ASSERT_TRUE(scratch.exists("hook.sh.pid"));
  const pid_t hook = std::atoi(scratch.read("hook.sh.pid").c_str());
  EXPECT_EQ(::kill(hook, 0), 0) << "the hook runs on after the door";
  // The relay and the hook have a session and process group of their own, the relay's.
  const pid_t group = ::getpgid(hook);
  ASSERT_GT(group, 1);
  EXPECT_NE(group, ::getpgid(0)) << "the hook is not in the test's process group";
  ::kill(-group, SIGKILL);
  EXPECT_EQ(scratch.read("hook.sh.json.args"), "args 0\n") << "nothing on its command line";
  const Ran checked = python(R"(
import json, sys
post = json.load(sys.stdin)
assert post["name"] == 'Eve "<b>"' and post["lines"] == ["hello & bye", "", ""], post
assert post["node"] == 1 and post["bbs"] == "LOCAL" and len(post["time"]) == 8, post
)", scratch.read("hook.sh.json"));
  EXPECT_EQ(checked.code, 0) << checked.err << scratch.read("hook.sh.json");
}

// Where the system log takes nothing, what a hook says and how it ended are kept in the wall's
// TAVORIN.ERR, as the door's own lines are.
TEST_F(WallTool, WithoutASystemLogTheHooksLinesAreKeptInTavorinErr) {
  if (line::runCommand("logger --socket-errors=on -t tavorin-test probe 2>&1; echo $?") == "0\n")
    GTEST_SKIP() << "this machine has a system log";
  scratch.write("hook.sh", "#!/bin/sh\necho 'the webhook said 404'\nexit 3\n");
  ::chmod(scratch.file("hook.sh").c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> hooks = {
      {scratch.file("hook.sh"), "the webhook said 404"}, {scratch.file("missing.sh"), "cannot start"}};
  for (const auto& [hook, said] : hooks) {
    SCOPED_TRACE(hook);
    // A key after the save ends the confirmation.
    EXPECT_EQ(run(scratch, {tavorinBinary(), scratch.file("local.cfg"), "/L"}, wall.path(), "Eve\nyhello\n\n\nS ",
                  {"TAVORIN_ON_POST=" + hook})
                  .code,
              0);
    ASSERT_TRUE(wall.exists("TAVORIN.ERR"));
    const std::string kept = wall.read("TAVORIN.ERR");
    EXPECT_NE(kept.find("]: post hook " + hook + ": " + said), std::string::npos) << kept;
    EXPECT_NE(kept.find("]: post hook " + hook + ": ended with status "), std::string::npos) << kept;
  }
}

}  // namespace
}  // namespace e2e
