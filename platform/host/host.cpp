// The Linux back end of the virtual PC: the real clock, the sysop's terminal as screen and
// keyboard, the COM ports' wires, child programs, and Linux standing in for the multitasker.
#include "platform/host/host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/host/background.h"
#include "platform/host/clock.h"
#include "platform/host/diagnostics.h"
#include "platform/host/keys.h"
#include "platform/host/screen.h"
#include "platform/host/signals.h"
#include "platform/host/wires.h"

namespace platform::host {

namespace {

constexpr int kComPorts = 4;
// How long an ESC waits for the rest of a function key's sequence; a terminal sends the whole
// sequence at once, a person cannot type ESC and a letter this fast.
constexpr int64_t kEscapeDelayMs = 25;
// What is still to go to the callers at the end gets this long at most: the last screen of a
// caller who reads slowly, but not a caller who stopped reading.
constexpr int kEndOutputMs = 2000;
// A child program still running when the door is to end is hung up, and killed after this.
constexpr int kChildHangUpMs = 300;

bool startsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

class HostBackend final : public Backend, private CallerWait {
public:
    void start(int argc, char** argv);

    LocalClock now() override;
    bool lineNews() override;
    // After a wait: the line may have news, and the wires read again.
    void noteWaitMade();
    // Busy work (a screen sent byte by byte) makes seven platform calls a byte: the line is
    // asked about every 36 bytes, some microseconds apart.
    int callsBetweenLineAsks() const override { return 256; }
    // Elapsed time is counted in whole seconds: the coarse clock is fine enough.
    int64_t steadyMs() override {
        endOnSignalOrHangup();
        return monotonicCoarseMs();
    }
    int64_t unixSeconds() override { return static_cast<int64_t>(::time(nullptr)); }
    void waitForInput(int maxMs) override;
    void delay(int ms) override;
    bool pollKey(uint8_t& character, uint8_t& scanCode) override;
    bool keyboardEnded() override;
    bool keyboardIsSysops() override { return screen_.isOpen() || headlessChosen_; }
    void present(const uint8_t* video, int cursorColumn, int cursorRow, bool cursorVisible,
                 bool force) override;
    void bell() override { screen_.bell(); }
    Wire& wire(int com) override;
    int paramCount() override { return argc_ > 0 ? argc_ - 1 : 0; }
    Text paramStr(int index) override;
    Text getEnv(const char* name) override;
    StandardIo standardIo() override { return standardIoKind(); }
    bool isSocket(int32_t fd) override { return descriptorIsSocket(fd); }
    void defaultWiringSet(int com) override;
    int exec(const Text& program, const Text& commandLine) override;
    int runInBackground(const Text& program, const uint8_t* input, int length, int waitMs) override {
        char path[Text::kCapacity + 1];
        std::snprintf(path, sizeof path, "%.*s", program.length(), program.data());
        return host::runInBackground(path, input, size_t(length), waitMs) ? 0 : dosError::kFileNotFound;
    }
    void diagnostic(std::string_view line, Severity severity) override;
    void intCall(uint8_t vector, Registers& regs) override;
    void os2IdleHalt() override { releaseTimeSlice(); }
    void ending() override { boundEndOutput(kEndOutputMs); }
    [[noreturn]] void terminate(int code) override;

    // Puts the wires and the sysop's terminal back; safe to call more than once.
    void finish();

private:
    // The wait of a listen wire for its caller, on the sysop's screen and keyboard.
    void begin(const char* where) override;
    int wakeDescriptor() override;
    int wakeWithinMs() override;
    bool sysopEnds() override;

    // SIGTERM and SIGINT end the program; so does SIGHUP in a local call, where the sysop's
    // terminal that hung up was all there was (with a caller, the lines take it as lost carrier).
    void endOnSignalOrHangup();
    void fillKeyboard();
    // Flushes every wire; true when one that held bytes its device had not taken got them all
    // out: the UART's transmitter may go on now.
    bool flushWires();
    void releaseTimeSlice();
    int childStandardDescriptor() const;
    // Standard error is neither the caller's line nor (unless `evenOnScreen`) the terminal the
    // sysop's screen is on.
    bool standardErrorFree(bool evenOnScreen = false);
    // What the sysop should know about the terminal: a description that had to stand in for
    // an unknown one, a width the screen does not fit in.
    void noteTerminal(bool wantedTerminal);
    // A platform setting that cannot be used: the line on the sysop's screen, on standard error
    // and in the system log, then exit code 1.
    [[noreturn]] void settingFailed(const char* line);
    // The system log's line naming the wire COM `com` got and where that came from.
    void noteWiring(int com);

