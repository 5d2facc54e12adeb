// Figures for the real binary, each beside a baseline measured in the same run:
//  - CPU used while the door waits at the question for 10 seconds (sysop console on a pty, and
//    headless), beside `sleep`;
//  - the time of one save with everything flushed, and of one with the post log on (five files)
//    on a wall of 50 posts, beside writing the same bytes with the same
//    flushes from this program;
//  - the time from start to the question on the sysop's screen, beside a program that prints
//    one line on a pty;
//  - peak memory of a headless call, beside /bin/true.
// Nothing is asserted; the table is for the reader.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A configuration and a DOOR.SYS for a local call (COM0:), so the door goes straight to the
// question without a log-on.
struct LocalCallFiles {
  TempDir dir;
  std::string config;
  LocalCallFiles() {
    std::string doorSys;
    for (int line = 1; line <= 38; ++line)
      doorSys += std::string(line == 1 ? "COM0:" : line == 10 ? "BENCH USER" : line == 19 ? "60" : line == 20 ? "GR" : "0") + "\r\n";
    dir.write("node/DOOR.SYS", doorSys);
    dir.write("door.cfg", "GAP\r\n" + dir.file("node") + "\r\n\r\n\r\n0\r\n");
    config = dir.file("door.cfg");
  }
};

// A child with standard input on a pipe and output discarded, the door's console headless.
struct Child {
  pid_t pid = -1;
  int in = -1;
  Clock::time_point started;

  Child(std::vector<std::string> argv, const std::string& cwd, bool headless) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    started = Clock::now();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      if (headless) ::setenv("TAVORIN_CONSOLE", "none", 1);
      ::execvp(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(p[0]);
    in = p[1];
  }
  void send(const std::string& keys) {
    if (::write(in, keys.data(), keys.size()) != ssize_t(keys.size())) throw std::runtime_error("write");
    ::close(in);
    in = -1;
  }
  // Waits for the end; the time since the start and the child's resource use.
  std::pair<double, rusage> wait() {
    if (in >= 0) ::close(in);
    in = -1;
    int status = 0;
    rusage use{};
    while (::wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
    return {ms(Clock::now() - started), use};
  }
};

// CPU time (all threads, nanoseconds, from the scheduler) and context switches of a process.
struct CpuSample {
  double cpuMs = 0;
  long switches = 0;
};

CpuSample sample(pid_t pid) {
  CpuSample s;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return s;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(base + "/" + e->d_name + "/schedstat");
    double ns = 0;
    stat >> ns;
    s.cpuMs += ns / 1e6;
    std::ifstream status(base + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        s.switches += std::stol(line.substr(line.find(':') + 1));
  }
  ::closedir(dir);
  return s;
}

struct Row {
  std::string what, door, baseline, baselineIs;
};

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The same bytes as the door's save, each file written under a temporary name, fsynced, closed,
// renamed over the old one and the directory fsynced.
double writeLikeASave(const std::string& dir, const std::map<std::string, std::string>& files) {
  const auto t0 = Clock::now();
  for (const auto& [name, bytes] : files) {
    const std::string tmp = dir + "/" + name + ".new", final = dir + "/" + name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0 || ::close(fd) != 0)
      throw std::runtime_error("baseline write");
    if (::rename(tmp.c_str(), final.c_str()) != 0) throw std::runtime_error("baseline rename");
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
  }
  return ms(Clock::now() - t0);
}

