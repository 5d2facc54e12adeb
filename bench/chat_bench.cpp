// CPU of an idle split-screen chat: the door in a local call on a pseudo-terminal, F10, then
// ten seconds in which neither side types. The chat loops poll without pause by design, so
// only the platform's idle detection keeps this near zero. Beside it, in the same window,
// `sleep 10` as the floor that any process costs.
//
//   chat_bench [path/to/tavorin] [seconds]
//
// Prints the door's CPU over the window as a share of one core, its wake-ups per second and
// the baseline's figures, and whether the goal (under 1 % of one core) was met. Exit code 2
// only when the run itself could not be made.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifndef TAVORIN_BINARY
#define TAVORIN_BINARY "./tavorin"
#endif

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "chat_bench: %s\n", what.c_str());
    std::exit(2);
}

struct Door {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // everything the door drew, for the waits

    // Reads what the door draws until `text` has appeared or `limit` has passed.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (seen.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            drain(int(left.count()));
        }
        return true;
    }

    // Reads for at most `ms` milliseconds; returns the bytes read.
    size_t drain(int ms) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return 0;
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return 0;
        seen.append(buffer, size_t(n));
        return size_t(n);
    }

    void send(const std::string& bytes) const {
        if (::write(master, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fail("write to the door's terminal");
    }
};

// CPU time of a running process in nanoseconds, from the scheduler's own account.
long long cpuNanoseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long onCpu = -1;
    in >> onCpu;
    return onCpu;
}

// Voluntary plus involuntary context switches: how often the process woke up.
long long contextSwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            total += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
    }
    return total;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : TAVORIN_BINARY;
    const int windowSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (::access(binary.c_str(), X_OK) != 0) fail("no door binary at " + binary);

    char scratch[] = "/tmp/chat_bench.XXXXXX";
    if (::mkdtemp(scratch) == nullptr) fail("mkdtemp");
    const std::string dir = scratch;
    const std::string config = dir + "/local.cfg";
    {
        std::ofstream cfg(config, std::ios::binary);
        cfg << "GAP\r\nC:\\BBS\\NODE1\r\n\r\n\r\n0\r\n";
    }

    Door door;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    door.pid = ::forkpty(&door.master, nullptr, nullptr, &size);
    if (door.pid < 0) fail("forkpty");
    if (door.pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        for (const char* name : {"TAVORIN_COM1", "TAVORIN_CONSOLE", "COLUMNS", "LINES"}) ::unsetenv(name);
        ::execl(binary.c_str(), binary.c_str(), config.c_str(), "/L", static_cast<char*>(nullptr));
        _exit(127);
    }

    using namespace std::chrono_literals;
    if (!door.waitFor("enter your name", 5s)) fail("no name prompt");
    door.send("Bench Sysop\r");
    if (!door.waitFor("do you want to post", 5s)) fail("no question");
    door.send("\x1b[21~");  // F10 as an xterm sends it
    if (!door.waitFor("Chat Mode", 5s)) fail("F10 did not open the chat");
    while (door.drain(100) > 0) {
    }  // the chat screen is drawn whole

    // The window: the door in its chat, and `sleep` started at the same moment.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        const std::string arg = std::to_string(windowSeconds);
        ::execlp("sleep", "sleep", arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const long long cpuBefore = cpuNanoseconds(door.pid);
    const long long switchesBefore = contextSwitches(door.pid);
    const auto start = Clock::now();
    size_t drawn = 0;
    while (Clock::now() - start < std::chrono::seconds(windowSeconds)) drawn += door.drain(50);
    const long long cpuAfter = cpuNanoseconds(door.pid);
    const long long switchesAfter = contextSwitches(door.pid);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpuBefore < 0 || cpuAfter < 0) fail("cannot read the door's CPU time");

    int status = 0;
    rusage sleepUsage{};
    ::wait4(sleeper, &status, 0, &sleepUsage);

    // Out of the chat and out of the door: ESC, then F9.
    door.send("\x1b");
    door.waitFor("Time Left", 2s);
    door.send("\x1b[20~");
    rusage doorUsage{};
    const auto endBy = Clock::now() + 5s;
    pid_t reaped = 0;
    while ((reaped = ::wait4(door.pid, &status, WNOHANG, &doorUsage)) == 0 && Clock::now() < endBy) door.drain(50);
    if (reaped != door.pid) {
        ::kill(door.pid, SIGKILL);
        ::wait4(door.pid, &status, 0, &doorUsage);
    }
    ::close(door.master);
    std::string cleanup = "rm -rf '" + dir + "'";
    [[maybe_unused]] int ignored = std::system(cleanup.c_str());

    const double doorShare = double(cpuAfter - cpuBefore) / 1e9 / elapsed * 100.0;
    const double sleepCpu = seconds(sleepUsage.ru_utime) + seconds(sleepUsage.ru_stime);
    const double sleepShare = sleepCpu / elapsed * 100.0;
    std::printf("idle split chat, %.1f s window (local call on a pty)\n", elapsed);
    std::printf("  door : %8.3f ms CPU = %6.3f %% of one core, %6.1f wake-ups/s, %zu bytes drawn\n",
                double(cpuAfter - cpuBefore) / 1e6, doorShare, double(switchesAfter - switchesBefore) / elapsed, drawn);
    std::printf("  sleep: %8.3f ms CPU = %6.3f %% of one core (whole run, start-up included)\n", sleepCpu * 1e3,
                sleepShare);
    std::printf("  door, whole run: %.3f s user + %.3f s system; exit %s %d\n", seconds(doorUsage.ru_utime),
                seconds(doorUsage.ru_stime), WIFEXITED(status) ? "code" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    std::printf("  goal under 1 %% of one core: %s\n", doorShare < 1.0 ? "met" : "MISSED");
    return 0;
}
