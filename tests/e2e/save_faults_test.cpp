// The save under faults, with the real binary run headless (TAVORIN_CONSOLE=none, the keys
// piped on standard input, LF as Enter): killed at random moments, a full disk, and sixteen
// nodes posting at once. The wall's files must always be wholly old or wholly new.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "line_helpers.h"
#include "wall_format.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The first 11 lines of a message file, as a screen file copies them.
Lines shown(const std::string& messageFile) {
  Lines lines = splitCrLf(messageFile);
  lines.resize(11);
  return lines;
}

Lines text(const std::string& tag) { return {tag + " one", tag + " two", tag + " three"}; }

// A door process with its sysop console headless and `keys` on standard input.
class Headless {
 public:
  // Starts the door; the keys follow with send(), or at once when given here.
  // `asUser`, when not -1, is the user (and group of its own) the door runs as.
  Headless(const std::vector<std::string>& args, const std::string& cwd, const std::string& keys = "",
           uid_t asUser = uid_t(-1)) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{asUser == uid_t(-1) ? tavorinBinary() : tavorinForAnotherUser()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (asUser != uid_t(-1) && (::setgroups(0, nullptr) != 0 || ::setresgid(asUser, asUser, asUser) != 0 ||
                                  ::setresuid(asUser, asUser, asUser) != 0))
        ::_exit(126);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<std::string> drop;
      for (char** e = environ; *e; ++e)
        if (std::string_view(*e).starts_with("TAVORIN_")) drop.emplace_back(*e, std::strchr(*e, '=') - *e);
      for (const std::string& name : drop) ::unsetenv(name.c_str());
      ::setenv("TAVORIN_CONSOLE", "none", 1);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    keys_ = in[1];
    if (!keys.empty()) send(keys);
  }
  // A few dozen bytes: the pipe takes them whether or not the door reads yet. Standard input
  // then ends.
  void send(const std::string& keys) {
    if (::write(keys_, keys.data(), keys.size()) != ssize_t(keys.size())) throw std::runtime_error("write keys");
    ::close(keys_);
    keys_ = -1;
  }
  ~Headless() {
    if (keys_ >= 0) ::close(keys_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  void kill() { ::kill(pid_, SIGKILL); }
  void signal(int number) { ::kill(pid_, number); }
  // True while the door has not ended; an ended one is reaped.
  bool running() {
    int status = 0;
    if (reaped_ || ::waitpid(pid_, &status, WNOHANG) == 0) return !reaped_;
    reaped_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    elapsed_ = Clock::now() - started_;
    return false;
  }
  // Exit code, or -signal.
  int wait() {
    if (reaped_) return code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    elapsed_ = Clock::now() - started_;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return code_;
  }
  Clock::duration elapsed() const { return elapsed_; }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  bool reaped_ = false;
  int code_ = 0;
  Clock::time_point started_;
  Clock::duration elapsed_{};
};

class SaveFaults : public ::testing::Test {
 protected:
  TempDir drop{Reach::AllUsers};  // another user's node reads its drop files too

  std::string localConfig() {
    drop.write("local.cfg", "GAP\r\nC:\\BBS\\NODE1\r\n\r\n\r\n0\r\n");
    return drop.file("local.cfg");
  }

  // The keys that answer the question with "y", type `lines`, save and end the confirmation.
  // The question takes one key, so no line end follows the "y".
  static std::string postKeys(const Lines& lines) {
    return "y" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nS ";
  }
  // The same after a local log-on as `name` (a line of its own).
  static std::string localPost(const std::string& name, const Lines& lines) { return name + "\n" + postKeys(lines); }

  // The configuration of node `node` (a local call through DOOR.SYS, so the log can be asked
  // for) whose caller is `name`.
  std::string nodeConfig(int node, const std::string& name) {
    const std::string dir = "node" + std::to_string(node);
    std::map<int, std::string> set{{1, "COM0:"}, {10, name}, {19, "60"}, {20, "GR"}};
    std::string doorSys;
    for (int line = 1; line <= 38; ++line) doorSys += (set.count(line) ? set[line] : "0") + kCrLf;
    drop.write(dir + "/DOOR.SYS", doorSys);
    drop.write(dir + ".cfg", "GAP\r\n" + drop.file(dir) + "\r\n\r\n\r\n0\r\n");
    return drop.file(dir + ".cfg");
  }

  int postLocally(const std::string& dir, const std::string& name, const Lines& lines) {
    Headless door({localConfig(), "/L"}, dir, localPost(name, lines));
    return door.wait();
  }
};

// The posts on record: every record of the log, oldest first, by name. Empty when a record
// does not parse (with the reason in `problem`).
std::vector<std::string> loggedPosts(const std::string& log, std::string& problem) {
  const Lines lines = splitCrLf(log);
  std::vector<std::string> names;
  if (lines.size() % 6 != 0) problem = "the log has " + std::to_string(lines.size()) + " lines";
  for (size_t r = 0; problem.empty() && r + 6 <= lines.size(); r += 6) {
    const std::string& head = lines[r + 1];
    const size_t at = head.find(" At ");
    const size_t end = head.rfind(" Wrote this:");
    if (lines[r] != dbl(79) || lines[r + 5] != dbl(79) || at == std::string::npos || end == std::string::npos ||
        at + 13 > end) {
      problem = "record " + std::to_string(r / 6 + 1) + " does not parse: " + escapeBytes(head);
      break;
    }
    const std::string name = head.substr(at + 13, end - at - 13);
    if (Lines(lines.begin() + long(r) + 2, lines.begin() + long(r) + 5) != text(name)) {
      problem = "the lines of " + name + " differ in the log";
      break;
    }
    names.push_back(name);
  }
  return names;
}

// kill -9 at random moments of saves by 2 to 4 nodes at once, all in one directory; after each
// round a call that only looks at the wall (which settles what a killed save left). Then the
// five files agree: both message files and both screens are exactly what the log's posts give
// in the log's order; no post is in the log twice; every post whose door ended with 0 is there;
// a post not there after its round never shows up later. TAVORIN_PROOF_KILLS sets the number
// of kills (the proof suite asks for more than 1000).
TEST_F(SaveFaults, KilledSavesLeaveTheFiveFilesInStep) {
  const char* wanted = std::getenv("TAVORIN_PROOF_KILLS");
  const int kills = wanted ? std::atoi(wanted) : 60;
  TempDir wall;
  // A call that answers no: it shows the wall and settles what it finds.
  auto look = [&] {
    Headless door({nodeConfig(9, "LOOKER"), "LOG"}, wall.path(), "n");
    return door.wait();
  };
  Clock::duration whole{};
  for (int i = 0; i < 3; ++i) {
    Headless door({nodeConfig(1, "Seed " + std::to_string(i)), "LOG"}, wall.path(), postKeys(text("Seed " + std::to_string(i))));
    ASSERT_EQ(door.wait(), 0);
    whole = door.elapsed();
  }
  const Lines clrHeader = [&] { Lines l = splitCrLf(wall.read("TAVORI.CLR")); l.resize(11); return l; }();
  const Lines bbsHeader = [&] { Lines l = splitCrLf(wall.read("TAVORI.BBS")); l.resize(10); return l; }();

  std::mt19937 random(20261225);
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(whole * 12 / 10).count();
  std::set<std::string> lost;  // posts killed before their commit
  std::map<std::string, int> outcomes;
  int killed = 0;  // doors a kill ended, not those that had finished before it came
  int signals = 0;
  for (int round = 0; killed < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int nodes = std::uniform_int_distribution<int>(2, 4)(random);
    std::vector<std::unique_ptr<Headless>> doors;
    std::vector<std::string> names;
    for (int node = 1; node <= nodes; ++node) {
      names.push_back("K" + std::to_string(round) + " N" + std::to_string(node));
      doors.push_back(std::make_unique<Headless>(std::vector<std::string>{nodeConfig(node, names.back()), "LOG"},
                                                 wall.path(), postKeys(text(names.back()))));
    }
    std::vector<long> at;
    for (int node = 0; node < nodes; ++node) at.push_back(std::uniform_int_distribution<long>(0, span * nodes)(random));
    std::vector<int> order;
    for (int node = 0; node < nodes; ++node) order.push_back(node);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return at[size_t(a)] < at[size_t(b)]; });
    const auto start = Clock::now();
    for (int node : order) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(at[size_t(node)]));
      doors[size_t(node)]->kill();
      ++signals;
    }
    std::vector<int> codes;
    for (auto& door : doors) codes.push_back(door->wait());
    killed += int(std::count(codes.begin(), codes.end(), -SIGKILL));
    ASSERT_EQ(look(), 0);

    std::string problem;
    const std::vector<std::string> logged = loggedPosts(wall.read("TAVORIN.LOG"), problem);
    ASSERT_EQ(problem, "");
    const std::set<std::string> onRecord(logged.begin(), logged.end());
    ASSERT_EQ(onRecord.size(), logged.size()) << "a post is in the log twice";
    for (const std::string& name : lost) ASSERT_EQ(onRecord.count(name), 0u) << name << " was lost and showed up later";
    for (int node = 0; node < nodes; ++node) {
      const bool there = onRecord.count(names[size_t(node)]) > 0;
      const int code = codes[size_t(node)];
      if (code != -SIGKILL) {
        ASSERT_EQ(code, 0) << names[size_t(node)] << ": an undisturbed save failed";
      }
      if (code == 0) {
        ASSERT_TRUE(there) << names[size_t(node)] << " ended with 0 and is not on the wall";
      }
      if (!there) lost.insert(names[size_t(node)]);
      ++outcomes[code == 0 ? "finished" : there ? "killed after the commit" : "killed before the commit"];
    }

    std::string dat, asc;
    for (const std::string& name : logged) {
      dat = afterPost(ansiBlock(name, text(name)), dat);
      asc = afterPost(plainBlock(name, text(name)), asc);
    }
    ASSERT_EQ(wall.read("TAVORIN.Dat"), dat) << "the ANSI wall is not what the log gives";
    ASSERT_EQ(wall.read("TAVORIN.ASC"), asc) << "the plain wall is not what the log gives";
    Lines clr = clrHeader, bbs = bbsHeader;
    for (const std::string& line : shown(dat)) clr.push_back(line);
    for (const std::string& line : shown(asc)) bbs.push_back(line);
    ASSERT_EQ(splitCrLf(wall.read("TAVORI.CLR")), clr) << "the ANSI screen is not the wall's";
    ASSERT_EQ(splitCrLf(wall.read("TAVORI.BBS")), bbs) << "the plain screen is not the wall's";
  }
  std::printf("  %d doors killed by %d kill -9 signals, 2 to 4 nodes at once\n", killed, signals);
  for (const auto& [what, count] : outcomes) std::printf("  %-34s %d runs\n", what.c_str(), count);
}