// The same bytes with the steps of the door's one commit: each file written under a temporary
// name and fsynced, a journal of the renames written, fsynced and renamed into place with the
// directory fsynced, the renames, the directory fsynced once more, the journal deleted.
double writeLikeACommit(const std::string& dir, const std::map<std::string, std::string>& files) {
  const auto t0 = Clock::now();
  auto writeSynced = [](const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0 || ::close(fd) != 0)
      throw std::runtime_error("baseline write");
  };
  auto syncDir = [&] {
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
  };
  std::string journal = "JOURNAL\r\n";
  for (const auto& [name, bytes] : files) {
    writeSynced(dir + "/" + name + ".new", bytes);
    journal += "R\r\n" + name + ".new\r\n" + name + "\r\n";
  }
  writeSynced(dir + "/journal.new", journal);
  if (::rename((dir + "/journal.new").c_str(), (dir + "/journal").c_str()) != 0) throw std::runtime_error("baseline rename");
  syncDir();
  for (const auto& [name, bytes] : files)
    if (::rename((dir + "/" + name + ".new").c_str(), (dir + "/" + name).c_str()) != 0) throw std::runtime_error("baseline rename");
  syncDir();
  ::unlink((dir + "/journal").c_str());
  return ms(Clock::now() - t0);
}

}  // namespace