    int argc_ = 0;
    char** argv_ = nullptr;
    SysopScreen screen_;
    // The sysop's terminal when curses drew on a descriptor of its own (/dev/tty), else -1.
    int terminalFd_ = -1;
    bool stdioWired_ = false;
    bool headlessChosen_ = false;  // TAVORIN_CONSOLE=none
    int keyboardFd_ = -1;
    bool keyboardEof_ = true;
    KeyDecoder decoder_;
    int64_t escapeSinceMs_ = -1;
    bool decoderPolled_ = true;  // pollKey has seen everything in decoder_
    std::unique_ptr<Wire> wires_[kComPorts];
    NoCarrierWire deadWire_;  // for a COM port number outside 1-4
    bool finished_ = false;
    bool hangupTaken_ = false;
    bool wiresCut_ = false;
    bool openingWire_ = false;
    // The local date and time of the whole second the coarse time of day last read, so that
    // the time zone is worked out at most once a second.
    time_t localSecond_ = -1;
    LocalClock localAtSecond_;
    // lineNews(): a wait has been made since it last said so; the coarse clock when it last did.
    bool waited_ = true;
    int64_t lineNewsAtMs_ = -1;
};

HostBackend hostBackend;

void finishAtExit() { hostBackend.finish(); }

// A setting's value, or null when it is not set or empty.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool isMono(const char* value) { return strcasecmp(value, "mono") == 0 || std::strcmp(value, "7") == 0; }
bool isColor(const char* value) {
    return strcasecmp(value, "color") == 0 || strcasecmp(value, "colour") == 0 || std::strcmp(value, "3") == 0;
}

bool isIrq(const char* value) {
    if (std::strlen(value) > 2) return false;
    int irq = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        irq = irq * 10 + (*c - '0');
    }
    return irq <= 15;
}

// The platform settings, read before anything is shown: false, with a line naming the setting,
// its value and the reason, for the first one that cannot be used.
bool checkSettings(Problem& problem) {
    auto fail = [&problem](const char* name, const char* value, const char* reason) {
        std::snprintf(problem.text, sizeof problem.text, "%s=\"%s\": %s", name, value, reason);
        return false;
    };
    for (int com = 1; com <= kComPorts; ++com) {
        char name[] = "TAVORIN_COM0";
        name[sizeof name - 2] = static_cast<char>('0' + com);
        if (const char* value = setting(name)) {
            Wiring wiring;
            Problem reason;
            if (!parseWiring(value, wiring, reason)) return fail(name, value, reason.text);
        }
        char irqName[] = "TAVORIN_COM0_IRQ";
        irqName[11] = static_cast<char>('0' + com);
        if (const char* value = setting(irqName); value != nullptr && !isIrq(value))
            return fail(irqName, value, "not an IRQ from 0 to 15");
    }
    if (const char* value = setting("TAVORIN_CONSOLE");
        value != nullptr && strcasecmp(value, "tty") != 0 && strcasecmp(value, "none") != 0) {
        return fail("TAVORIN_CONSOLE", value, "neither \"tty\" nor \"none\"");
    }
    if (const char* value = setting("TAVORIN_VIDEO"); value != nullptr && !isMono(value) && !isColor(value))
        return fail("TAVORIN_VIDEO", value, "neither \"color\" nor \"mono\"");
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        char name[] = "TAVORIN_DRIVE_?";
        name[sizeof name - 2] = drive;
        const char* value = setting(name);
        if (value == nullptr) continue;
        if (value[0] != '/') return fail(name, value, "not an absolute path");
        struct stat status {};
        if (stat(value, &status) != 0) return fail(name, value, std::strerror(errno));
        if (!S_ISDIR(status.st_mode)) return fail(name, value, "not a directory");
    }
    return true;
}

