// The caller's type-ahead dropped.
#include "door/keys/type_ahead.h"

#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/keys/screen_probe.h"
#include "door/keys/key_wait.h"
#include "platform/pc.h"

namespace door {

void doorDiscardTypeAhead() {
    if (!isRemote()) return;
    // A millisecond's wait first: the machine takes in what the line holds after a wait, so
    // bytes the caller sent a moment ago (the rest of a paste) are dropped too.
    platform::delayMs(1);
    comDiscardInput();
    discardCallerBytes();
    dropHeldCallerBytes();
}

}  // namespace door
