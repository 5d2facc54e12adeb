// What a caller feels, on the line a BBS hands the door: a loopback TCP connection given to the
// real binary as descriptor 3 (TAVORIN_COM1=fd:3, headless), each figure beside a bare program
// (bare_caller: blocking reads and writes on descriptor 3, nothing else) run in the same loop,
// round by round or key by key, both pinned to the same CPU:
//  - a 200 KB ANSI screen file: exec to the first byte and to the prompt after it, CPU to the
//    prompt, bytes the caller got beside the file's size; the bare program writes it line by
//    line (and in 64 KiB writes);
//  - an everyday call: exec to the first byte beside the bare program's one byte;
//  - hang-up to exit at the question;
//  - key to echo in message entry, one key after the other's echo, median / p99 / p99.9;
//  - two keys in one segment, until both are echoed;
//  - peak RSS of a headless call that posts.
// Nothing is asserted; the table is for the reader (scripts/proof.sh adds the goals).
//  - the 200 KB screen over a pseudo-terminal (tty:), beside a bare writer on a pty;
// Run: caller_bench [keys, default 10000] [rounds, default 15] [pty rounds, default 100]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "line_helpers.h"

namespace {

using namespace e2e;
using namespace bench;
double median(const std::vector<double>& v) { return percentile(v, 0.5); }

const std::string kQuestionText = "do you want to post a message to all callers?";
int gCpu = -1;  // the CPU every door and bare program runs on

// ---------------------------------------------------------------- the line

int gListener = -1;
int gPort = 0;

// A connected pair: the caller's end (Nagle off, as a telnet client has it) and the BBS's.
void connection(int& caller, int& bbs) {
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(gPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
  int one = 1;
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bbs = accept4(gListener, nullptr, nullptr, SOCK_CLOEXEC);
}

struct Call {
  pid_t pid = -1;
  int caller = -1;
  int keep = -1;  // a pty's other side, held open until the call ends
  Clock::time_point start;
  std::string got;
  bool probeAnswered = false;
};

// The caller's end of a line and what the program gets: `bbs` becomes its descriptor 3 (-1:
// none), `keep` stays open in this process until the call ends.
struct Line {
  int caller = -1;
  int bbs = -1;
  int keep = -1;
  std::string ttyPath;
};

Line socketLine() {
  Line line;
  connection(line.caller, line.bbs);
  return line;
}

// A pseudo-terminal pair in raw mode: the caller reads the master; the program writes the
// other side, the bare one as descriptor 3, the door by its path (TAVORIN_COM1=tty:PATH).
Line ptyLine(bool asDescriptor) {
  Line line;
  line.caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  grantpt(line.caller);
  unlockpt(line.caller);
  line.ttyPath = ptsname(line.caller);
  const int other = open(line.ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  tcgetattr(other, &t);
  cfmakeraw(&t);
  tcsetattr(other, TCSANOW, &t);
  (asDescriptor ? line.bbs : line.keep) = other;
  return line;
}

// Runs argv with the BBS's end of `line` as descriptor 3, the rest on /dev/null.
Call start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
           const Line& line) {
  ExecArgs exec(argv, env);

  Call call;
  call.caller = line.caller;
  call.keep = line.keep;
  call.start = Clock::now();
  call.pid = fork();
  if (call.pid == 0) {
    if (gCpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(gCpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (line.bbs >= 0) dup2(line.bbs, 3);  // dup2 clears close-on-exec on the copy
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  if (line.bbs >= 0) close(line.bbs);  // the program's copy is the only one: a hang-up reads as the end
  return call;
}

Call start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd) {
  return start(argv, env, cwd, socketLine());
}

// The caller's terminal answers the door's screen-size probe (a cursor-position report) as
// a terminal of 80 x 25 does.
void answerProbe(Call& c) {
  if (c.probeAnswered || c.got.find("\x1b[6n") == std::string::npos) return;
  c.probeAnswered = true;
  if (write(c.caller, "\x1b[25;80R", 8) != 8) std::perror("probe answer");
}

// Reads until `got` holds `needle`, or at least `count` bytes when needle is empty.
bool readUntil(Call& c, std::string_view needle, size_t count = 0, std::chrono::milliseconds timeout = 20000ms) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (needle.empty() ? c.got.size() >= count : c.got.find(needle) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{c.caller, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = read(c.caller, buf, sizeof buf);
    if (n <= 0) return false;
    c.got.append(buf, size_t(n));
    answerProbe(c);
  }
}

// Whatever arrives until the line has been quiet for `quiet`.
std::string drain(Call& c, std::chrono::milliseconds quiet) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{c.caller, POLLIN, 0};
    if (poll(&p, 1, int(quiet.count())) <= 0) return out;
    ssize_t n = read(c.caller, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
    if (!c.probeAnswered && out.find("\x1b[6n") != std::string::npos) {
      c.got += out;
      answerProbe(c);
    }
  }
}

// A process's peak resident set since its exec (VmHWM), in KiB.
double peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  }
  return 0;
}

double cpuMs(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  sched >> ns;
  return ns / 1e6;
}

// Hangs up and waits for the end: milliseconds from the hang-up to the exit, and peak RSS.
struct End {
  double hangupMs = 0;
  double rssKiB = 0;
};
End hangUp(Call& c) {
  const auto t0 = Clock::now();
  close(c.caller);
  int status = 0;
  rusage ru{};
  while (wait4(c.pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  if (c.keep >= 0) close(c.keep);
  return {ms(Clock::now() - t0), double(ru.ru_maxrss)};
}

End waitEnd(Call& c, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  rusage ru{};
  while (Clock::now() < deadline) {
    if (wait4(c.pid, &status, WNOHANG, &ru) == c.pid) {
      close(c.caller);
      if (c.keep >= 0) close(c.keep);
      return {0, double(ru.ru_maxrss)};
    }
    drain(c, 5ms);
  }
  return hangUp(c);
}

// ---------------------------------------------------------------- screens

struct Shown {
  std::vector<double> first, prompt, cpu, bytes, hangup;
};

void showOnce(Call c, Shown& out) {
  if (!readUntil(c, "", 1)) return;
  out.first.push_back(ms(Clock::now() - c.start));
  if (readUntil(c, kQuestionText)) {
    out.prompt.push_back(ms(Clock::now() - c.start));
    out.cpu.push_back(cpuMs(c.pid));
    out.bytes.push_back(double(c.got.find(kQuestionText) + kQuestionText.size()));
  }
  out.hangup.push_back(hangUp(c).hangupMs);
}

// A node whose BBS hands the door its caller's socket as DOOR32.SYS does: communications type 2
// (telnet), handle 3. The door's line is then fd:3 with telnet.
struct Door32Node {
  TempDir wall, drop;
  std::string config;
  Door32Node() {
    const char* lines[] = {"2", "3", "38400", "Bench BBS", "1", "Jane Caller", "Jane", "20", "60", "1", "1"};
    std::string sys;
    for (const char* l : lines) sys += std::string(l) + "\r\n";
    drop.write("node/DOOR32.SYS", sys);
    drop.write("door32.cfg", "DOOR32\r\n" + drop.file("node") + "\r\n\r\n\r\n0\r\n");
    config = drop.file("door32.cfg");
  }
};

// CPU per MiB of screen file: the big screen's call less the everyday call, scaled.
double cpuPerMiB(const Shown& big, const Shown& day, double fileBytes) {
  return (median(big.cpu) - median(day.cpu)) * 1048576.0 / fileBytes;
}

std::vector<Row> screenRows(int rounds) {
  const std::string file = ansiScreen(200 * 1024);
  line::Node big, everyday;
  big.wall.write("TAVORI.CLR", file);
  everyday.seedWall();
  Door32Node big32, everyday32;
  big32.wall.write("TAVORI.CLR", file);
  for (const char* f : {"TAVORIN.Dat", "TAVORIN.ASC", "TAVORI.CLR", "TAVORI.BBS"}) everyday32.wall.write(f, everyday.wall.read(f));
  TempDir bare;
  bare.write("screen", file);
  const std::vector<std::string> env = {"TAVORIN_COM1=fd:3", "TAVORIN_CONSOLE=none"};
  const std::vector<std::string> env32 = {"TAVORIN_CONSOLE=none"};
  Shown door, telnet, lines, chunks, doorDay, telnetDay, byte;
  for (int r = 0; r < rounds; ++r) {
    showOnce(start({tavorinBinary(), big.config}, env, big.wall.path()), door);
    showOnce(start({tavorinBinary(), big32.config}, env32, big32.wall.path()), telnet);
    showOnce(start({BARE_CALLER, "lines", bare.file("screen"), kQuestionText}, {}, ""), lines);
    showOnce(start({BARE_CALLER, "chunks", bare.file("screen"), kQuestionText}, {}, ""), chunks);
    showOnce(start({tavorinBinary(), everyday.config}, env, everyday.wall.path()), doorDay);
    showOnce(start({tavorinBinary(), everyday32.config}, env32, everyday32.wall.path()), telnetDay);
    Call b = start({BARE_CALLER, "byte"}, {}, "");
    if (readUntil(b, "", 1)) {
      byte.first.push_back(ms(Clock::now() - b.start));
      byte.cpu.push_back(cpuMs(b.pid));
    }
    byte.hangup.push_back(hangUp(b).hangupMs);
  }
  const double fileBytes = double(file.size());
  const double doorBytes = median(door.bytes);
  const double floor = median(chunks.prompt), byLine = median(lines.prompt);
  const std::string runs = std::to_string(door.prompt.size()) + " runs";
  const auto toPrompt = [&](const char* what, const Shown& s) {
    return Row{std::string("200 KB screen file, exec to the prompt (") + what + ")", fmt("%.2f ms", median(s.prompt)),
               fmt("%.2f ms", floor),
               fmt("bare in 64 KiB writes (%.2fx); line by line %.2f ms (%.2fx); median of ", median(s.prompt) / floor, byLine,
                   median(s.prompt) / byLine) + runs};
  };
  return {
      toPrompt("fd:3", door),
      toPrompt("fd:3,telnet", telnet),
      {"200 KB screen file, CPU to the prompt (fd:3)", fmt("%.2f ms", median(door.cpu)), fmt("%.2f ms", median(chunks.cpu)),
       fmt("bare in 64 KiB writes, exec included; line by line %.2f ms", median(lines.cpu))},
      {"200 KB screen file, CPU to the prompt (fd:3,telnet)", fmt("%.2f ms", median(telnet.cpu)), fmt("%.2f ms", median(chunks.cpu)),
       "bare in 64 KiB writes, exec included"},
      {"CPU per MiB of screen file (fd:3)", fmt("%.2f ms", cpuPerMiB(door, doorDay, fileBytes)),
       fmt("%.2f ms", (median(chunks.cpu) - median(byte.cpu)) * 1048576.0 / fileBytes),
       "the 200 KB call less the everyday call; bare in 64 KiB writes less its one byte"},
      {"CPU per MiB of screen file (fd:3,telnet)", fmt("%.2f ms", cpuPerMiB(telnet, telnetDay, fileBytes)),
       fmt("%.2f ms", (median(chunks.cpu) - median(byte.cpu)) * 1048576.0 / fileBytes),
       "DOOR32.SYS comm type 2; the 200 KB call less the everyday call"},
      {"200 KB screen file, exec to the first byte", fmt("%.2f ms", median(door.first)), fmt("%.2f ms", median(lines.first)),
       "bare, line by line"},
      {"200 KB screen file, bytes sent to the prompt", fmt("%.0f B", doorBytes), fmt("%.0f B", fileBytes + kQuestionText.size()),
       fmt("the file and the prompt; the door sends %+.1f %% more", 100.0 * (doorBytes / (fileBytes + kQuestionText.size()) - 1))},
      {"everyday call, exec to the first byte", fmt("%.2f ms", median(doorDay.first)), fmt("%.2f ms", median(byte.first)),
       fmt("bare one-byte program; the door's prompt at %.2f ms", median(doorDay.prompt))},
      {"hang-up at the question to exit (median / max)",
       fmt("%.2f / %.2f ms", median(doorDay.hangup), percentile(doorDay.hangup, 1)),
       fmt("%.2f / %.2f ms", median(byte.hangup), percentile(byte.hangup, 1)), "bare program blocked in read"},
  };
}

// The same screen over a pseudo-terminal: the door on its tty: wire, beside the bare program
// writing to the same kind of pty in 64 KiB writes and line by line, call after call in turn.
std::vector<Row> ttyRows(int rounds) {
  const std::string file = ansiScreen(200 * 1024);
  line::Node big;
  big.wall.write("TAVORI.CLR", file);
  TempDir bare;
  bare.write("screen", file);
  Shown door, chunks, lines;
  for (int r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 3; ++turn) {
      switch ((turn + r) % 3) {
        case 0: {
          const Line tty = ptyLine(false);
          showOnce(start({tavorinBinary(), big.config}, {"TAVORIN_COM1=tty:" + tty.ttyPath, "TAVORIN_CONSOLE=none"},
                         big.wall.path(), tty),
                   door);
          break;
        }
        case 1: showOnce(start({BARE_CALLER, "chunks", bare.file("screen"), kQuestionText}, {}, "", ptyLine(true)), chunks); break;
        default: showOnce(start({BARE_CALLER, "lines", bare.file("screen"), kQuestionText}, {}, "", ptyLine(true)), lines); break;
      }
    }
  }
  const double floor = median(chunks.prompt);
  const auto over = std::count_if(door.prompt.begin(), door.prompt.end(), [&](double v) { return v > 3 * floor; });
  const std::string runs = std::to_string(door.prompt.size()) + " calls each";
  return {
      {"200 KB screen file over a pty (tty:), exec to the prompt", fmt("%.2f ms", median(door.prompt)), fmt("%.2f ms", floor),
       fmt("bare on a pty, 64 KiB writes (%.2fx); line by line %.2f ms (%.2fx); ", median(door.prompt) / floor,
           median(lines.prompt), median(door.prompt) / median(lines.prompt)) + runs},
      {"200 KB screen file over a pty (tty:), slowest call", fmt("%.2f ms", percentile(door.prompt, 1)),
       fmt("%.2f ms", percentile(chunks.prompt, 1)), "bare on a pty, 64 KiB writes"},
      {"200 KB screen file over a pty (tty:), calls over 3x the bare median",
       fmt("%.0f of ", double(over)) + std::to_string(door.prompt.size()), fmt("%.2f ms", 3 * floor),
       "3 x the bare median, 64 KiB writes"},
  };
}

// ---------------------------------------------------------------- keys

struct Typist {
  Call& call;
  std::string replyA, replyB;  // what the line sends back for 'a' and for a backspace
  // Sends `keys` in one segment and waits for as many bytes as their replies (the cursor
  // placing differs by column, not in length); microseconds.
  double type(std::string_view keys) {
    size_t want = 0;
    for (char k : keys) want += (k == 'a' ? replyA : replyB).size();
    call.got.clear();
    const auto t0 = Clock::now();
    if (send(call.caller, keys.data(), keys.size(), MSG_NOSIGNAL) != ssize_t(keys.size())) return -1;
    if (!readUntil(call, "", want, 2000ms)) return -1;
    return us(Clock::now() - t0);
  }
};

std::vector<Row> keyRows(int keys) {
  line::Node node;
  Call door = start({tavorinBinary(), node.config}, {"TAVORIN_COM1=fd:3", "TAVORIN_CONSOLE=none"}, node.wall.path());
  Call bare = start({BARE_CALLER, "byte"}, {}, "");
  std::vector<Row> rows;
  if (!readUntil(door, kQuestionText) || !readUntil(bare, "", 1)) return rows;
  send(door.caller, "y", 1, MSG_NOSIGNAL);
  if (!readUntil(door, "\x1b[5;2H")) return rows;
  drain(door, 50ms);
  Typist d{door}, b{bare, "a", "\b"};
  send(door.caller, "a", 1, MSG_NOSIGNAL);
  d.replyA = drain(door, 50ms);
  send(door.caller, "\b", 1, MSG_NOSIGNAL);
  d.replyB = drain(door, 50ms);
  if (d.replyA.empty() || d.replyB.empty()) return rows;

  // Key by key, the door and the bare program in turn (which goes first alternates).
  std::vector<double> doorKey, bareKey, doorTwo, bareTwo;
  for (int i = 0; i < keys; ++i) {
    const std::string_view key = i % 2 == 0 ? "a" : "\b";
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (i % 4 < 2)) {
        doorKey.push_back(d.type(key));
      } else {
        bareKey.push_back(b.type(key));
      }
    }
  }
  // Two keys in one segment, as a fast typist's or a paste's.
  const int pairs = std::max(100, keys / 10);
  for (int i = 0; i < pairs; ++i) {
    const std::string_view two = i % 2 == 0 ? "aa" : "\b\b";
    doorTwo.push_back(d.type(two));
    bareTwo.push_back(b.type(two));
  }
  const auto failed = [](const std::vector<double>& v) { return std::count(v.begin(), v.end(), -1.0); };
  const std::string counts = std::to_string(doorKey.size()) + " keys each, " + std::to_string(failed(doorKey) + failed(doorTwo)) +
                             " lost";
  rows.push_back({"key to echo, median", fmt("%.0f us", median(doorKey)), fmt("%.0f us", median(bareKey)),
                  "bare echo, the keys interleaved; " + counts});
  rows.push_back({"key to echo, p99", fmt("%.0f us", percentile(doorKey, 0.99)), fmt("%.0f us", percentile(bareKey, 0.99)), "bare echo"});
  rows.push_back({"key to echo, p99.9", fmt("%.0f us", percentile(doorKey, 0.999)), fmt("%.0f us", percentile(bareKey, 0.999)),
                  "bare echo"});
  rows.push_back({"two keys at once, both echoed (median / p99)",
                  fmt("%.0f / %.0f us", median(doorTwo), percentile(doorTwo, 0.99)),
                  fmt("%.0f / %.0f us", median(bareTwo), percentile(bareTwo, 0.99)),
                  "bare echo; " + std::to_string(pairs) + " pairs each"});