// The video mode the door finds: 7 (monochrome) or 3 (colour) as TAVORIN_VIDEO says ("mono"
// or "color"), else monochrome only on a terminal without colours.
uint8_t videoModeAtStart(bool terminalWithoutColours) {
    const char* choice = setting("TAVORIN_VIDEO");
    if (choice != nullptr && isMono(choice)) return 7;
    if (choice != nullptr && isColor(choice)) return 3;
    return terminalWithoutColours ? 7 : 3;
}

void HostBackend::endOnSignalOrHangup() {
    endOnSignal();
    // The end's output is over: what the callers did not take is dropped, and the door's last
    // bytes go nowhere, as to a caller who hung up.
    if (endOutputDeadline() >= 0 && !wiresCut_ && monotonicMs() >= endOutputDeadline()) {
        wiresCut_ = true;
        for (auto& wire : wires_) {
            if (wire) wire->shutdown();
        }
    }
    if (!hangupSeen() || hangupTaken_ || endOutputDeadline() >= 0) return;
    for (const auto& wire : wires_) {
        if (wire) return;
    }
    hangupTaken_ = true;  // the exit handlers' own platform calls must not end it again
    platform::endProgram(0);
}

void HostBackend::start(int argc, char** argv) {
    argc_ = argc;
    argv_ = argv;
    installSignalHandlers();
    keepDiagnosticFolder();
    Problem problem;
    const bool settingsUsable = checkSettings(problem);

    for (int com = 1; com <= kComPorts; ++com) {
        char name[] = "TAVORIN_COM0";
        name[11] = static_cast<char>('0' + com);
        if (startsWith(std::getenv(name), "stdio")) stdioWired_ = true;
    }
    bool standardIsTerminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    // A terminal that is not the controlling one is a BBS's pty for its caller, not the sysop's.
    const bool sysopOnStandard = standardIsTerminal && standardIoKind() == StandardIo::ControllingTerminal;
    const char* choice = std::getenv("TAVORIN_CONSOLE");
    headlessChosen_ = choice != nullptr && strcasecmp(choice, "none") == 0;
    bool wantTerminal = choice != nullptr && strcasecmp(choice, "tty") == 0    ? true
                        : choice != nullptr && strcasecmp(choice, "none") == 0 ? false
                                                                               : sysopOnStandard && !stdioWired_;

    if (wantTerminal) {
        int inFd = STDIN_FILENO;
        int outFd = STDOUT_FILENO;
        if (!standardIsTerminal || stdioWired_) {
            // Standard input and output are the caller's line, or not a terminal at all: the
            // sysop's screen is the controlling terminal.
            terminalFd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            inFd = outFd = terminalFd_;
        }
        if (inFd >= 0) {
            // ncursesw writes the glyphs in the locale's encoding; a process started without
            // one (a BBS, a service) still has a UTF-8 terminal in front of it.
            std::setlocale(LC_CTYPE, "");
            if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
            if (screen_.open(inFd, outFd)) {
                keyboardFd_ = inFd;
            } else if (terminalFd_ >= 0) {
                ::close(terminalFd_);
                terminalFd_ = -1;
            }
        }
    }
    if (!screen_.isOpen()) keyboardFd_ = stdioWired_ ? -1 : STDIN_FILENO;
    keyboardEof_ = keyboardFd_ < 0;

    installBackend(this);
    resetMachine(videoModeAtStart(screen_.isOpen() && !screen_.hasColors()));
    std::atexit(finishAtExit);
    noteTerminal(wantTerminal);
    if (!settingsUsable) settingFailed(problem.text);
}

// A drop file put the caller on standard input and output: the keyboard no longer reads them.
void HostBackend::defaultWiringSet(int com) {
    if (stdioWired_ || !startsWith(comWiring(com).text, "stdio")) return;
    stdioWired_ = true;
    if (keyboardFd_ == STDIN_FILENO && !screen_.isOpen()) {
        keyboardFd_ = -1;
        keyboardEof_ = true;
    }
}

