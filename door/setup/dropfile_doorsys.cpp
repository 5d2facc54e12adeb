// DOOR.SYS, keyword "GAP".
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"

namespace door {

namespace {

constexpr LineMapEntry kDoorSysLines[] = {
    textLine(1, [](const Text& t) { session.comPort = portFromComText(t); }),
    // Without a serial port the rate line is passed over unread: the call is local.
    numberLineWhen(
        2, [] { return session.comPort != 0; }, [](int32_t n) { session.baudRate = n; }),
    numberLine(4, [](int32_t n) { session.nodeNumber = low16(n); }),
    textLine(10, [](const Text& t) { session.userName = t; }),
    textLine(11, [](const Text& t) { session.userLocation = t; }),
    textLine(12, [](const Text& t) { session.userPhone = t; }),
    numberLine(15, [](int32_t n) { session.securityLevel = low16(n); }),
    numberLine(19, [](int32_t n) { session.minutesLeft = low16(n); }),
    textLine(20, [](const Text& t) { session.graphicsMode = t == "GR"; }),
    // The page length: the caller's screen rows. Anything but a number from 1 to 999 says
    // nothing (the line was passed over before, so it may hold anything).
    textLine(21, [](const Text& t) {
        const int32_t rows = textToNumber(t);
        if (rows >= 1 && rows <= 999) session.screenRows = static_cast<int16_t>(rows);
    }),
    textLine(36, [](const Text& t) { session.userAlias = t; }),
    textLine(38, [](const Text& t) { if (t == "Y") session.errorCorrecting = true; }),
};
static_assert(linesAscend(kDoorSysLines));

constexpr DropFileFormat kDoorSys = {
    "door.sys", "door.sys", "DOOR.SYS",
    "\xFE ERROR: Could not read from file: ", "DOOR.SYS",
    kDoorSysLines,
};

}  // namespace

void readDoorSys() { readDropFile(kDoorSys); }

}  // namespace door
