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

// Opens the wire a wiring names: a listen wire waits here for its one caller. A wiring that
// cannot be read or opened gives a wire with no carrier; never null.
std::unique_ptr<Wire> openWiring(std::string_view wiring);

}  // namespace platform::host