void HostBackend::noteTerminal(bool wantedTerminal) {
    char line[256];
    line[0] = '\0';
    const char* term = std::getenv("TERM");
    char named[96];
    if (term == nullptr || *term == '\0')
        std::snprintf(named, sizeof named, "TERM is not set");
    else
        std::snprintf(named, sizeof named, "TERM \"%.60s\" is unknown to terminfo", term);
    if (wantedTerminal && screen_.fellBack() && screen_.isOpen()) {
        std::snprintf(line, sizeof line, "%s; the sysop's screen is drawn for an ANSI terminal", named);
    } else if (wantedTerminal && screen_.fellBack()) {
        std::snprintf(line, sizeof line, "%s and no ANSI description is installed; the door runs without the sysop's screen",
                      named);
    }
    if (line[0] != '\0') writeDiagnostic(line, Severity::Notice, standardErrorFree(true));
    if (screen_.isOpen() && screen_.columns() < 80) {
        std::snprintf(line, sizeof line, "the terminal is %d columns wide; the sysop's screen needs 80, its right side is cut",
                      screen_.columns());
        writeDiagnostic(line, Severity::Notice, standardErrorFree(true));
    }
}

void HostBackend::settingFailed(const char* line) {
    platform::conWriteByte(7);
    platform::conWriteByte(7);
    for (const char* c = "tavorin: "; *c != '\0'; ++c) platform::conWriteByte(static_cast<uint8_t>(*c));
    for (const char* c = line; *c != '\0'; ++c) platform::conWriteByte(static_cast<uint8_t>(*c));
    platform::conWrite("\r\n");
    platform::diagnostic(line);
    platform::endProgram(1);
}

bool HostBackend::standardErrorFree(bool evenOnScreen) {
    if (fcntl(STDERR_FILENO, F_GETFD) < 0) return false;
    // The sysop reads the screen where it is drawn.
    if (!evenOnScreen && screen_.isOpen() && sameFile(STDERR_FILENO, screen_.outputDescriptor())) return false;
    // The caller's line, whether its wire is open yet or not.
    for (int com = 1; com <= kComPorts; ++com) {
        const ComWiring configured = comWiring(com);
        Wiring wiring;
        Problem ignored;
        if (!parseWiring(configured.text, wiring, ignored)) {
            // A wiring with a mistake after its kind (an unknown option) still names the line.
            if (strncasecmp(configured.text, "stdio", 5) == 0) {
                wiring.kind = WireKind::Stdio;
            } else if (strncasecmp(configured.text, "fd:", 3) == 0) {
                wiring.kind = WireKind::Fd;
                wiring.fd = std::atoi(configured.text + 3);
            } else {
                continue;
            }
        }
        if (wiring.kind == WireKind::Stdio
            && (sameFile(STDERR_FILENO, STDIN_FILENO) || sameFile(STDERR_FILENO, STDOUT_FILENO))) {
            return false;
        }
        if (wiring.kind == WireKind::Fd && sameFile(STDERR_FILENO, wiring.fd)) return false;
        if (wiring.kind == WireKind::Tty) {
            char path[sizeof configured.text];
            std::snprintf(path, sizeof path, "%.*s", static_cast<int>(wiring.argument.size()), wiring.argument.data());
            if (sameFile(STDERR_FILENO, path)) return false;
        }
    }
    for (const auto& wire : wires_) {
        if (wire && (sameFile(STDERR_FILENO, wire->pollDescriptor()) || sameFile(STDERR_FILENO, wire->writeDescriptor())))
            return false;
    }
    return true;
}

void HostBackend::diagnostic(std::string_view line, Severity severity) {
    writeDiagnostic(line, severity, standardErrorFree());
}

LocalClock HostBackend::now() {
    endOnSignalOrHangup();
    // The coarse time of day is read at every BIOS tick read and every idle test: a few
    // nanoseconds, where the exact clock and the time zone cost tens.
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (ts.tv_sec != localSecond_) {
        struct tm local {};
        localtime_r(&ts.tv_sec, &local);
        localSecond_ = ts.tv_sec;
        localAtSecond_.year = static_cast<uint16_t>(local.tm_year + 1900);
        localAtSecond_.month = static_cast<uint8_t>(local.tm_mon + 1);
        localAtSecond_.day = static_cast<uint8_t>(local.tm_mday);
        localAtSecond_.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
        // A leap second (tm_sec 60) counts as the last second of its minute.
        int second = local.tm_sec > 59 ? 59 : local.tm_sec;
        localAtSecond_.msOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + second) * 1000;
    }
    LocalClock clock = localAtSecond_;
    clock.msOfDay += static_cast<int32_t>(ts.tv_nsec / 1000000);
    return clock;
}

