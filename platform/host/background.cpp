// A hook run beside the door. The door forks a child that forks the relay and ends at once, so
// the door is left with no child to reap; the relay starts a session of its own (a hang-up of
// the caller's line does not reach it), starts the program and copies what it writes to the
// system log until it ends (and to TAVORIN.ERR in the wall's folder, as the door's own lines,
// where nothing takes the system log's). The door waits for that end on a pipe that only the relay holds
// open, at most as long as it was told to.
#include "platform/host/background.h"

#include "platform/host/clock.h"
#include "platform/host/diagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::host {

namespace {

// What the program reads is written into its pipe before it starts, so it must fit there.
constexpr size_t kMaxInput = 60000;
// The relay's descriptors: the program's standard input (read end), its output (read end and
// write end), and the end that is held open until the program has ended.
constexpr int kInputRead = 3;
constexpr int kOutputRead = 4;
constexpr int kOutputWrite = 5;
constexpr int kDone = 6;

void defaultSignals() {
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Moves the four descriptors to 3 to 6 and closes every other; 0 to 2 become /dev/null.
void keepOnly(const int (&fds)[4]) {
    int moved[4];
    for (int i = 0; i < 4; ++i) moved[i] = fcntl(fds[i], F_DUPFD, 100);
    for (int i = 0; i < 4; ++i) dup2(moved[i], kInputRead + i);
    close_range(kDone + 1, ~0U, 0);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
}

// "post hook PROGRAM: " and the text, as one of the door's lines for the sysop.
void tellAboutHook(const char* program, std::string_view text, Severity severity) {
    char line[768];
    const int n = std::snprintf(line, sizeof line, "post hook %s: %.*s", program, static_cast<int>(text.size()), text.data());
    if (n > 0) writeDiagnostic(std::string_view(line, std::min(static_cast<size_t>(n), sizeof line - 1)), severity, false);
}

// Each line the program writes, as one entry of the log (control bytes as "?").
void relayOutput(const char* program) {
    char line[512];
    size_t used = 0;
    auto send = [&] {
        if (used > 0) tellAboutHook(program, std::string_view(line, used), Severity::Notice);
        used = 0;
    };
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(kOutputRead, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (c == '\n') {
                send();
                continue;
            }
            if (used == sizeof line) send();
            line[used++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
    }
    send();
}

[[noreturn]] void runProgram(const char* program) {
    dup2(kInputRead, 0);
    dup2(kOutputWrite, 1);
    dup2(kOutputWrite, 2);
    close_range(3, ~0U, 0);
    char* const arguments[] = {const_cast<char*>(program), nullptr};
    execvp(program, arguments);
    const int err = errno;
    dprintf(2, "cannot start: %s\n", std::strerror(err));
    _exit(127);
}

// The relay, in the door's grandchild.
[[noreturn]] void relay(const char* program, const int (&fds)[4]) {
    defaultSignals();
    setsid();
    keepOnly(fds);
    // The door's folder for TAVORIN.ERR went with its other descriptors: the relay runs in it.
    keepDiagnosticFolderAnew();
    const pid_t child = fork();
    if (child == 0) runProgram(program);
    close(kInputRead);
    close(kOutputWrite);
    if (child < 0) {
        tellAboutHook(program, std::string("cannot start: ") + std::strerror(errno), Severity::Error);
        _exit(1);
    }
    relayOutput(program);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        tellAboutHook(program, "ended with status " + std::to_string(WEXITSTATUS(status)), Severity::Error);
    if (WIFSIGNALED(status)) tellAboutHook(program, "ended by signal " + std::to_string(WTERMSIG(status)), Severity::Error);
    _exit(0);
}

void closeAll(const int* fds, int count) {
    for (int i = 0; i < count; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

bool runInBackground(const char* program, const uint8_t* input, size_t length, int waitMs) {
    if (program == nullptr || *program == '\0' || length > kMaxInput) return false;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int done[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) {
        const int all[6] = {in[0], in[1], out[0], out[1], done[0], done[1]};
        closeAll(all, 6);
        return false;
    }
    // The whole input fits the pipe: the door never waits for the program to read it.
    fcntl(in[1], F_SETPIPE_SZ, 65536);
    size_t written = 0;
    while (written < length) {
        const ssize_t n = write(in[1], input + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    close(in[1]);

    const pid_t first = fork();
    if (first == 0) {
        if (fork() == 0) relay(program, {in[0], out[0], out[1], done[1]});
        _exit(0);
    }
    const int ours[5] = {in[0], out[0], out[1], done[1], -1};
    closeAll(ours, 4);
    if (first < 0) {
        close(done[0]);
        return false;
    }
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The relay closes its end when the program has ended (or the relay could not go on).
    const int64_t until = monotonicMs() + waitMs;
    for (;;) {
        const int64_t left = until - monotonicMs();
        if (left <= 0) break;
        pollfd wait {done[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) break;
    }
    close(done[0]);
    return true;
}

}  // namespace platform::host
