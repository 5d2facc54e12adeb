// The time from the caller's hang-up to the door's exit, in each state of a call: at the
// question, in the middle of a message line, at the save question, while a large wall is shown,
// and in the sysop's split chat. The caller's line is a socket pair handed to the door (fd:N),
// the sysop's console a pseudo-terminal; the exit is taken with waitid(WNOWAIT), not a poll.
// Beside it, the same for `cat` reading the socket (a program that only waits for the end of
// the stream). Median and worst of N runs a state (default 50). Nothing is asserted.
// Run: hangup_bench [runs [state]], the state a part of its name ("chat")
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_helpers.h"

namespace {

using namespace e2e;
using namespace e2e::line;
using Clock = std::chrono::steady_clock;

enum class State { Question, MessageLine, SaveQuestion, FileDisplay, Chat, Baseline };

struct Row {
  State state;
  const char* name;
};
constexpr Row kRows[] = {
    {State::Question, "question"},           {State::MessageLine, "message line"},
    {State::SaveQuestion, "save question"},  {State::FileDisplay, "file display"},
    {State::Chat, "split chat"},
};

double waitExitMs(pid_t pid, Clock::time_point from) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One call brought to `state` and hung up; the milliseconds to the exit, or -1 when the state
// was not reached.
double oneRun(State state) {
  Node node;
  node.seedWall();
  if (state == State::FileDisplay) {
    // 3.6 MB, still being sent at the hang-up.
    std::string big = "\x1b[2J";
    for (int i = 0; i < 50000; ++i) big += std::string(70, char('A' + i % 26)) + "\r\n";
    node.wall.write("TAVORI.CLR", big);
  }
  SocketPair line;
  PtyOptions options;
  if (state == State::Baseline) {
    options = {.argv = {"cat"}, .inheritFds = {line.doorFd()}};
    options.argv = {"sh", "-c", "exec cat <&" + std::to_string(line.doorFd()) + " >/dev/null"};
  } else {
    options = node.options("fd:" + std::to_string(line.doorFd()));
    options.inheritFds = {line.doorFd()};
  }
  PtyProcess door(options);
  line.closeDoorEnd();
  TcpCaller caller;
  caller.adopt(line.takeCallerFd());

  bool reached = true;
  switch (state) {
    case State::Baseline:
      std::this_thread::sleep_for(20ms);
      break;
    case State::Question:
      reached = caller.waitFor(kCaller + kQuestion);
      break;
    case State::MessageLine:
    case State::SaveQuestion:
      reached = caller.waitFor(kCaller + kQuestion) && caller.send("y") && caller.waitForRaw(kEntry) &&
                caller.send(state == State::MessageLine ? "half a li" : "one\rtwo\rthree\r") &&
                caller.waitFor(state == State::MessageLine ? " half a li" : kSaveQuestion);
      break;
    case State::FileDisplay:
      reached = caller.waitFor("AAAAAAAAAA");
      break;
    case State::Chat:
      reached = caller.waitFor(kCaller + kQuestion) && door.press(Key::F10) && caller.waitFor(" Chat Mode ");
      if (reached) std::this_thread::sleep_for(50ms);  // the chat's own wait, not its first pass
      break;
  }
  if (!reached) return -1;
  const auto hungUp = Clock::now();
  caller.hangUp();
  return waitExitMs(door.pid(), hungUp);
}

struct Figures {
  double median = 0;
  double worst = 0;
  int failed = 0;
};

Figures measure(State state, int runs) {
  std::vector<double> times;
  Figures f;
  for (int i = 0; i < runs; ++i) {
    const double t = oneRun(state);
    if (t < 0) ++f.failed;
    else times.push_back(t);
  }
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.worst = times.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const Figures base = measure(State::Baseline, runs);
  char baseline[64];
  std::snprintf(baseline, sizeof baseline, "%.2f ms / %.2f ms", base.median, base.worst);
  std::printf("hang-up to exit, %d calls a state, median / worst\n", runs);
  std::printf("%-44s  %-24s  %-20s  %s\n", "measurement", "tavorin", "baseline", "baseline is");
  for (const Row& row : kRows) {
    if (argc > 2 && std::string(row.name).find(argv[2]) == std::string::npos) continue;
    const Figures f = measure(row.state, runs);
    char name[96];
    std::snprintf(name, sizeof name, "hang-up to exit at the %s", row.name);
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.2f ms / %.2f ms", f.median, f.worst);
    std::printf("%-44s  %-24s  %-20s  %s%s\n", name, figures, baseline, "cat reading the line",
                f.failed ? " (some calls did not reach the state)" : "");
  }
  return 0;
}