// A 64 KiB tmpfs of its own, unmounted at the end, for the full-disk tests (mounting needs root).
struct SmallDisk {
  TempDir base;
  std::string path = base.file("disk");
  std::string why;
  bool isMounted = false;
  SmallDisk() {
    if (::mkdir(path.c_str(), 0755) != 0 || ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=128k") != 0)
      why = std::strerror(errno);
    else
      isMounted = true;
  }
  ~SmallDisk() {
    if (isMounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return isMounted; }
};

// A disk that fills up during the save: exit code 101 and the old wall untouched; once there is
// room again the next save works.
TEST_F(SaveFaults, FullDiskEndsWith101AndKeepsTheWall) {
  SmallDisk small;
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << small.why;
  const std::string& disk = small.path;

  ASSERT_EQ(postLocally(disk, "Old", text("old")), 0);
  const char* files[] = {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS"};
  std::map<std::string, std::string> before;
  for (const char* f : files) before[f] = readFile(disk + "/" + f);

  // Fill every free block.
  {
    int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  EXPECT_EQ(postLocally(disk, "New", text("new")), 101);
  for (const char* f : files) EXPECT_EQ(readFile(disk + "/" + f), before[f]) << f;

  ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
  ASSERT_EQ(postLocally(disk, "Later", text("later")), 0);
  EXPECT_EQ(readFile(disk + "/TAVORIN.Dat"), afterPost(ansiBlock("Later", text("later")), before["TAVORIN.Dat"]));
  EXPECT_EQ(readFile(disk + "/TAVORIN.ASC"), afterPost(plainBlock("Later", text("later")), before["TAVORIN.ASC"]));
}

// Every file of a directory with its content.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = readFile(entry.path().string());
  return files;
}

// A 128 KiB tmpfs at every fill level from full to empty, 512 bytes apart (or
// TAVORIN_PROOF_FILL_STEP): the save ends with 101 and every file is as it
// was, or it fits and the wall and the log are the new ones; never anything between.
// Each save starts without backups (a backup the full disk cuts short does not stop the save).
TEST_F(SaveFaults, FullDiskAtEveryFillLevelEndsWith101OrSavesWhole) {
  const char* wanted = std::getenv("TAVORIN_PROOF_FILL_STEP");
  const long step = wanted ? std::atol(wanted) : 512;
  SmallDisk small;
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << small.why;
  const std::string& disk = small.path;

  const std::string backups = disk + "/.tavorin-backup";
  auto post = [&](const std::string& name) {
    std::filesystem::remove_all(backups);
    Headless door({nodeConfig(1, name), "LOG"}, disk, postKeys(text(name)));
    return door.wait();
  };
  for (const char* name : {"Old 1", "Old 2", "Old 3"}) ASSERT_EQ(post(name), 0);
  std::filesystem::remove_all(backups);
  const std::map<std::string, std::string> old = filesIn(disk);
  const std::string filler = disk + "/filler";
  // Writes the filler up to `size` bytes or until the disk is full; gives its size.
  auto fill = [&](long size) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    long done = 0;
    const std::string chunk(4096, 'x');
    while (done < size) {
      const ssize_t n = ::write(fd, chunk.data(), size_t(std::min<long>(long(chunk.size()), size - done)));
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
    return done;
  };
  const long full = fill(1L << 20);
  ASSERT_LT(full, 131072);

  std::string oldProblem;
  const std::vector<std::string> oldPosts = loggedPosts(old.at("TAVORIN.LOG"), oldProblem);
  int refused = 0, saved = 0;
  for (long size = full; size >= 0; size -= step) {
    SCOPED_TRACE("filler of " + std::to_string(size) + " bytes");
    ::unlink(filler.c_str());
    for (const auto& [name, bytes] : old) writeFile(disk + "/" + name, bytes);
    ASSERT_EQ(fill(size), size);
    const int code = post("New");
    std::map<std::string, std::string> now = filesIn(disk);
    now.erase("filler");
    now.erase(".tavorin-backup");
    now.erase("TAVORIN.ERR");  // the door's lines, where this machine has no system log
    if (code == 101) {
      ++refused;
      ASSERT_EQ(now, old) << "a save that ended with 101 changed the files";
      continue;
    }
    ASSERT_EQ(code, 0);
    ++saved;
    ASSERT_EQ(now.at("TAVORIN.Dat"), afterPost(ansiBlock("New", text("New")), old.at("TAVORIN.Dat")));
    ASSERT_EQ(now.at("TAVORIN.ASC"), afterPost(plainBlock("New", text("New")), old.at("TAVORIN.ASC")));
    ASSERT_TRUE(now.at("TAVORI.CLR").ends_with(joinCrLf(shown(now.at("TAVORIN.Dat")))));
    ASSERT_TRUE(now.at("TAVORI.BBS").ends_with(joinCrLf(shown(now.at("TAVORIN.ASC")))));
    ASSERT_TRUE(now.at("TAVORIN.LOG").starts_with(old.at("TAVORIN.LOG")));
    std::string problem;
    std::vector<std::string> posts = loggedPosts(now.at("TAVORIN.LOG"), problem);
    ASSERT_EQ(problem, "");
    std::vector<std::string> expected = oldPosts;
    expected.push_back("New");
    ASSERT_EQ(posts, expected);
    ASSERT_EQ(now.size(), old.size()) << "something left behind";
  }
  std::printf("  %ld fill levels %ld bytes apart: %d ended with 101 and every file as it was, %d saved whole\n",
              full / step + 1, step, refused, saved);
  EXPECT_GT(refused, 0);
  EXPECT_GT(saved, 0);
}

// Temporaries another user's node left in a shared (sticky) directory can be neither reused nor
// deleted: the save passes them by, and they stay as they were.
TEST_F(SaveFaults, TemporariesOfAnotherUserArePassedBy) {
  if (!anotherUserMissing().empty()) GTEST_SKIP() << anotherUserMissing();
  constexpr uid_t kNode = kAnotherUser;
  TempDir base(Reach::AllUsers);
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(drop.path().c_str(), 0755), 0);
  const std::string wall = base.file("wall");
  ASSERT_EQ(::mkdir(wall.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(wall.c_str(), 01777), 0);
  const std::string config = nodeConfig(1, "Node User");
  ASSERT_EQ(::chmod(drop.file("node1").c_str(), 0755), 0);
  {
    Headless door({config, "LOG"}, wall, postKeys(text("old")), kNode);
    ASSERT_EQ(door.wait(), 0);
  }
  const std::string oldDat = readFile(wall + "/TAVORIN.Dat");
  for (const char* temp : {"TAVORIN.Tmp", "ASCII.Tmp", "TAVORCLR.Tmp", "TAVORBBS.Tmp", "TAVORJNL.Tmp"})
    writeFile(wall + "/" + temp, "another user's");  // root's, 0644
  {
    Headless door({config, "LOG"}, wall, postKeys(text("new")), kNode);
    ASSERT_EQ(door.wait(), 0);
  }
  EXPECT_EQ(readFile(wall + "/TAVORIN.Dat"), afterPost(ansiBlock("Node User", text("new")), oldDat));
  for (const char* temp : {"TAVORIN.Tmp", "ASCII.Tmp", "TAVORCLR.Tmp", "TAVORBBS.Tmp", "TAVORJNL.Tmp"})
    EXPECT_EQ(readFile(wall + "/" + temp), "another user's") << temp;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(wall)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".tavorin-backup", "ASCII.Tmp", "TAVORBBS.Tmp", "TAVORCLR.Tmp", "TAVORI.BBS", "TAVORI.CLR",
                                          "TAVORIN.ASC", "TAVORIN.Dat", "TAVORIN.LOG", "TAVORIN.Lck", "TAVORIN.Tmp",
                                          "TAVORJNL.Tmp"}));
}

