// The wires of the COM ports on the host: what each UART's line side is connected to.
#include "platform/host/wires.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/signals.h"
#include "platform/host/wire_fd.h"
#include "platform/machine.h"

namespace platform {

namespace host {

namespace {

// A piece of the wiring as a C string (paths, host names and ports go to the C library).
constexpr size_t kPieceBytes = 512;
struct Piece {
    char text[kPieceBytes] = {};
    bool set(std::string_view s) {
        if (s.size() >= kPieceBytes) return false;
        std::memcpy(text, s.data(), s.size());
        text[s.size()] = '\0';
        return true;
    }
};

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// HOST:PORT, HOST the part before the last colon (without brackets around an IPv6 address).
bool splitHostPort(std::string_view s, std::string_view defaultHost, Piece& host, Piece& port) {
    size_t colon = s.rfind(':');
    std::string_view h = colon == std::string_view::npos ? defaultHost : s.substr(0, colon);
    std::string_view p = colon == std::string_view::npos ? s : s.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return !h.empty() && !p.empty() && host.set(h) && port.set(p);
}

// A BBS that does not answer must not hold the node for the kernel's whole connect time-out
// (minutes); the whole connect, every address tried, gets this long.
constexpr int kConnectTimeoutMs = 10000;

// Connects a non-blocking socket, waiting until `deadlineMs` at the latest; a SIGTERM, SIGINT
// or SIGQUIT gives up at once (the next platform call then ends the door).
bool connectBy(int fd, const struct sockaddr* address, socklen_t length, int64_t deadlineMs) {
    if (connect(fd, address, length) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    for (;;) {
        if (pendingSignal() != 0) return false;
        const int64_t left = deadlineMs - monotonicMs();
        if (left <= 0) return false;
        struct pollfd fds[2] = {{fd, POLLOUT, 0}, {signalWakeDescriptor(), POLLIN, 0}};
        const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0 || fds[0].revents == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

int connectTo(const Piece& host, const Piece& port) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.text, port.text, &hints, &found) != 0) return -1;
    const int64_t deadlineMs = monotonicMs() + kConnectTimeoutMs;
    int fd = -1;
    for (struct addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (!connectBy(fd, a->ai_addr, a->ai_addrlen, deadlineMs)) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    // The wire sends and receives with MSG_DONTWAIT; the descriptor itself stays blocking.
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Waits for one caller; the listening socket is closed once the caller is in. The wait ends
// without one (-1, `ended` set) on SIGTERM, SIGINT, SIGQUIT, SIGHUP (the sysop's terminal
// closed) or the sysop's keys; it sleeps in poll() between events, never spins.
int acceptOne(const Piece& host, const Piece& port, CallerWait* wait, bool& ended) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.text, port.text, &hints, &found) != 0) return -1;
    int listener = -1;
    for (struct addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
        listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (listener < 0) continue;
        // A door run right after the last one must not fail on the old connection's TIME_WAIT.
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, 1) != 0) {
            close(listener);
            listener = -1;
        }
    }
    freeaddrinfo(found);
    if (listener < 0) return -1;
    if (wait != nullptr) {
        char where[2 * kPieceBytes + 1];
        std::snprintf(where, sizeof where, "%s:%s", host.text, port.text);
        wait->begin(where);
    }
    int fd = -1;
    for (;;) {
        if (pendingSignal() != 0 || hangupSeen() || (wait != nullptr && wait->sysopEnds())) {
            ended = true;
            break;
        }
        struct pollfd fds[3] = {{listener, POLLIN, 0}, {signalWakeDescriptor(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (wait != nullptr) fds[2].fd = wait->wakeDescriptor();
        const int ready = poll(fds, 3, wait != nullptr ? wait->wakeWithinMs() : -1);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) drainSignalWake();
        if ((fds[0].revents & POLLIN) == 0) continue;
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)) break;
    }
    close(listener);
    return fd;
}

