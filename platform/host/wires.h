// The wiring of a COM port on the host, as TAVORIN_COMn (or the door's default) spells it:
//   tty:PATH  fd:N  stdio  tcp:HOST:PORT  listen:PORT  listen:HOST:PORT  none
// each optionally followed by ",telnet" and/or ",utf8".
#pragma once

#include <memory>
#include <string_view>

#include "platform/wire.h"

namespace platform::host {

// Opens the wire a wiring names: a listen wire waits here for its one caller. A wiring that
// cannot be read or opened gives a wire with no carrier; never null.
std::unique_ptr<Wire> openWiring(std::string_view wiring);

}  // namespace platform::host
