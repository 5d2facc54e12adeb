// The wires of the COM ports on the host: what each UART's line side is connected to.
#include "platform/host/wires.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/diagnostics.h"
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
        if (left <= 0) {
            errno = ETIMEDOUT;  // for the sysop's line
            return false;
        }
        struct pollfd fds[2] = {{fd, POLLOUT, 0}, {signalWakeDescriptor(), POLLIN, 0}};
        const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0 || fds[0].revents == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
        errno = error;  // the connect's own reason ("Connection refused") for the sysop's line
        return error == 0;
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
    fd = value;
    return true;
}

// A port number as the wiring spells it: decimal digits, 1 to 65535.
bool validPort(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    long value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

void say(Problem& problem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(Problem& problem, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(problem.text, sizeof problem.text, format, arguments);
    va_end(arguments);
}

int viewLength(std::string_view s) { return static_cast<int>(s.size() > 200 ? 200 : s.size()); }

// The host resolves; false with the resolver's reason.
bool resolves(const Piece& host, const Piece& port, bool passive, Problem& problem) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    struct addrinfo* found = nullptr;
    const int error = getaddrinfo(host.text, port.text, &hints, &found);
    if (error != 0) {
        say(problem, "host \"%s\": %s", host.text, error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error));
        return false;
    }
    freeaddrinfo(found);
    return true;
}

}  // namespace

bool parseWiring(std::string_view wiring, Wiring& out, Problem& problem) {
    out = Wiring{};
    // The kind and its argument, then the options after the first comma.
    size_t comma = wiring.find(',');
    std::string_view kindAndArgument = wiring.substr(0, comma);
    while (comma != std::string_view::npos) {
        size_t next = wiring.find(',', comma + 1);
        std::string_view option = wiring.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1);
        if (sameWord(option, "telnet")) {
            out.telnet = true;
        } else if (sameWord(option, "utf8")) {
            out.utf8 = true;
        } else {
            say(problem, "unknown option \"%.*s\" (telnet, utf8)", viewLength(option), option.data());
            return false;
        }
        comma = next;
    }
    size_t colon = kindAndArgument.find(':');
    std::string_view kind = kindAndArgument.substr(0, colon);
    out.argument = colon == std::string_view::npos ? std::string_view() : kindAndArgument.substr(colon + 1);
    const bool hasArgument = colon != std::string_view::npos;

    if (sameWord(kind, "tty")) {
        out.kind = WireKind::Tty;
        if (out.argument.empty()) {
            say(problem, "tty: needs the path of a serial device or pseudo-terminal");
            return false;
        }
    } else if (sameWord(kind, "fd")) {
        out.kind = WireKind::Fd;
        if (!parseDescriptor(out.argument, out.fd)) {
            say(problem, "fd: needs a descriptor number");
            return false;
        }
    } else if (sameWord(kind, "stdio") || sameWord(kind, "none")) {
        out.kind = sameWord(kind, "stdio") ? WireKind::Stdio : WireKind::None;
        if (hasArgument) {
            say(problem, "%.*s takes no argument", viewLength(kind), kind.data());
            return false;
        }
    } else if (sameWord(kind, "tcp") || sameWord(kind, "listen")) {
        const bool tcp = sameWord(kind, "tcp");
        out.kind = tcp ? WireKind::Tcp : WireKind::Listen;
        Piece host, port;
        if (!splitHostPort(out.argument, tcp ? std::string_view() : "127.0.0.1", host, port)) {
            say(problem, tcp ? "tcp: needs HOST:PORT" : "listen: needs PORT or HOST:PORT");
            return false;
        }
        if (!validPort(port.text)) {
            say(problem, "port \"%.200s\" is not a number from 1 to 65535", port.text);
            return false;
        }
    } else {
        say(problem, "unknown wire \"%.*s\" (tty, fd, stdio, tcp, listen, none)", viewLength(kind), kind.data());
        return false;
    }
    return true;
}