bool parseDescriptor(std::string_view s, int& fd) {
    if (s.empty() || s.size() > 9) return false;
    int value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (fcntl(value, F_GETFD) < 0) return false;
    fd = value;
    return true;
}

std::unique_ptr<Wire> noCarrier() { return std::make_unique<NoCarrierWire>(); }

}  // namespace

std::unique_ptr<Wire> openWiring(std::string_view wiring, CallerWait* wait, bool* ended) {
    // The kind and its argument, then the options after the first comma.
    size_t comma = wiring.find(',');
    std::string_view kindAndArgument = wiring.substr(0, comma);
    FdWireSetup setup;
    while (comma != std::string_view::npos) {
        size_t next = wiring.find(',', comma + 1);
        std::string_view option = wiring.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
        if (sameWord(option, "telnet")) {
            setup.line.telnet = true;
        } else if (sameWord(option, "utf8")) {
            setup.line.utf8 = true;
        } else {
            return noCarrier();  // a wiring we cannot read is a line we cannot open
        }
        comma = next;
    }
    size_t colon = kindAndArgument.find(':');
    std::string_view kind = kindAndArgument.substr(0, colon);
    std::string_view argument = colon == std::string_view::npos ? std::string_view() : kindAndArgument.substr(colon + 1);

    if (sameWord(kind, "tty")) {
        Piece path;
        if (argument.empty() || !path.set(argument)) return noCarrier();
        // O_NONBLOCK: a serial device without CLOCAL would otherwise wait for carrier at open.
        int fd = open(path.text, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return noCarrier();
        setup.readFd = setup.writeFd = fd;
        setup.hangupDropsCarrier = true;
    } else if (sameWord(kind, "fd")) {
        int fd = -1;
        if (!parseDescriptor(argument, fd)) return noCarrier();
        setup.readFd = setup.writeFd = fd;
        setup.inherited = true;
        setup.hangupDropsCarrier = isatty(fd) != 0;
    } else if (sameWord(kind, "stdio") && colon == std::string_view::npos) {
        setup.readFd = STDIN_FILENO;
        setup.writeFd = STDOUT_FILENO;
        setup.inherited = true;
        setup.hangupDropsCarrier = true;
        // The BBS passes standard error on to the caller as well: nothing may reach it raw.
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    } else if (sameWord(kind, "tcp")) {
        Piece host, port;
        if (!splitHostPort(argument, std::string_view(), host, port)) return noCarrier();
        int fd = connectTo(host, port);
        if (fd < 0) return noCarrier();
        setup.readFd = setup.writeFd = fd;
        setup.line.telnetMode = TelnetMode::answering;
    } else if (sameWord(kind, "listen")) {
        Piece host, port;
        if (!splitHostPort(argument, "127.0.0.1", host, port)) return noCarrier();
        bool waitEnded = false;
        int fd = acceptOne(host, port, wait, waitEnded);
        if (ended != nullptr) *ended = waitEnded;
        if (fd < 0) return noCarrier();
        setup.readFd = setup.writeFd = fd;
        setup.line.telnetMode = TelnetMode::answering;
    } else {
        return noCarrier();  // "none", and anything we do not know
    }
    return std::make_unique<FdWire>(setup);
}

std::unique_ptr<Wire> openComWiring(int com, CallerWait* wait, bool* ended) {
    char name[] = "TAVORIN_COM0";
    name[sizeof name - 2] = static_cast<char>('0' + com);
    const char* wiring = com >= 1 && com <= 9 ? std::getenv(name) : nullptr;
    if (wiring != nullptr && *wiring != '\0') return openWiring(wiring, wait, ended);

    Text fallback = defaultWiring(com);
    if (!fallback.empty()) return openWiring(fallback.view(), wait, ended);

    Text device("tty:/dev/ttyS");
    device += Text::number(com - 1);
    return openWiring(device.view(), wait, ended);
}

}  // namespace host

std::unique_ptr<Wire> openHostWire(int com) { return host::openComWiring(com, nullptr, nullptr); }

}  // namespace platform
