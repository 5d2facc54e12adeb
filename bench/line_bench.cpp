// Figures for the caller's line of the real binary, each beside a baseline measured in the
// same run (the sysop's console is off: TAVORIN_CONSOLE=none, a remote call on COM1):
//  - key-to-echo round trip during message entry over a loopback socket (a `listen:` wire
//    without telnet), median and p99 of 200 keys, beside a bare echo server of this program;
//  - CPU and wake-ups while the door waits at the question for 10 s, beside `sleep 10`;
//  - bytes per write system call while a 200 KB wall is shown (counted with strace; its
//    seccomp filter keeps the untraced calls at full speed), beside
//    `cat` sending the same file into a socket; and the display's throughput;
//  - start-up to the question on the caller's line (a `tcp:` wire to our listener), beside a
//    trivial program's exec to its first byte.
// Nothing is asserted; the table is for the reader. Run: line_bench [seconds idle, default 10]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "line_helpers.h"

namespace {

using namespace e2e;
using namespace bench;

// A child with stdin/stdout/stderr on /dev/null (or stdout on `outFd`), in `cwd`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            int outFd = -1) {
  ExecArgs exec(argv, env);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(null, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  return pid;
}

int waitChild(pid_t pid, rusage* usage = nullptr) {
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  if (usage) *usage = ru;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connectRetry(int port, Millis timeout = 5000ms) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// Reads into `got` until it holds `needle` (after `from`); false at the timeout or the end.
bool readUntil(int fd, std::string& got, std::string_view needle, Millis timeout = 5000ms, size_t from = 0) {
  const auto deadline = Clock::now() + timeout;
  while (got.find(needle, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, size_t(n));
  }
  return true;
}

// Reads whatever arrives until the line has been quiet for `quiet`.
void drain(int fd, Millis quiet) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(quiet.count())) <= 0) return;
    if (recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

const std::string kQuestionText = "do you want to post a message to all callers?";

// ---------------------------------------------------------------- key to echo

// Alternates a letter and a backspace so the line never fills; times each key to the first
// byte of its echo, then lets the rest of the reply (the cursor placing) arrive.
std::vector<double> echoTimes(int fd, int keys) {
  std::vector<double> out;
  for (int i = 0; i < keys; ++i) {
    const char key = i % 2 == 0 ? 'a' : '\b';
    std::string got;
    const auto t0 = Clock::now();
    if (send(fd, &key, 1, MSG_NOSIGNAL) != 1) break;
    if (!readUntil(fd, got, std::string_view(&key, 1), 2000ms)) break;
    out.push_back(us(Clock::now() - t0));
    drain(fd, 2ms);
  }
  return out;
}

Row echoRow() {
  // The baseline: a process that writes back what it reads.
  int echoPort = 0;
  int listener = listenOn(echoPort);
  pid_t echoPid = fork();
  if (echoPid == 0) {
    int c = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[4096];
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0) {
      if (write(c, buf, size_t(n)) != n) break;
    }
    _exit(0);
  }
  close(listener);
  int fd = connectRetry(echoPort);
  const std::vector<double> bare = echoTimes(fd, 200);
  close(fd);
  waitChild(echoPid);

  line::Node node;
  const int port = freePort();
  pid_t door = spawn({tavorinBinary(), node.config},
                     {"TAVORIN_COM1=listen:" + std::to_string(port), "TAVORIN_CONSOLE=none"}, node.wall.path());
  fd = connectRetry(port);
  std::string got;
  std::vector<double> times;
  if (fd >= 0 && readUntil(fd, got, kQuestionText)) {
    send(fd, "y", 1, MSG_NOSIGNAL);
    if (readUntil(fd, got, "\x1b[5;2H")) {
      drain(fd, 20ms);
      times = echoTimes(fd, 200);
    }
  }
  if (fd >= 0) close(fd);  // the door ends on the lost carrier
  waitChild(door);
  return {"key to echo, message entry, loopback (median / p99)",
          fmt("%.0f / %.0f us", percentile(times, 0.5), percentile(times, 0.99)),
          fmt("%.0f / %.0f us", percentile(bare, 0.5), percentile(bare, 0.99)),
          "bare echo server; " + std::to_string(times.size()) + " keys"};
}

// ---------------------------------------------------------------- idle

struct ProcSample {
  double cpuMs = 0;
  long wakeups = 0;
};

