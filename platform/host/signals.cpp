#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host/clock.h"
#include "platform/pc.h"

namespace platform::host {

namespace {

// A door ended by a signal leaves within a second, whoever stops reading.
constexpr int kSignalEndOutputMs = 250;

volatile sig_atomic_t endRequest = 0;
volatile sig_atomic_t hangup = 0;
int wakePipe[2] = {-1, -1};

void wake() {
    if (wakePipe[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] ssize_t ignored = write(wakePipe[1], &byte, 1);
    }
}

void onEndRequest(int signalNumber) {
    endRequest = signalNumber;
    wake();
}

void onHangup(int) {
    hangup = 1;
    wake();
}

// A SIGINT or SIGQUIT the terminal's keys raised (the kernel sends those) is the child's.
void onEndRequestNotFromTerminal(int signalNumber, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code == SI_KERNEL) return;
    onEndRequest(signalNumber);
}

void onChildEnded(int) { wake(); }

int64_t deadline = -1;

}  // namespace

void installSignalHandlers() {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onEndRequest;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    action.sa_handler = onHangup;
    sigaction(SIGHUP, &action, nullptr);
    // A child program's end wakes the wait for it.
    action.sa_handler = onChildEnded;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    action.sa_flags = SA_RESTART;
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

void passTerminalSignals(bool toChild) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | (toChild ? SA_SIGINFO : 0);
    if (toChild) {
        action.sa_sigaction = onEndRequestNotFromTerminal;
    } else {
        action.sa_handler = onEndRequest;
    }
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
}

int64_t endOutputDeadline() { return deadline; }

void boundEndOutput(int ms) {
    const int64_t until = monotonicMs() + (ms < 0 ? 0 : ms);
    if (deadline < 0 || until < deadline) deadline = until;
}

int withinEndOutput(int ms) {
    if (deadline < 0) return ms;
    int64_t left = deadline - monotonicMs();
    if (left < 0) left = 0;
    return ms >= 0 && ms < left ? ms : static_cast<int>(left);
}

int pendingSignal() { return endRequest; }

void endOnSignal() {
    if (endRequest == 0) return;
    endRequest = 0;
    if (deadline >= 0) {
        boundEndOutput(0);
        platform::endProgram(platform::endingCode());
    }
    boundEndOutput(kSignalEndOutputMs);
    platform::endProgram(0);
}

bool hangupSeen() { return hangup != 0; }

int signalWakeDescriptor() { return wakePipe[0]; }

void drainSignalWake() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace platform::host