void HostBackend::noteWaitMade() {
    waited_ = true;
    for (auto& wire : wires_) {
        if (wire) wire->waitMade();
    }
}

bool HostBackend::lineNews() {
    if (waited_) {
        waited_ = false;
        return true;
    }
    // Otherwise the line is read again once the coarse clock has moved on.
    const int64_t nowMs = monotonicCoarseMs();
    if (nowMs == lineNewsAtMs_) return false;
    lineNewsAtMs_ = nowMs;
    return true;
}

bool HostBackend::flushWires() {
    bool roomMade = false;
    for (auto& wire : wires_) {
        if (!wire) continue;
        const bool held = wire->writeDescriptor() >= 0;
        wire->flush();
        if (held && wire->writeDescriptor() < 0) roomMade = true;
    }
    return roomMade;
}

void HostBackend::waitForInput(int maxMs) {
    endOnSignalOrHangup();
    screen_.drawPending();
    // A device that took the bytes it had held back can take the UART's next one: a send wait
    // goes on at once instead of sleeping on its clock.
    if (flushWires()) return;
    // Bytes read since the last key poll may be keys now: this wait is called off, once, so
    // that a loop that polls keys sees them. A loop that does not (a send wait) is not woken
    // by them again.
    if (!decoder_.empty() && !decoderPolled_) {
        decoderPolled_ = true;
        return;
    }
    noteWaitMade();
    // The time of day is coarse: a wait for its next tick or second lasts one step of it longer,
    // or it would wake a step early, see no change and wait again.
    int timeoutMs = maxMs <= 0 ? 0 : maxMs + coarseClockStepMs();
    // At the end, a send wait wakes when the end's output is over.
    if (!wiresCut_) timeoutMs = withinEndOutput(timeoutMs);
    if (escapeSinceMs_ >= 0) {
        int64_t left = kEscapeDelayMs - (monotonicMs() - escapeSinceMs_);
        if (left < timeoutMs) timeoutMs = left < 0 ? 0 : static_cast<int>(left);
    }

    struct pollfd fds[2 + 2 * kComPorts];
    int count = 0;
    if (signalWakeDescriptor() >= 0) fds[count++] = {signalWakeDescriptor(), POLLIN, 0};
    // Decoded keys still waiting here mean the BIOS buffer is full: more typing cannot be
    // taken before the door reads a key, so the keyboard is not waited on then (it would wake
    // the wait at once, again and again). An ESC waiting for the rest of its sequence is.
    bool keysWaiting = !decoder_.empty() && escapeSinceMs_ < 0;
    int keyboardAt = -1;
    if (keyboardFd_ >= 0 && !keyboardEof_ && !keysWaiting && decoder_.room() > 0) {
        keyboardAt = count;
        fds[count++] = {keyboardFd_, POLLIN, 0};
    }
    for (auto& wire : wires_) {
        if (!wire) continue;
        if (wire->pollDescriptor() >= 0) fds[count++] = {wire->pollDescriptor(), POLLIN, 0};
        // Bytes the device did not take (a full pty or serial device) go on as soon as it takes
        // them again, whether or not the UART's transmitter waits for them: the door may be
        // waiting for a key the caller answers only once the screen has arrived.
        if (wire->writeDescriptor() >= 0) fds[count++] = {wire->writeDescriptor(), POLLOUT, 0};
    }
    if (poll(fds, static_cast<nfds_t>(count), timeoutMs) > 0) {
        if (fds[0].fd == signalWakeDescriptor() && fds[0].revents != 0) drainSignalWake();
        // What the sysop typed (or the keyboard's end) is taken in now, so that the keyboard
        // does not wake the next wait at once while the loop is not polling keys.
        if (keyboardAt >= 0 && fds[keyboardAt].revents != 0) fillKeyboard();
    }
    endOnSignalOrHangup();
}