// Sixteen nodes of one BBS post at the same moment: every post reaches the log, and the wall is
// what the posts give in the order the log recorded them.
TEST_F(SaveFaults, SixteenNodesPostingAtOnceAllLand) {
  TempDir wall;
  constexpr int kNodes = 16;
  std::vector<std::unique_ptr<Headless>> doors;
  std::vector<std::string> configs;
  for (int node = 1; node <= kNodes; ++node) {
    const std::string dir = "node" + std::to_string(node);
    std::map<int, std::string> set{{1, "COM0:"}, {10, "NODE " + std::to_string(node)}, {19, "60"}, {20, "GR"}};
    std::string doorSys;
    for (int line = 1; line <= 38; ++line) doorSys += (set.count(line) ? set[line] : "0") + kCrLf;
    drop.write(dir + "/DOOR.SYS", doorSys);
    drop.write(dir + ".cfg", "GAP\r\n" + drop.file(dir) + "\r\n\r\n\r\n0\r\n");
    configs.push_back(drop.file(dir + ".cfg"));
  }
  // All sixteen wait at the question before any of them gets its keys.
  for (int node = 1; node <= kNodes; ++node)
    doors.push_back(std::make_unique<Headless>(std::vector<std::string>{configs[node - 1], "LOG"}, wall.path()));
  std::this_thread::sleep_for(100ms);
  for (int node = 1; node <= kNodes; ++node) doors[size_t(node) - 1]->send(postKeys(text("node " + std::to_string(node))));
  for (auto& door : doors) EXPECT_EQ(door->wait(), 0);

  // Each record: a rule, " On ... At ... NAME Wrote this:", the three lines, a rule.
  const Lines log = splitCrLf(wall.read("TAVORIN.LOG"));
  ASSERT_EQ(log.size(), size_t(kNodes) * 6);
  std::vector<int> order;
  for (size_t r = 0; r < log.size(); r += 6) {
    EXPECT_EQ(log[r], dbl(79));
    EXPECT_EQ(log[r + 5], dbl(79));
    const size_t at = log[r + 1].find(" NODE ");
    ASSERT_NE(at, std::string::npos) << log[r + 1];
    const int node = std::atoi(log[r + 1].c_str() + at + 6);
    EXPECT_EQ(log[r + 1].substr(at), " NODE " + std::to_string(node) + " Wrote this:");
    EXPECT_EQ(Lines(log.begin() + long(r) + 2, log.begin() + long(r) + 5), text("node " + std::to_string(node)));
    order.push_back(node);
  }
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), size_t(kNodes));

  std::string dat, asc;
  for (int node : order) {
    const std::string name = "NODE " + std::to_string(node);
    dat = afterPost(ansiBlock(name, text("node " + std::to_string(node))), dat);
    asc = afterPost(plainBlock(name, text("node " + std::to_string(node))), asc);
  }
  EXPECT_EQ(wall.read("TAVORIN.Dat"), dat);
  EXPECT_EQ(wall.read("TAVORIN.ASC"), asc);
  const Lines clr = splitCrLf(wall.read("TAVORI.CLR"));
  ASSERT_EQ(clr.size(), 22u);
  EXPECT_EQ(Lines(clr.begin() + 11, clr.end()), shown(dat));
}

