#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/pc.h"

namespace platform::host {

namespace {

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
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

int pendingSignal() { return endRequest; }

void endOnSignal() {
    if (endRequest == 0) return;
    endRequest = 0;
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
