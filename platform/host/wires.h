// The wiring of a COM port on the host, as TAVORIN_COMn (or the door's default) spells it:
//   tty:PATH  fd:N  stdio  tcp:HOST:PORT  listen:PORT  listen:HOST:PORT  none
// each optionally followed by ",telnet" and/or ",utf8".
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/pc.h"
#include "platform/wire.h"

namespace platform::host {

// A line with nothing attached: no carrier, nothing received, output to nobody finishes at once.
class NoCarrierWire final : public Wire {
public:
    size_t receive(uint8_t*, size_t) override { return 0; }
    bool transmitterReady() override { return true; }
    void transmit(uint8_t) override {}
    void flush() override {}
    bool carrier() override { return false; }
    bool clearToSend() override { return true; }
    void setModemControl(bool, bool) override {}
    void setLineFormat(uint32_t, uint8_t) override {}
    int pollDescriptor() const override { return -1; }
    void shutdown() override {}
};

// The sysop's side of a listen wire's wait for its caller: the host shows the wait on the
// sysop's screen and lets the sysop's keyboard end it.
class CallerWait {
public:
    virtual ~CallerWait() = default;
    // The wait begins on `where` ("HOST:PORT").
    virtual void begin(const char* where) = 0;
    // A descriptor to wake for beside the listener (the sysop's keyboard), or -1; and how long
    // to wait at most before asking again (-1: no bound).
    virtual int wakeDescriptor() = 0;
    virtual int wakeWithinMs() = 0;
    // Takes what the sysop typed; true when the sysop ends the door (F9, Ctrl-C, Esc) or the
    // sysop's terminal is gone.
    virtual bool sysopEnds() = 0;
};

// Why a wiring cannot be read or opened, as one line for the sysop.
struct Problem {
    char text[1280] = {};
};

enum class WireKind : uint8_t { None, Tty, Fd, Stdio, Tcp, Listen };

// A wiring as read, before anything is opened.
struct Wiring {
    WireKind kind = WireKind::None;
    std::string_view argument;  // the part after "kind:", options not included
    int fd = -1;                // fd:N
    bool telnet = false;
    bool utf8 = false;
};

// Reads a wiring; false, with the reason, when it is none: an unknown kind or option, a missing
// or extra argument, a port outside 1-65535.
bool parseWiring(std::string_view text, Wiring& wiring, Problem& problem);

// Opens the wire a wiring names: a listen wire waits here for its one caller, watching `wait`
// when given. Null, with the reason, when the wiring cannot be read or opened (a tty: that does
// not open, a tcp: host that does not resolve or refuses, a listen: address in use, an fd: that
// is not open). `ended` is set, with a wire that has no carrier, when the wait or the connect
// ended without a caller because the sysop, SIGHUP, SIGTERM, SIGINT or SIGQUIT ended it.
std::unique_ptr<Wire> openWiring(std::string_view text, Problem& problem, CallerWait* wait = nullptr,
                                 bool* ended = nullptr);

// What COM n (1 to 4) is wired to: TAVORIN_COMn, else what the door set (a drop file's handle),
// else tty:/dev/ttyS(n-1). `source` names it for the sysop: the setting and its value, or the
// port and where its wiring came from.
struct ComWiring {
    char text[512] = {};
    char source[640] = {};
    char from[160] = {};  // where the wiring came from, for the start-up line
};
ComWiring comWiring(int com);

// The wire of COM n; null, with a line naming the setting, its value and the reason, when it
// cannot be opened.
std::unique_ptr<Wire> openComWire(int com, Problem& problem, CallerWait* wait = nullptr, bool* ended = nullptr);

// What standard input and output are (see platform::standardIo); a terminal counts as the
// controlling one only when it is this process's controlling terminal.
StandardIo standardIoKind();
bool descriptorIsSocket(int fd);

}  // namespace platform::host