void HostBackend::delay(int ms) {
    endOnSignalOrHangup();
    screen_.drawPending();
    flushWires();
    noteWaitMade();
    int64_t deadline = monotonicMs() + (ms < 0 ? 0 : ms);
    for (;;) {
        int64_t left = deadline - monotonicMs();
        if (left <= 0) return;
        // The line's held bytes go on as the device takes them, through the delay too.
        struct pollfd fds[1 + kComPorts];
        int count = 0;
        if (signalWakeDescriptor() >= 0) fds[count++] = {signalWakeDescriptor(), POLLIN, 0};
        for (auto& wire : wires_) {
            if (wire && wire->writeDescriptor() >= 0) fds[count++] = {wire->writeDescriptor(), POLLOUT, 0};
        }
        if (poll(fds, static_cast<nfds_t>(count), static_cast<int>(left)) > 0) {
            if (count > 0 && fds[0].fd == signalWakeDescriptor() && fds[0].revents != 0) drainSignalWake();
            flushWires();
        }
        endOnSignalOrHangup();
    }
}

void HostBackend::fillKeyboard() {
    if (keyboardFd_ < 0 || keyboardEof_ || decoder_.room() == 0) return;
    // A test with poll() first, then one read(): the descriptor is shared with the shell that
    // started us and must stay blocking.
    struct pollfd test = {keyboardFd_, POLLIN, 0};
    if (poll(&test, 1, 0) <= 0 || test.revents == 0) return;
    uint8_t buffer[KeyDecoder::kCapacity];
    ssize_t n = read(keyboardFd_, buffer, static_cast<size_t>(decoder_.room()));
    if (n > 0) {
        decoder_.feed(buffer, static_cast<int>(n));
        decoderPolled_ = false;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        keyboardEof_ = true;  // end of the piped input, or the terminal is gone
    }
}

bool HostBackend::pollKey(uint8_t& character, uint8_t& scanCode) {
    endOnSignalOrHangup();
    fillKeyboard();
    if (decoder_.empty()) {
        escapeSinceMs_ = -1;
        return false;
    }
    decoderPolled_ = true;
    bool settled = keyboardEof_ || (escapeSinceMs_ >= 0 && monotonicMs() - escapeSinceMs_ >= kEscapeDelayMs);
    BiosKey key;
    if (decoder_.next(key, settled)) {
        escapeSinceMs_ = -1;
        character = key.character;
        scanCode = key.scanCode;
        return true;
    }
    escapeSinceMs_ = decoder_.empty() ? -1 : (escapeSinceMs_ >= 0 ? escapeSinceMs_ : monotonicMs());
    return false;
}

bool HostBackend::keyboardEnded() {
    fillKeyboard();
    return keyboardEof_ && decoder_.empty();
}

void HostBackend::present(const uint8_t* video, int cursorColumn, int cursorRow,
                          bool cursorVisible, bool force) {
    screen_.present(video, cursorColumn, cursorRow, cursorVisible, force);
}

Wire& HostBackend::wire(int com) {
    if (com < 1 || com > kComPorts) return deadWire_;
    auto& wire = wires_[com - 1];
    // The exit-handler chain of an end that came during a listen wire's wait touches the port
    // again: it finds no line there.
    if (!wire && openingWire_) return deadWire_;
    if (!wire) {
        openingWire_ = true;
        bool waitEnded = false;
        Problem problem;
        wire = openComWire(com, problem, this, &waitEnded);
        openingWire_ = false;
        if (waitEnded) {
            wire = std::make_unique<NoCarrierWire>();
            endOnSignal();
            platform::endProgram(0);
        }
        if (!wire) {
            // The port reads as one with nothing attached while the door ends.
            wire = std::make_unique<NoCarrierWire>();
            settingFailed(problem.text);
        }
        // A drop file that hands the door the caller on standard input (set after start-up
        // chose the keyboard) makes standard input the caller's: no longer the sysop's keys.
        if (keyboardFd_ == STDIN_FILENO && strncasecmp(comWiring(com).text, "stdio", 5) == 0) {
            keyboardFd_ = -1;
            keyboardEof_ = true;
        }
        noteWiring(com);
    }
    return *wire;
}

