// The simulated back end: a virtual clock that moves only when the door waits (or the test says
// so), a scripted keyboard, scripted callers on the COM ports, and captured bell and line
// output. Deterministic: nothing here reads the real clock or the real terminal.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/port_bus.h"
#include "platform/sim.h"
#include "platform/sim/faulty_files.h"

namespace platform::sim {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kStallLimitMs = 2 * kMsPerDay;
constexpr int kComPorts = 4;
// What a line without a room limit reserves for the bytes after one that went the whole way.
constexpr size_t kSpanRoom = 40;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

struct TimedBytes {
    int64_t atMs;
    std::string bytes;
};

class SimWire : public Wire {
public:
    explicit SimWire(const int64_t& clock) : clock_(clock) {}

    void reset() {
        attached = false;
        carrier_ = false;
        cts_ = false;
        incoming.clear();
        scheduled.clear();
        output.clear();
        held.clear();
        room = -1;
    }

    void releaseDue() {
        while (!scheduled.empty() && scheduled.front().atMs <= clock_) {
            incoming.insert(incoming.end(), scheduled.front().bytes.begin(),
                            scheduled.front().bytes.end());
            scheduled.erase(scheduled.begin());
        }
    }
    int64_t nextEventMs() const { return scheduled.empty() ? INT64_MAX : scheduled.front().atMs; }
    void schedule(int64_t atMs, const std::string& bytes) {
        auto at = std::upper_bound(scheduled.begin(), scheduled.end(), atMs,
                                   [](int64_t t, const TimedBytes& b) { return t < b.atMs; });
        scheduled.insert(at, TimedBytes{atMs, bytes});
    }