ProcSample sample(pid_t pid) {
  ProcSample s;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (sched >> ns) s.cpuMs = ns / 1e6;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kSwitches = "voluntary_ctxt_switches:";
    if (line.starts_with(kSwitches)) s.wakeups = std::atol(line.c_str() + kSwitches.size());
  }
  return s;
}

std::vector<Row> idleRows(int seconds) {
  line::Node node;
  const int port = freePort();
  pid_t door = spawn({tavorinBinary(), node.config},
                     {"TAVORIN_COM1=listen:" + std::to_string(port), "TAVORIN_CONSOLE=none"}, node.wall.path());
  int fd = connectRetry(port);
  std::string got;
  ProcSample a, b;
  if (fd >= 0 && readUntil(fd, got, kQuestionText)) {
    std::this_thread::sleep_for(200ms);
    a = sample(door);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    b = sample(door);
    send(fd, "n", 1, MSG_NOSIGNAL);
  }
  if (fd >= 0) {
    drain(fd, 200ms);
    close(fd);
  }
  waitChild(door);

  rusage ru{};
  pid_t sleeper = spawn({"sleep", std::to_string(seconds)}, {}, "");
  waitChild(sleeper, &ru);
  const double sleepMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  const double window = seconds * 1000.0;
  return {{"CPU idle at the question, " + std::to_string(seconds) + " s", fmt("%.3f %% of a core (%.1f ms)", 100 * (b.cpuMs - a.cpuMs) / window, b.cpuMs - a.cpuMs),
           fmt("%.3f %% (%.1f ms)", 100 * sleepMs / window, sleepMs), "sleep " + std::to_string(seconds)},
          {"wake-ups idle at the question", fmt("%.1f per second", double(b.wakeups - a.wakeups) / seconds), "1 in all",
           "sleep: one wake-up at its end"}};
}

// ---------------------------------------------------------------- bulk output

struct WriteCount {
  long calls = 0;
  long bytes = 0;
};

// Writes to descriptors from `lowestFd` on, from `strace -f -o` output lines such as
// `123 sendto(5, ..., 4096, MSG_DONTWAIT|MSG_NOSIGNAL, NULL, 0) = 4096`; the busiest one wins.
WriteCount socketWrites(const std::string& path, int lowestFd = 3) {
  std::map<int, WriteCount> perFd;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t call = line.find_first_of("abcdefghijklmnopqrstuvwxyz");
    if (call == std::string::npos) continue;
    const std::string rest = line.substr(call);
    if (rest.rfind("write(", 0) != 0 && rest.rfind("sendto(", 0) != 0 && rest.rfind("writev(", 0) != 0 &&
        rest.rfind("sendmsg(", 0) != 0)
      continue;
    const int fd = std::atoi(rest.c_str() + rest.find('(') + 1);
    const size_t eq = rest.rfind("= ");
    if (eq == std::string::npos) continue;
    const long n = std::atol(rest.c_str() + eq + 2);
    if (fd < lowestFd || n <= 0) continue;
    perFd[fd].calls++;
    perFd[fd].bytes += n;
  }
  WriteCount best;
  for (auto& [fd, c] : perFd) {
    if (c.bytes > best.bytes) best = c;
  }
  return best;
}