void HostBackend::noteWiring(int com) {
    const ComWiring wiring = comWiring(com);
    // A wrapper that chose the wiring may say how (tavorin-door without --com1).
    const char* note = setting("TAVORIN_WIRING_NOTE");
    char line[sizeof wiring.text + sizeof wiring.from + 160];
    std::snprintf(line, sizeof line, "COM%d: %s (%s%s%.150s)", com, wiring.text, wiring.from, note != nullptr ? "; " : "",
                  note != nullptr ? note : "");
    platform::diagnostic(line, Severity::Info);
}

void HostBackend::begin(const char* where) {
    Text message("Waiting for a caller on ");
    message += Text(where);
    message += Text(" (F9 ends)");
    platform::conWrite(message);
    platform::conWriteByte('\r');
    platform::conWriteByte('\n');
    presentScreen(true);
}

int HostBackend::wakeDescriptor() {
    return keyboardFd_ >= 0 && !keyboardEof_ && decoder_.room() > 0 ? keyboardFd_ : -1;
}

int HostBackend::wakeWithinMs() {
    if (escapeSinceMs_ < 0) return -1;
    const int64_t left = kEscapeDelayMs - (monotonicMs() - escapeSinceMs_);
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

bool HostBackend::sysopEnds() {
    // The sysop's terminal gone (a closed tmux window) ends the wait as F9 does.
    if (screen_.isOpen() && keyboardEnded()) return true;
    constexpr uint8_t kCtrlC = 3;
    constexpr uint8_t kEsc = 27;
    constexpr uint8_t kF9 = 0x43;
    uint8_t character = 0;
    uint8_t scanCode = 0;
    while (pollKey(character, scanCode)) {
        if (character == kCtrlC || character == kEsc || (character == 0 && scanCode == kF9)) return true;
    }
    return false;
}

Text HostBackend::paramStr(int index) {
    if (index < 0 || index >= argc_ || argv_[index] == nullptr) return Text();
    return Text(argv_[index]);
}

Text HostBackend::getEnv(const char* name) {
    if (std::strcmp(name, "COMSPEC") == 0) {
        const char* shell = std::getenv("COMSPEC");
        if (shell == nullptr || *shell == '\0') shell = std::getenv("SHELL");
        if (shell == nullptr || *shell == '\0') shell = "/bin/sh";
        return Text(shell);
    }
    const char* value = std::getenv(name);
    return value != nullptr ? Text(value) : Text();
}

// What the child's standard input, output and error are: the sysop's terminal, never the
// caller's line. -1 keeps ours.
int HostBackend::childStandardDescriptor() const {
    if (terminalFd_ >= 0) return terminalFd_;
    if (!screen_.isOpen() && stdioWired_) return -2;  // /dev/null
    return -1;
}

// A program's path and its command line split at blanks, as execv takes them.
struct ExecArguments {
    char path[Text::kCapacity + 1];
    char words[Text::kCapacity + 1];
    char* list[Text::kCapacity / 2 + 3];

    ExecArguments(const Text& program, const Text& commandLine) {
        std::memcpy(path, program.data(), static_cast<size_t>(program.length()));
        path[program.length()] = '\0';
        std::memcpy(words, commandLine.data(), static_cast<size_t>(commandLine.length()));
        words[commandLine.length()] = '\0';
        int count = 0;
        list[count++] = path;
        for (char* p = words; *p != '\0';) {
            while (*p == ' ') *p++ = '\0';
            if (*p == '\0') break;
            list[count++] = p;
            while (*p != '\0' && *p != ' ') ++p;
        }
        list[count] = nullptr;
    }
};

// In the forked child: the signals as a new program expects them, standard input, output and
// error on `standardFd` (when >= 0), then the program. A failed execv is reported through
// `reportFd` (when >= 0).
[[noreturn]] void execInChild(ExecArguments& arguments, int standardFd, int reportFd) {
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGSEGV, SIGBUS, SIGFPE,
                             SIGILL, SIGABRT}) {
        signal(signalNumber, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (standardFd >= 0) {
        dup2(standardFd, STDIN_FILENO);
        dup2(standardFd, STDOUT_FILENO);
        dup2(standardFd, STDERR_FILENO);
    }
    execv(arguments.path, arguments.list);
    int error = errno;
    if (reportFd >= 0) {
        [[maybe_unused]] ssize_t ignored = write(reportFd, &error, sizeof error);
    }
    _exit(127);
}

// Waits for the child's end. An end request or a hang-up meanwhile hangs the child up (as a
// terminal's hang-up would a shell) and kills it if it is still there a moment later, so that
// the door can end.
void waitForChild(pid_t child) {
    int64_t hungUpAtMs = -1;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return;
        if (hungUpAtMs < 0 && (pendingSignal() != 0 || hangupSeen())) {
            kill(child, SIGHUP);
            kill(child, SIGCONT);
            hungUpAtMs = monotonicMs();
        } else if (hungUpAtMs >= 0 && monotonicMs() - hungUpAtMs >= kChildHangUpMs) {
            kill(child, SIGKILL);
        }
        // SIGCHLD and the end signals make the wake descriptor readable.
        struct pollfd wake = {signalWakeDescriptor(), POLLIN, 0};
        const int waitMs = hungUpAtMs >= 0 || wake.fd < 0 ? 20 : -1;
        if (poll(&wake, wake.fd >= 0 ? 1 : 0, waitMs) > 0) drainSignalWake();
    }
}