    size_t receive(uint8_t* buffer, size_t capacity) override {
        releaseDue();
        size_t n = 0;
        while (n < capacity && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    bool transmitterReady() override { return room < 0 || held.size() < static_cast<size_t>(room); }
    // A batching wire's span: the bytes the line takes without another look.
    size_t reserve() override {
        if (!attached) return 0;
        return room < 0 ? kSpanRoom : static_cast<size_t>(room) - std::min(held.size(), static_cast<size_t>(room));
    }
    void transmit(uint8_t byte) override {
        if (!attached) return;
        if (room < 0) {
            output += static_cast<char>(byte);
        } else {
            held += static_cast<char>(byte);
        }
    }
    // The device takes what it held back: its reader emptied it meanwhile.
    void flush() override {
        output += held;
        held.clear();
    }
    bool carrier() override { return carrier_; }
    bool clearToSend() override { return cts_; }
    void setModemControl(bool, bool) override {}
    void setLineFormat(uint32_t, uint8_t) override {}
    int pollDescriptor() const override { return -1; }
    void shutdown() override {}

    bool attached = false;
    bool carrier_ = false;
    bool cts_ = false;
    std::deque<uint8_t> incoming;
    std::vector<TimedBytes> scheduled;
    std::string output;
    // A device that takes at most `room` bytes between two flushes (-1: any number), and what
    // it holds of them.
    int room = -1;
    std::string held;

private:
    const int64_t& clock_;
};

struct TimedKey {
    int64_t atMs;
    uint8_t character;
    uint8_t scanCode;
};

class SimBackend : public Backend {
public:
    SimBackend() {
        for (auto& w : wires_) w = new SimWire(nowMs_);  // lives as long as the program
    }

    void reset() {
        startDay_ = daysFromCivil(1995, 7, 4);
        nowMs_ = 12 * 3600000LL;
        steadyMs_ = nowMs_;
        wallStepMs_ = 0;
        limitMs_ = nowMs_ + kStallLimitMs;
        delayedMs_ = 0;
        keys_.clear();
        scheduledKeys_.clear();
        keyboardEnded_ = false;
        bells_ = 0;
        host_ = Host::None;
        log_.clear();
        diagnostics_.clear();
        arguments_.clear();
        environment_.clear();
        standardIo_ = StandardIo::Neither;
        sockets_.clear();
        faultyFiles().reset();
        execHook_ = nullptr;
        backgroundRuns_.clear();
        for (SimWire* w : wires_) w->reset();
    }

    // ---- clock
    void setDateTime(int year, int month, int day, int hour, int minute, int second) {
        startDay_ = daysFromCivil(year, month, day);
        nowMs_ = (hour * 3600LL + minute * 60LL + second) * 1000;
        wallStepMs_ = 0;
        limitMs_ = nowMs_ + kStallLimitMs;
    }
    void stepClock(int64_t ms) { wallStepMs_ += ms; }
    void advance(int64_t ms) {
        if (ms <= 0) return;
        nowMs_ += ms;
        steadyMs_ += ms;
        limitMs_ += ms;  // the test's own advances do not count against the door
    }
    // The door waits: the clock runs on, and a door that would wait for ever is stopped.
    void runClock(int64_t ms) {
        if (ms <= 0) return;
        nowMs_ += ms;
        steadyMs_ += ms;
        if (nowMs_ > limitMs_) {
            char reason[120];
            std::snprintf(reason, sizeof reason,
                          "the door waited two virtual days with nothing left to happen "
                          "(virtual time %lld ms)",
                          static_cast<long long>(nowMs_));
            throw Stalled{reason};
        }
    }
    int64_t nowMsValue() const { return nowMs_; }
    int64_t delayed() const { return delayedMs_; }

    // ---- keyboard
    void pushKey(uint8_t character, uint8_t scanCode) { keys_.push_back({character, scanCode}); }
    void pushKeyAt(int64_t atMs, uint8_t character, uint8_t scanCode) {
        auto at = std::upper_bound(scheduledKeys_.begin(), scheduledKeys_.end(), atMs,
                                   [](int64_t t, const TimedKey& k) { return t < k.atMs; });
        scheduledKeys_.insert(at, TimedKey{atMs, character, scanCode});
    }
    void endKeyboard() { keyboardEnded_ = true; }
    int bells() const { return bells_; }

    void setHost(Host host) { host_ = host; }
    const std::vector<std::string>& log() const { return log_; }
    const std::vector<std::string>& diagnostics() const { return diagnostics_; }
    void setArguments(const std::vector<std::string>& arguments) { arguments_ = arguments; }
    void setEnvValue(const std::string& name, const std::string& value) { environment_[name] = value; }
    void setStandardIoKind(StandardIo kind) { standardIo_ = kind; }
    void setSocketDescriptors(const std::vector<int32_t>& fds) { sockets_ = fds; }
    StandardIo standardIo() override { return standardIo_; }
    bool isSocket(int32_t fd) override { return std::find(sockets_.begin(), sockets_.end(), fd) != sockets_.end(); }
    void setHook(ExecHook hook) { execHook_ = hook; }
    SimWire& simWire(int com) { return *wires_[com - 1]; }
    void setCallsBetweenLineAsks(int calls) { callsBetweenLineAsks_ = calls; }

    // ---- Backend
    int callsBetweenLineAsks() const override { return callsBetweenLineAsks_; }
    int64_t steadyMs() override { return steadyMs_; }
    LocalClock now() override {
        const int64_t wall = nowMs_ + wallStepMs_;
        const int64_t ms = wall < 0 ? 0 : wall;
        const int64_t days = startDay_ + ms / kMsPerDay;
        int y = 0;
        int m = 0;
        int d = 0;
        civilFromDays(days, y, m, d);
        LocalClock clock;
        clock.year = static_cast<uint16_t>(y);
        clock.month = static_cast<uint8_t>(m);
        clock.day = static_cast<uint8_t>(d);
        clock.dayOfWeek = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
        clock.msOfDay = static_cast<int32_t>(ms % kMsPerDay);
        return clock;
    }

    void waitForInput(int maxMs) override {
        releaseDueKeys();
        for (SimWire* w : wires_) w->releaseDue();
        if (maxMs <= 0) return;
        int64_t until = nowMs_ + maxMs;
        if (!scheduledKeys_.empty()) until = std::min(until, scheduledKeys_.front().atMs);
        for (SimWire* w : wires_) until = std::min(until, w->nextEventMs());
        runClock(until - nowMs_);
    }

    void delay(int ms) override {
        if (ms <= 0) return;
        runClock(ms);
        delayedMs_ += ms;
    }

    bool pollKey(uint8_t& character, uint8_t& scanCode) override {
        releaseDueKeys();
        if (keys_.empty()) return false;
        character = keys_.front().character;
        scanCode = keys_.front().scanCode;
        keys_.pop_front();
        return true;
    }
    bool keyboardEnded() override {
        releaseDueKeys();
        return keyboardEnded_ && keys_.empty() && scheduledKeys_.empty();
    }

    void present(const uint8_t*, int, int, bool, bool) override {}
    void bell() override { ++bells_; }

    Wire& wire(int com) override { return *wires_[(com >= 1 && com <= kComPorts) ? com - 1 : 0]; }

    int paramCount() override { return static_cast<int>(arguments_.size()); }
    Text paramStr(int index) override {
        if (index == 0) return Text("TAVORIN");
        if (index < 1 || index > static_cast<int>(arguments_.size())) return Text();
        return Text(arguments_[static_cast<size_t>(index - 1)]);
    }
    Text getEnv(const char* name) override {
        auto it = environment_.find(name);
        return it == environment_.end() ? Text() : Text(it->second);
    }

    int exec(const Text& program, const Text& commandLine) override {
        if (execHook_ == nullptr) return dosError::kFileNotFound;
        return execHook_(program, commandLine);
    }

    int runInBackground(const Text& program, const uint8_t* input, int length, int) override {
        std::vector<std::string> screen;
        for (int row = 1; row <= kScreenRows; ++row) screen.push_back(screenRow(row));
        backgroundRuns_.push_back({std::string(program.view()), std::string(reinterpret_cast<const char*>(input), size_t(length)),
                                   screen, simWire(1).output});
        return 0;
    }
    std::vector<BackgroundRun> backgroundRuns_;

    void diagnostic(std::string_view line, Severity) override {
        diagnostics_.emplace_back("tavorin: ");
        diagnostics_.back() += line;
    }

    FileSystem& files() override { return faultyFiles(); }

    void intCall(uint8_t vector, Registers& regs) override {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%02X:%04X", vector, regs.ax);
        log_.emplace_back(entry);
        const bool desqview = host_ == Host::Desqview || host_ == Host::DesqviewInWindows;
        const bool windows = host_ == Host::Windows || host_ == Host::DesqviewInWindows;
        auto setAl = [&regs](uint8_t al) { regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | al); };
        if (vector == 0x21 && regs.ax == 0x2B01) {
            // DOS refuses the impossible date; DESQview answers its installation check instead.
            setAl(desqview ? 0x00 : 0xFF);
        } else if (vector == 0x21 && (regs.ax >> 8) == 0x30) {
            uint8_t major = 5;
            uint8_t minor = 0;
            if (host_ == Host::Os2v20) {
                major = 20;
                minor = 0;
            } else if (host_ == Host::Os2v21) {
                major = 20;
                minor = 30;
            }
            regs.ax = static_cast<uint16_t>((minor << 8) | major);
        } else if (vector == 0x2F && regs.ax == 0x1600) {
            setAl(windows ? 0x03 : 0x00);
        } else if (vector == 0x2F && regs.ax == 0x1680) {
            setAl(0x00);
            runClock((nowMs_ / 1000 + 1) * 1000 - nowMs_);
        }
    }
    void os2IdleHalt() override { log_.emplace_back("HLT"); }

    [[noreturn]] void terminate(int code) override { throw ProgramEnd{code}; }

private:
    struct Key {
        uint8_t character;
        uint8_t scanCode;
    };
    void releaseDueKeys() {
        while (!scheduledKeys_.empty() && scheduledKeys_.front().atMs <= nowMs_) {
            keys_.push_back({scheduledKeys_.front().character, scheduledKeys_.front().scanCode});
            scheduledKeys_.erase(scheduledKeys_.begin());
        }
    }

    int64_t startDay_ = 0;
    int64_t nowMs_ = 0;
    // The clock that only runs forward, and how far the time of day has been stepped from
    // nowMs_ (forwards or backwards) since it was last set.
    int64_t steadyMs_ = 0;
    int64_t wallStepMs_ = 0;
    int64_t limitMs_ = 0;
    int64_t delayedMs_ = 0;
    std::deque<Key> keys_;
    std::vector<TimedKey> scheduledKeys_;
    bool keyboardEnded_ = false;
    int bells_ = 0;
    Host host_ = Host::None;
    std::vector<std::string> log_;
    std::vector<std::string> diagnostics_;
    std::vector<std::string> arguments_;
    std::map<std::string, std::string> environment_;
    StandardIo standardIo_ = StandardIo::Neither;
    std::vector<int32_t> sockets_;
    ExecHook execHook_ = nullptr;
    int callsBetweenLineAsks_ = 0;
    SimWire* wires_[kComPorts] = {};
};

SimBackend& sim() {
    static SimBackend* machine = new SimBackend();  // never destroyed: no exit-time order issues
    return *machine;
}

SimWire& wireOf(int com) { return sim().simWire(com >= 1 && com <= kComPorts ? com : 1); }

}  // namespace

void reset() { resetAskingLineEvery(0); }

void resetAskingLineEvery(int calls) {
    sim().reset();
    sim().setCallsBetweenLineAsks(calls);
    installBackend(&sim());
    resetMachine(3);
}

void setCommandLine(const std::vector<std::string>& arguments) { sim().setArguments(arguments); }
void setEnv(const std::string& name, const std::string& value) { sim().setEnvValue(name, value); }
void setStandardIo(StandardIo kind) { sim().setStandardIoKind(kind); }
void setSockets(const std::vector<int32_t>& descriptors) { sim().setSocketDescriptors(descriptors); }
void setVideoMode(uint8_t mode) { setVideoModeFound(mode); }

void setDateTime(int year, int month, int day, int hour, int minute, int second) {
    sim().setDateTime(year, month, day, hour, minute, second);
}
void advanceMs(int64_t ms) { sim().advance(ms); }
void stepClock(int64_t ms) { sim().stepClock(ms); }
int64_t nowMs() { return sim().nowMsValue(); }
int64_t delayedMs() { return sim().delayed(); }

void pushKey(uint8_t character) { sim().pushKey(character, 0); }
void pushExtended(uint8_t scanCode) { sim().pushKey(0, scanCode); }
void pushKeys(const std::string& text) {
    for (char c : text) sim().pushKey(static_cast<uint8_t>(c), 0);
}
void pushKeyAt(int64_t atMs, uint8_t character, uint8_t scanCode) {
    sim().pushKeyAt(atMs, character, scanCode);
}
void endKeyboard() { sim().endKeyboard(); }

uint8_t cellChar(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return 0;
    return videoMemory(0xB800)[(row - 1) * kScreenColumns * 2 + (column - 1) * 2];
}
uint8_t cellAttr(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return 0;
    return videoMemory(0xB800)[(row - 1) * kScreenColumns * 2 + (column - 1) * 2 + 1];
}
std::string screenRow(int row) {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column)
        text += static_cast<char>(cellChar(column, row));
    return text;
}
int bellCount() { return sim().bells(); }