using namespace line;

// Another process holds the wall's lock (a read lock is enough to stop a save) until it is
// destroyed; it runs as `uid` when that is not -1.
class LockHolder {
 public:
  LockHolder(const std::string& lockFile, short type, uid_t uid = uid_t(-1)) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Another user in a group of its own.
      if (uid != uid_t(-1) &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
        ::_exit(2);
      const int fd = ::open(lockFile.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock lock = {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      const char answer = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(3);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 'n';
    if (::read(ready[0], &answer, 1) != 1) answer = 'n';
    ::close(ready[0]);
    holds_ = answer == 'y';
  }
  ~LockHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool holds() const { return holds_; }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// The caller connects to the door on `port`, answers the question with "y", types three lines
// and saves.
void postAndSave(TcpCaller& caller, int port) {
  ASSERT_TRUE(caller.connect(port));
  ASSERT_TRUE(caller.waitFor(kCaller + kQuestion)) << caller.dump();
  ASSERT_TRUE(caller.send("y"));
  ASSERT_TRUE(caller.waitForRaw(kEntry)) << caller.dump();
  ASSERT_TRUE(caller.send("one\rtwo\rthree\r"));
  ASSERT_TRUE(caller.waitFor(kSaveQuestion)) << caller.dump();
  ASSERT_TRUE(caller.send("S"));
}

// A save that finds the lock held by another node for good (stopped in the middle of its save,
// or only holding a read lock): after 30 seconds both sides read that the wall is busy, and the
// door ends with 33 (lock violation), the wall as it was.
TEST(SaveLock, HeldForGoodTheCallerIsToldAfter30SecondsAndTheDoorEndsWith33) {
  Node node;
  node.seedWall();
  node.wall.write("TAVORIN.Lck", "");
  LockHolder holder(node.wall.file("TAVORIN.Lck"), F_RDLCK);
  ASSERT_TRUE(holder.holds());
  const auto before = node.snapshot();

  const int port = freePort();
  PtyProcess door(node.options("listen:" + std::to_string(port) + ",telnet"));
  TcpCaller caller;
  ASSERT_NO_FATAL_FAILURE(postAndSave(caller, port));
  const auto saved = Clock::now();
  const std::string busy = "Sorry, the wall is busy! Your message could not be saved.";
  ASSERT_TRUE(caller.waitFor(busy, 45s)) << caller.dump();
  const auto told = std::chrono::duration_cast<Millis>(Clock::now() - saved).count();
  EXPECT_GE(told, 29000) << "told after " << told << " ms";
  EXPECT_TRUE(door.waitFor(busy, 5s)) << door.dump();
  ASSERT_TRUE(caller.send(" "));  // read
  EXPECT_EQ(door.waitExit(5s), 33) << door.dump();
  EXPECT_EQ(node.snapshot(), before);
}

// A hang-up, SIGTERM, SIGINT or SIGHUP while the door waits for the lock ends it within a
// second, with exit code 0 and nothing saved.
TEST(SaveLock, HangUpAndEndSignalsEndTheWaitAtOnce) {
  struct Case {
    const char* what;
    int signal;  // 0: the caller hangs up
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}, Case{"hang-up", 0}}) {
    SCOPED_TRACE(c.what);
    Node node;
    node.seedWall();
    node.wall.write("TAVORIN.Lck", "");
    LockHolder holder(node.wall.file("TAVORIN.Lck"), F_WRLCK);
    ASSERT_TRUE(holder.holds());
    const auto before = node.snapshot();
    const std::string keys = "yone\ntwo\nthree\nS";
    std::unique_ptr<Headless> local;
    std::unique_ptr<PtyProcess> remote;
    std::unique_ptr<TcpCaller> caller;
    if (c.signal != 0) {
      // A local call, headless: SIGHUP there is the sysop's session going.
      node.drop.write("local.cfg", "GAP\r\n" + node.drop.file("node") + "\r\n\r\n\r\n0\r\n");
      local = std::make_unique<Headless>(std::vector<std::string>{node.drop.file("local.cfg"), "/L"}, node.wall.path(),
                                         "Lock Waiter\n" + keys);
    } else {
      const int port = freePort();
      remote = std::make_unique<PtyProcess>(node.options("listen:" + std::to_string(port) + ",telnet"));
      caller = std::make_unique<TcpCaller>();
      ASSERT_TRUE(caller->connect(port));
      ASSERT_TRUE(caller->waitFor(kCaller + kQuestion)) << caller->dump();
      ASSERT_TRUE(caller->send("y"));
      ASSERT_TRUE(caller->waitForRaw(kEntry)) << caller->dump();
      ASSERT_TRUE(caller->send("one\rtwo\rthree\rS"));
    }
    // Well inside the wait: the save question was answered long ago.
    std::this_thread::sleep_for(1500ms);
    if (local) {
      ASSERT_TRUE(local->running()) << "the door ended before the lock was let go";
    }
    if (remote) {
      ASSERT_TRUE(remote->running()) << remote->dump();
    }
    const auto sent = Clock::now();
    std::optional<int> code;
    if (local) {
      local->signal(c.signal);
      code = local->wait();
    } else {
      caller->hangUp();
      code = remote->waitExit();
    }
    const auto took = std::chrono::duration_cast<Millis>(Clock::now() - sent).count();
    EXPECT_EQ(code, 0);
    EXPECT_LT(took, 1000) << "ended " << took << " ms after";
    EXPECT_EQ(node.snapshot(), before);
  }
}

// A wall the door cannot save to (its lock file a directory): the caller reads that the wall
// could not be saved, and the door waits for them to read it; a key, a hang-up or SIGTERM then
// ends it within a second, always with the file error's exit code (access denied).
TEST(SaveFailed, TheCallerReadsTheNoticeAndTheDoorEndsWithTheError) {
  struct Case {
    const char* what;
    int signal;  // 0: the caller ends it
    bool hangUp;
  };
  for (const Case& c : {Case{"a key", 0, false}, Case{"hang-up", 0, true}, Case{"SIGTERM", SIGTERM, false}}) {
    SCOPED_TRACE(c.what);
    Node node;
    node.seedWall();
    std::filesystem::create_directory(node.wall.file("TAVORIN.Lck"));
    const auto before = node.snapshot();
    const int port = freePort();
    PtyProcess door(node.options("listen:" + std::to_string(port) + ",telnet"));
    TcpCaller caller;
    ASSERT_NO_FATAL_FAILURE(postAndSave(caller, port));
    const std::string notice = "The wall could not be saved. Please tell the sysop.";
    ASSERT_TRUE(caller.waitFor(notice)) << caller.dump();
    EXPECT_TRUE(door.waitFor(notice)) << door.dump();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(door.running()) << "the door did not wait for the caller to read it";
    const auto sent = Clock::now();
    if (c.signal != 0) {
      door.signal(c.signal);
    } else if (c.hangUp) {
      caller.hangUp();
    } else {
      ASSERT_TRUE(caller.send(" "));
    }
    EXPECT_EQ(door.waitExit(5s), 5) << door.dump();
    const auto took = std::chrono::duration_cast<Millis>(Clock::now() - sent).count();
    EXPECT_LT(took, 1000) << "ended " << took << " ms after";
    EXPECT_EQ(node.snapshot(), before);
  }
}

// The lock file the door creates is no one else's: a user outside the owner's group can open
// it neither to lock nor to read, so no stranger can stop the saves.
TEST(SaveLock, LockFileIsNotLockableByAnotherUser) {
  if (!anotherUserMissing().empty()) GTEST_SKIP() << anotherUserMissing();
  Node node(Reach::AllUsers);
  ASSERT_EQ(::chmod(node.wall.path().c_str(), 0755), 0);
  node.drop.write("local.cfg", "GAP\r\n" + node.drop.file("node") + "\r\n\r\n\r\n0\r\n");
  Headless door({node.drop.file("local.cfg"), "/L"}, node.wall.path(), "Owner\nyone\ntwo\nthree\nS ");
  ASSERT_EQ(door.wait(), 0);
  // The other user can reach the directory: a file open to all could be locked.
  node.wall.write("probe", "");
  ASSERT_EQ(::chmod(node.wall.file("probe").c_str(), 0666), 0);
  ASSERT_TRUE(LockHolder(node.wall.file("probe"), F_RDLCK, kAnotherUser).holds());
  struct stat st {};
  ASSERT_EQ(::stat(node.wall.file("TAVORIN.Lck").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  LockHolder stranger(node.wall.file("TAVORIN.Lck"), F_RDLCK, kAnotherUser);
  EXPECT_FALSE(stranger.holds()) << "another user took a read lock on the wall's lock file";
}

}  // namespace
}  // namespace e2e