// Runs the program to its end; false when it could not be started.
bool runToEnd(ExecArguments& arguments, int standardFd) {
    // The child reports a failed execv through this pipe; a successful one closes it.
    int report[2];
    bool haveReport = pipe2(report, O_CLOEXEC) == 0;
    pid_t child = fork();
    if (child == 0) execInChild(arguments, standardFd, haveReport ? report[1] : -1);
    bool started = child > 0;
    if (haveReport) {
        ::close(report[1]);
        if (started) {
            int error = 0;
            ssize_t n;
            do {
                n = read(report[0], &error, sizeof error);
            } while (n < 0 && errno == EINTR);
            if (n > 0) started = false;
        }
        ::close(report[0]);
    }
    if (child > 0) waitForChild(child);
    return started;
}

int HostBackend::exec(const Text& program, const Text& commandLine) {
    if (program.empty()) return dosError::kFileNotFound;
    ExecArguments arguments(program, commandLine);

    flushWires();
    screen_.suspend();
    int standard = childStandardDescriptor();
    int nullFd = standard == -2 ? open("/dev/null", O_RDWR | O_CLOEXEC) : -1;

    // While the child has the terminal, its Ctrl+C and Ctrl+\ are its own, not the door's end.
    passTerminalSignals(true);
    const bool started = runToEnd(arguments, standard == -2 ? nullFd : standard);
    if (nullFd >= 0) ::close(nullFd);
    passTerminalSignals(false);
    screen_.resume();
    noteWaitMade();
    return started ? 0 : dosError::kFileNotFound;
}

void HostBackend::releaseTimeSlice() {
    flushWires();
    // Until the next whole second of the time of day: the key wait reads whole seconds, so it
    // sees its clock move, and an idle door wakes once a second.
    LocalClock clock = now();
    waitForInput(1000 - clock.msOfDay % 1000 + 1);
}

void HostBackend::intCall(uint8_t vector, Registers& regs) {
    uint8_t ah = static_cast<uint8_t>(regs.ax >> 8);
    switch (vector) {
        case 0x21:
            if (regs.ax == 0x2B01) {
                regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | 0xFF);  // invalid date: no DESQview
            } else if (ah == 0x30) {
                regs.ax = 0x0007;  // DOS 7.0; an OS/2 box would report 20 or more
            }
            break;
        case 0x2F:
            if (regs.ax == 0x1600) {
                regs.ax = 0x0004;  // enhanced mode present: the time-slice release is offered
            } else if (regs.ax == 0x1680) {
                releaseTimeSlice();
                regs.ax &= 0xFF00;  // AL = 0: released
            }
            break;
        default:
            break;  // 15h: DESQview's calls; there is no DESQview to give the processor to
    }
}

void HostBackend::finish() {
    if (finished_) return;
    finished_ = true;
    for (auto& wire : wires_) {
        if (wire) wire->shutdown();
    }
    screen_.close();
}

void HostBackend::terminate(int code) {
    finish();
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace

void start(int argc, char** argv) { hostBackend.start(argc, argv); }

}  // namespace platform::host
