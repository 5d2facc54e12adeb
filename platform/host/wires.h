// The wiring of a COM port on the host, as TAVORIN_COMn (or the door's default) spells it:
//   tty:PATH  fd:N  stdio  tcp:HOST:PORT  listen:PORT  listen:HOST:PORT  none
// each optionally followed by ",telnet" and/or ",utf8".
#pragma once

#include <memory>
#include <string_view>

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

// Opens the wire a wiring names: a listen wire waits here for its one caller, watching `wait`
// when given; `ended` is set when the wait ended without a caller because the sysop, SIGHUP,
// SIGTERM, SIGINT or SIGQUIT ended it. A wiring that cannot be read or opened gives a wire with
// no carrier; never null.
std::unique_ptr<Wire> openWiring(std::string_view wiring, CallerWait* wait = nullptr, bool* ended = nullptr);
// The wire of COM n as TAVORIN_COMn, else the door's default wiring, else tty:/dev/ttyS(n-1)
// names it, opened as openWiring does.
std::unique_ptr<Wire> openComWiring(int com, CallerWait* wait, bool* ended);

}  // namespace platform::host