std::vector<Row> bulkRows() {
  const std::string wall = ansiScreen(200 * 1024);
  std::vector<Row> rows;

  // Throughput without strace: from the first byte to the question after the wall.
  double showMs = 0;
  {
    line::Node node;
    node.wall.write("TAVORI.CLR", wall);
    const int port = freePort();
    pid_t door = spawn({tavorinBinary(), node.config},
                       {"TAVORIN_COM1=listen:" + std::to_string(port), "TAVORIN_CONSOLE=none"}, node.wall.path());
    int fd = connectRetry(port);
    std::string got;
    if (fd >= 0 && readUntil(fd, got, "\x1b[2J")) {
      const auto t0 = Clock::now();
      if (readUntil(fd, got, kQuestionText, 20000ms)) showMs = ms(Clock::now() - t0);
      send(fd, "n", 1, MSG_NOSIGNAL);
      drain(fd, 200ms);
    }
    if (fd >= 0) close(fd);
    waitChild(door);
  }
  double catMs = 0;
  WriteCount cat;
  {
    TempDir dir;
    dir.write("wall", wall);
    int port = 0;
    int listener = listenOn(port);
    int sender = connectRetry(port);
    int receiver = accept(listener, nullptr, nullptr);
    const auto t0 = Clock::now();
    pid_t child = spawn({"strace", "-f", "--seccomp-bpf", "-e", "trace=write", "-s", "0", "-o", dir.file("strace"), "cat", dir.file("wall")},
                        {}, "", sender);
    close(sender);
    std::string got;
    readUntil(receiver, got, "\x01", 20000ms);  // never there: reads to the end
    catMs = ms(Clock::now() - t0);
    waitChild(child);
    close(receiver);
    close(listener);
    cat = socketWrites(dir.file("strace"), 1);
  }
  rows.push_back({"200 KB wall shown, first byte to the question", fmt("%.1f ms (%.1f MB/s)", showMs, wall.size() / 1e3 / showMs),
                  fmt("%.1f ms", catMs), "cat into a socket, under strace"});

  WriteCount door;
  {
    line::Node node;
    node.wall.write("TAVORI.CLR", wall);
    const int port = freePort();
    pid_t child = spawn({"strace", "-f", "--seccomp-bpf", "-e", "trace=write,writev,sendto,sendmsg", "-s", "0", "-o", node.drop.file("strace"),
                         tavorinBinary(), node.config},
                        {"TAVORIN_COM1=listen:" + std::to_string(port), "TAVORIN_CONSOLE=none"}, node.wall.path());
    int fd = connectRetry(port, 10000ms);
    std::string got;
    if (fd >= 0 && readUntil(fd, got, kQuestionText, 30000ms)) {
      send(fd, "n", 1, MSG_NOSIGNAL);
      drain(fd, 300ms);
    }
    if (fd >= 0) close(fd);
    waitChild(child);
    door = socketWrites(node.drop.file("strace"));
  }
  auto perWrite = [](const WriteCount& c) { return c.calls ? double(c.bytes) / double(c.calls) : 0.0; };
  rows.push_back({"bytes per write, 200 KB wall to the caller",
                  fmt("%.0f B (%.0f writes)", perWrite(door), double(door.calls)),
                  fmt("%.0f B (%.0f writes)", perWrite(cat), double(cat.calls)), "cat of the same file"});
  rows.push_back({"writes per KiB, same call", fmt("%.3f", door.bytes ? door.calls * 1024.0 / door.bytes : 0),
                  fmt("%.3f", cat.bytes ? cat.calls * 1024.0 / cat.bytes : 0), "cat of the same file"});
  return rows;
}

// ---------------------------------------------------------------- start-up

Row startupRow(int runs) {
  std::vector<double> door, bare;
  for (int i = 0; i < runs; ++i) {
    line::Node node;
    int port = 0;
    int listener = listenOn(port);
    const auto t0 = Clock::now();
    pid_t child = spawn({tavorinBinary(), node.config},
                        {"TAVORIN_COM1=tcp:127.0.0.1:" + std::to_string(port), "TAVORIN_CONSOLE=none"}, node.wall.path());
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) {
      int fd = accept(listener, nullptr, nullptr);
      // The answer a terminal gives to the door's screen-size probe, as it would within the
      // line's round trip (the door finds it whether it comes before or after the question).
      send(fd, "\x1b[25;80R", 8, MSG_NOSIGNAL);
      std::string got;
      if (readUntil(fd, got, kQuestionText)) door.push_back(ms(Clock::now() - t0));
      send(fd, "n", 1, MSG_NOSIGNAL);
      drain(fd, 100ms);
      close(fd);
    }
    close(listener);
    waitChild(child);
  }
  for (int i = 0; i < runs; ++i) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const auto t0 = Clock::now();
    pid_t child = spawn({"printf", "x"}, {}, "", pair[1]);
    close(pair[1]);
    std::string got;
    if (readUntil(pair[0], got, "x")) bare.push_back(ms(Clock::now() - t0));
    close(pair[0]);
    waitChild(child);
  }
  return {"start to the question on the caller's line (median)", fmt("%.2f ms", percentile(door, 0.5)),
          fmt("%.2f ms", percentile(bare, 0.5)), "exec of printf to its first byte; " + std::to_string(runs) + " runs each"};
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::vector<Row> rows;
  std::fprintf(stderr, "key to echo: 200 keys each...\n");
  rows.push_back(echoRow());
  std::fprintf(stderr, "idle: %d s at the question...\n", idleSeconds);
  for (Row& r : idleRows(idleSeconds)) rows.push_back(r);
  std::fprintf(stderr, "bulk output: a 200 KB wall...\n");
  for (Row& r : bulkRows()) rows.push_back(r);
  std::fprintf(stderr, "start-up: 20 starts each...\n");
  rows.push_back(startupRow(20));

  printTable(rows);
  return 0;
}