void setHost(Host host) { sim().setHost(host); }
const std::vector<std::string>& interruptLog() { return sim().log(); }
const std::vector<std::string>& diagnostics() { return sim().diagnostics(); }

void attachCaller(int com) {
    SimWire& w = wireOf(com);
    w.attached = true;
    w.carrier_ = true;
    w.cts_ = true;
    modemLinesChanged(com);
}
// A hung-up caller's modem keeps CTS up, as the host's wires do once their caller is gone, so
// output after the hang-up finishes at once instead of waiting out the send time-out.
void detachCaller(int com) {
    SimWire& w = wireOf(com);
    w.attached = false;
    w.carrier_ = false;
    modemLinesChanged(com);
}
void callerSends(int com, const std::string& bytes) {
    SimWire& w = wireOf(com);
    w.incoming.insert(w.incoming.end(), bytes.begin(), bytes.end());
}
void setLineRoom(int com, int bytes) { wireOf(com).room = bytes; }
void callerSendsAt(int com, int64_t atMs, const std::string& bytes) { wireOf(com).schedule(atMs, bytes); }
// The modem lines are pushed into the UART as they change, as a real modem's pins are seen by
// the chip at once.
void setCarrier(int com, bool on) {
    wireOf(com).carrier_ = on;
    modemLinesChanged(com);
}
void setCts(int com, bool on) {
    wireOf(com).cts_ = on;
    modemLinesChanged(com);
}
std::string lineOutput(int com) {
    port_bus::commitSpans();
    return wireOf(com).output;
}
size_t lineByteCount(int com) {
    const SimWire& w = wireOf(com);
    return w.output.size() + w.held.size() + static_cast<size_t>(port_bus::stagedBytes(com));
}
std::string takeLineOutput(int com) {
    port_bus::commitSpans();
    std::string out;
    out.swap(wireOf(com).output);
    return out;
}

void failWritesAfter(int64_t bytes) { faultyFiles().setWriteBudget(bytes < 0 ? -1 : bytes); }
int fileCalls(FileCall call) { return faultyFiles().calls(call); }
void failFileCall(FileCall call, int nth, int error) { faultyFiles().failCall(call, nth, error); }
void failFileCallsFrom(int nth, int error) { faultyFiles().failFrom(nth, error); }
void holdLockElsewhere(int attempts, void (*released)()) { faultyFiles().holdLock(attempts, released); }
void setExecHook(ExecHook hook) { sim().setHook(hook); }
const std::vector<BackgroundRun>& backgroundRuns() { return sim().backgroundRuns_; }

}  // namespace platform::sim
