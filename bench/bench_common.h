// What the benchmarks of the caller's line share: times in milliseconds and microseconds,
// percentiles, a loopback listener, an ANSI screen file, a child's argument and environment arrays, and the table they print (columns
// two or more spaces apart, which scripts/proof.sh reads).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// The arrays execve() takes: `args`, and this process's environment without its TAVORIN_
// settings followed by `env`.
struct ExecArgs {
  std::vector<std::string> argStrings, envStrings;
  std::vector<char*> argv, envp;
  ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env) : argStrings(args) {
    for (char** e = environ; e && *e; ++e) {
      if (!std::string_view(*e).starts_with("TAVORIN_")) envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// A listening TCP socket on 127.0.0.1 at a port of the kernel's choosing, which goes to `port`.
inline int listenOn(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 8);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// An ANSI screen file of at least `bytes` bytes: a clear, then lines of 70 characters, each in
// a colour of its own.
inline std::string ansiScreen(size_t bytes) {
  std::string s = "\x1b[0m\x1b[2J";
  for (int i = 0; s.size() < bytes; ++i) {
    s += "\x1b[0;1;3" + std::to_string(1 + i % 7) + "m";
    for (int c = 0; c < 70; ++c) s += static_cast<char>(c % 2 ? '\xDB' : 'A' + (i + c) % 26);
    s += "\r\n";
  }
  return s;
}

struct Row {
  std::string what, door, baseline, note;
};

inline void printTable(const std::vector<Row>& rows) {
  size_t w0 = 11, w1 = 7, w2 = 8;
  for (const Row& r : rows) {
    w0 = std::max(w0, r.what.size());
    w1 = std::max(w1, r.door.size());
    w2 = std::max(w2, r.baseline.size());
  }
  std::printf("%-*s  %-*s  %-*s  %s\n", int(w0), "measurement", int(w1), "tavorin", int(w2), "baseline", "baseline is");
  for (const Row& r : rows) {
    std::printf("%-*s  %-*s  %-*s  %s\n", int(w0), r.what.c_str(), int(w1), r.door.c_str(), int(w2), r.baseline.c_str(),
                r.note.c_str());
  }
}

}  // namespace bench
