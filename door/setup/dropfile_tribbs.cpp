// TRIBBS.SYS, keyword "TRIBBS".
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"

namespace door {

namespace {

constexpr LineMapEntry kTribbsLines[] = {
    textLine(2, [](const Text& t) { session.userName = t; }),
    numberLine(4, [](int32_t n) { session.securityLevel = low16(n); }),
    textLine(6, [](const Text& t) { session.graphicsMode = t == "Y"; }),
    numberLine(7, [](int32_t n) { session.minutesLeft = low16(n); }),
    numberLine(11, [](int32_t n) { session.nodeNumber = low16(n); }),
    numberLine(12, [](int32_t n) { session.comPort = low16(n); }),
    numberLine(13, [](int32_t n) { session.baudRate = n; }),
    textLine(16, [](const Text& t) { if (t == "Y") session.errorCorrecting = true; }),
    textLine(17, [](const Text& t) { session.bbsName = t; }),
    // The alias here is a line of its own, not a copy of the name.
    textLine(19, [](const Text& t) { session.userAlias = t; }),
};
static_assert(linesAscend(kTribbsLines));

constexpr DropFileFormat kTribbs = {
    "tribbs.sys", "TRIBBS.SYS", "TRIBBS.SYS",
    "\xFE ERROR reading from file: ", "TRIBBS.SYS!",
    kTribbsLines,
};

}  // namespace

void readTribbsSys() { readDropFile(kTribbs); }

}  // namespace door