int main() {
  const std::string door = tavorinBinary();
  LocalCallFiles call;
  std::vector<Row> rows;

  // --- Idle at the question: tty console and headless side by side, beside sleep.
  {
    std::fprintf(stderr, "idle CPU: 10 s at the question...\n");
    TempDir wallTty, wallHeadless;
    PtyProcess tty({.argv = {door, call.config}, .cwd = wallTty.path()});
    Child headless({door, call.config}, wallHeadless.path(), true);  // its standard input stays open, silent
    Child sleeper({"sleep", "12"}, "", false);
    if (!tty.waitFor("do you want to post", 5s)) std::fprintf(stderr, "%s\n", tty.dump().c_str());
    std::this_thread::sleep_for(500ms);  // the headless door reaches its question too
    const CpuSample a[3] = {sample(tty.pid()), sample(headless.pid), sample(sleeper.pid)};
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const CpuSample b[3] = {sample(tty.pid()), sample(headless.pid), sample(sleeper.pid)};
    const double window = ms(Clock::now() - t0);
    auto pct = [&](int i) { return fmt("%.4f %% of a core", 100.0 * (b[i].cpuMs - a[i].cpuMs) / window); };
    auto wakeups = [&](int i) { return fmt(", %.1f wakeups/s", (b[i].switches - a[i].switches) * 1000.0 / window); };
    rows.push_back({"idle CPU at the question, 10 s (sysop tty)", pct(0) + wakeups(0), pct(2) + wakeups(2), "sleep"});
    rows.push_back({"idle CPU at the question, 10 s (headless)", pct(1) + wakeups(1), pct(2) + wakeups(2), "sleep"});
    ::kill(headless.pid, SIGKILL);
    headless.wait();
    ::kill(sleeper.pid, SIGKILL);
    sleeper.wait();
  }

  // --- One save: a headless call that saves, less the same call that aborts; beside the bytes
  // of the four files written with the same flushes by this program.
  {
    std::fprintf(stderr, "save: 25 calls that save, 25 that abort...\n");
    TempDir wall;
    auto run = [&](const std::string& answer) {
      Child c({door, call.config}, wall.path(), true);
      c.send("ytext of the first line\nsecond line\nthird line\n" + answer);
      return c.wait();
    };
    // A save is ended by the key after it, which ends the word that the post is on the wall.
    for (int i = 0; i < 3; ++i) run("S ");  // three blocks: every later save has its full size
    std::vector<double> saves, aborts, baseline;
    long peakKiB = 0;
    for (int i = 0; i < 25; ++i) {
      auto [saveMs, use] = run("S ");
      saves.push_back(saveMs);
      peakKiB = std::max(peakKiB, use.ru_maxrss);
      aborts.push_back(run("A").first);
    }
    std::map<std::string, std::string> files;
    for (const char* f : {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS"}) files[f] = wall.read(f);
    TempDir copy;
    std::vector<double> committed;
    for (int i = 0; i < 25; ++i) {
      baseline.push_back(writeLikeASave(copy.path(), files));
      committed.push_back(writeLikeACommit(copy.path(), files));
    }
    rows.push_back({"one save, flushed (median of 25)",
                    fmt("%.2f ms", median(saves) - median(aborts)) + fmt(" (call %.2f", median(saves)) +
                        fmt(" - abort %.2f)", median(aborts)),
                    fmt("%.2f ms", median(baseline)), "same bytes: 4 x write, fsync, rename, fsync dir"});
    rows.push_back({"one save, flushed, beside the same commit (median of 25)", fmt("%.2f ms", median(saves) - median(aborts)),
                    fmt("%.2f ms", median(committed)),
                    "same bytes, the commit's steps: 4 x write, fsync; journal, fsync, rename, fsync dir; 4 renames, fsync dir"});

    Child t({"/bin/true"}, "", false);
    rows.push_back({"peak memory, headless call with a save", fmt("%.0f KiB", double(peakKiB)),
                    fmt("%.0f KiB", double(t.wait().second.ru_maxrss)), "/bin/true"});
  }

  // --- One save with the post log on (five files) on a wall of 50 posts, beside the same
  // commit of the same five files by this program.
  {
    std::fprintf(stderr, "save with the log: 50 posts, then 15 calls that save, 15 that abort...\n");
    TempDir wall;
    auto run = [&](const std::string& answer) {
      Child c({door, call.config, "LOG"}, wall.path(), true);
      c.send("ytext of the first line\nsecond line\nthird line\n" + answer);
      return c.wait();
    };
    // A save is ended by the key after it, which ends the word that the post is on the wall.
    for (int i = 0; i < 50; ++i) run("S ");
    std::vector<double> saves, aborts, committed;
    for (int i = 0; i < 15; ++i) {
      saves.push_back(run("S ").first);
      aborts.push_back(run("A").first);
    }
    std::map<std::string, std::string> files;
    for (const char* f : {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS", "TAVORIN.LOG"}) files[f] = wall.read(f);
    TempDir copy;
    for (int i = 0; i < 15; ++i) committed.push_back(writeLikeACommit(copy.path(), files));
    rows.push_back({"one save with the log (5 files, 50-post wall, median of 15)",
                    fmt("%.2f ms", median(saves) - median(aborts)) + fmt(" (call %.2f", median(saves)) +
                        fmt(" - abort %.2f)", median(aborts)),
                    fmt("%.2f ms", median(committed)),
                    fmt("same bytes, the commit's steps on 5 files; the log is %.0f KiB", double(files["TAVORIN.LOG"].size()) / 1024)});
  }

  // --- Start to the question on the sysop's screen, beside one printed line on a pty.
  {
    std::fprintf(stderr, "start-up: 20 starts each...\n");
    TempDir wall;
    std::vector<double> doorMs, lineMs;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = Clock::now();
      PtyProcess d({.argv = {door, call.config}, .cwd = wall.path()});
      if (d.waitFor("BENCH USER do you want to post", 5s)) doorMs.push_back(ms(Clock::now() - t0));
      const auto t1 = Clock::now();
      PtyProcess p({.argv = {"/bin/echo", "BENCH USER do you want to post"}});
      if (p.waitFor("BENCH USER do you want to post", 5s)) lineMs.push_back(ms(Clock::now() - t1));
    }
    rows.push_back({"start to the question on the screen (median of 20)", fmt("%.2f ms", median(doorMs)),
                    fmt("%.2f ms", median(lineMs)), "/bin/echo of one line on a pty"});
  }

  size_t w0 = 0, w1 = 0, w2 = 0;
  for (const Row& r : rows) {
    w0 = std::max(w0, r.what.size());
    w1 = std::max(w1, r.door.size());
    w2 = std::max(w2, r.baseline.size());
  }
  std::printf("%-*s  %-*s  %-*s  %s\n", int(w0), "measurement", int(w1), "tavorin", int(w2), "baseline", "baseline is");
  for (const Row& r : rows)
    std::printf("%-*s  %-*s  %-*s  %s\n", int(w0), r.what.c_str(), int(w1), r.door.c_str(), int(w2), r.baseline.c_str(),
                r.baselineIs.c_str());
  return 0;
}