  // The call ends with a post: three lines and the save.
  door.got.clear();
  for (const char* text : {"first line\r", "second line\r", "third line\r"}) {
    send(door.caller, text, std::strlen(text), MSG_NOSIGNAL);
    std::this_thread::sleep_for(20ms);
  }
  const bool saved = readUntil(door, "bort?", 0, 5000ms);  // the question is drawn in pieces
  send(door.caller, "S", 1, MSG_NOSIGNAL);
  // The peak from the child alone: its own high-water mark once the post is saved (the wall's
  // confirmation waits for a key), not what wait4 reports, which counts this program's pages the
  // child had from fork until its exec.
  const bool confirmed = readUntil(door, "on the wall!", 0, 5000ms);
  const double doorPeak = peakKiB(door.pid), barePeak = peakKiB(bare.pid);
  send(door.caller, "x", 1, MSG_NOSIGNAL);
  const End doorEnd = waitEnd(door, 10000ms);
  hangUp(bare);
  rows.push_back({"peak RSS, headless call that posts", fmt("%.2f MiB", doorPeak / 1024), fmt("%.2f MiB", barePeak / 1024),
                  fmt("bare echo; both VmHWM of the child alone (wait4 of the fork: %.2f MiB)", doorEnd.rssKiB / 1024) +
                      (saved && confirmed ? "" : "; NO SAVE SEEN")});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int keys = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  const int ttyRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &allowed)) gCpu = c;
    }
  }
  gListener = listenOn(gPort);
  std::vector<Row> rows;
  std::fprintf(stderr, "screens: %d rounds...\n", rounds);
  for (Row& r : screenRows(rounds)) rows.push_back(r);
  std::fprintf(stderr, "tty: %d rounds...\n", ttyRounds);
  for (Row& r : ttyRows(ttyRounds)) rows.push_back(r);
  std::fprintf(stderr, "keys: %d each...\n", keys);
  for (Row& r : keyRows(keys)) rows.push_back(r);

  std::printf("door and bare program on CPU %d, the line a loopback TCP socket on descriptor 3\n", gCpu);
  printTable(rows);
  return 0;
}