std::unique_ptr<Wire> openWiring(std::string_view text, Problem& problem, CallerWait* wait, bool* ended) {
    Wiring wiring;
    if (!parseWiring(text, wiring, problem)) return nullptr;
    FdWireSetup setup;
    setup.line.telnet = wiring.telnet;
    setup.line.utf8 = wiring.utf8;
    const std::string_view argument = wiring.argument;

    if (wiring.kind == WireKind::Tty) {
        Piece path;
        if (!path.set(argument)) {
            say(problem, "the path is too long");
            return nullptr;
        }
        // O_NONBLOCK: a serial device without CLOCAL would otherwise wait for carrier at open.
        int fd = open(path.text, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            say(problem, "%s: %s", path.text, std::strerror(errno));
            return nullptr;
        }
        setup.readFd = setup.writeFd = fd;
    } else if (wiring.kind == WireKind::Fd) {
        if (fcntl(wiring.fd, F_GETFD) < 0) {
            say(problem, "descriptor %d is not open", wiring.fd);
            return nullptr;
        }
        setup.readFd = setup.writeFd = wiring.fd;
        setup.inherited = true;
    } else if (wiring.kind == WireKind::Stdio) {
        setup.readFd = STDIN_FILENO;
        setup.writeFd = STDOUT_FILENO;
        setup.inherited = true;
        // A BBS that passes standard error on to the caller as well: nothing may reach it raw.
        // A standard error of its own (the BBS's log) stays.
        if (sameFile(STDERR_FILENO, STDIN_FILENO) || sameFile(STDERR_FILENO, STDOUT_FILENO)) {
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, STDERR_FILENO);
                close(null);
            }
        }
    } else if (wiring.kind == WireKind::Tcp || wiring.kind == WireKind::Listen) {
        const bool tcp = wiring.kind == WireKind::Tcp;
        Piece host, port;
        splitHostPort(argument, tcp ? std::string_view() : "127.0.0.1", host, port);
        if (!resolves(host, port, !tcp, problem)) return nullptr;
        errno = 0;
        bool waitEnded = false;
        int fd = tcp ? connectTo(host, port) : acceptOne(host, port, wait, waitEnded);
        if (fd < 0) {
            // SIGTERM, SIGINT or the sysop cut the wait for the caller or the connect: not a
            // mistake, the door ends as they end it.
            if (waitEnded || pendingSignal() != 0) {
                if (ended != nullptr) *ended = true;
                return std::make_unique<NoCarrierWire>();
            }
            say(problem, "%s %s port %s: %s", tcp ? "connect to" : "listen on", host.text, port.text,
                errno != 0 ? std::strerror(errno) : "no answer");
            return nullptr;
        }
        setup.readFd = setup.writeFd = fd;
        setup.line.telnetMode = TelnetMode::answering;
    } else {
        return std::make_unique<NoCarrierWire>();  // "none"
    }
    return std::make_unique<FdWire>(setup);
}

namespace {

// A caller said to take UTF-8 gets it on whatever the port is wired to.
void addUtf8(int com, ComWiring& out) {
    if (!lineUtf8(com)) return;
    Wiring parsed;
    Problem ignored;
    if (parseWiring(out.text, parsed, ignored) && parsed.utf8) return;
    const size_t length = std::strlen(out.text);
    std::snprintf(out.text + length, sizeof out.text - length, ",utf8");
    const size_t sourceLength = std::strlen(out.source);
    std::snprintf(out.source + sourceLength, sizeof out.source - sourceLength, ", UTF-8 as the caller's character set");
    const size_t fromLength = std::strlen(out.from);
    std::snprintf(out.from + fromLength, sizeof out.from - fromLength, "; UTF-8 as the caller's character set");
}

ComWiring chosenWiring(int com) {
    ComWiring out;
    char name[] = "TAVORIN_COM0";
    name[sizeof name - 2] = static_cast<char>('0' + com);
    const char* setting = com >= 1 && com <= 9 ? std::getenv(name) : nullptr;
    if (setting != nullptr && *setting != '\0') {
        std::snprintf(out.text, sizeof out.text, "%s", setting);
        std::snprintf(out.source, sizeof out.source, "%s=\"%s\"", name, out.text);
        std::snprintf(out.from, sizeof out.from, "%s", name);
        return out;
    }
    const Text fallback = defaultWiring(com);
    if (!fallback.empty()) {
        std::snprintf(out.text, sizeof out.text, "%.*s", fallback.length(), fallback.data());
        std::snprintf(out.source, sizeof out.source, "COM%d wiring \"%s\" from the drop file (%s not set)", com,
                      out.text, name);
        std::snprintf(out.from, sizeof out.from, "from the drop file; %s not set", name);
        return out;
    }
    std::snprintf(out.text, sizeof out.text, "tty:/dev/ttyS%d", com - 1);
    std::snprintf(out.source, sizeof out.source, "COM%d wiring \"%s\" (%s not set)", com, out.text, name);
    std::snprintf(out.from, sizeof out.from, "%s not set", name);
    return out;
}

}  // namespace

ComWiring comWiring(int com) {
    ComWiring out = chosenWiring(com);
    addUtf8(com, out);
    return out;
}

std::unique_ptr<Wire> openComWire(int com, Problem& problem, CallerWait* wait, bool* ended) {
    const ComWiring wiring = comWiring(com);
    Problem reason;
    std::unique_ptr<Wire> wire = openWiring(wiring.text, reason, wait, ended);
    if (!wire) std::snprintf(problem.text, sizeof problem.text, "%s: %s", wiring.source, reason.text);
    return wire;
}

namespace {

StandardIo kindOf(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return StandardIo::Neither;
    if (S_ISSOCK(status.st_mode)) return StandardIo::Socket;
    if (S_ISFIFO(status.st_mode)) return StandardIo::Pipe;
    if (!isatty(fd)) return StandardIo::Neither;
    // tcgetsid answers only for the terminal that is this process's controlling terminal.
    return tcgetsid(fd) >= 0 ? StandardIo::ControllingTerminal : StandardIo::OtherTerminal;
}

}  // namespace

StandardIo standardIoKind() {
    const StandardIo in = kindOf(STDIN_FILENO);
    const StandardIo out = kindOf(STDOUT_FILENO);
    if (in == StandardIo::ControllingTerminal || out == StandardIo::ControllingTerminal)
        return StandardIo::ControllingTerminal;
    if (in == StandardIo::Neither || out == StandardIo::Neither) return StandardIo::Neither;
    return in;
}

bool descriptorIsSocket(int fd) {
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace host

}  // namespace platform
