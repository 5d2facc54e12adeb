// CHAIN.TXT, keyword "WWIV".
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"

namespace door {

namespace {

constexpr LineMapEntry kChainLines[] = {
    textLine(2, [](const Text& t) { session.userAlias = t; }),
    textLine(3, [](const Text& t) { session.userName = t; }),
    numberLine(11, [](int32_t n) { session.securityLevel = low16(n); }),
    textLine(14, [](const Text& t) { session.graphicsMode = t == "1"; }),
    // Seconds left, kept as a signed 16-bit value; C++ division rounds toward zero, as wanted.
    numberLine(16, [](int32_t n) { session.minutesLeft = static_cast<int16_t>(low16(n) / 60); }),
    numberLine(20, [](int32_t n) { session.baudRate = n; }),
    numberLine(21, [](int32_t n) { session.comPort = low16(n); }),
    textLine(22, [](const Text& t) { session.bbsName = t; }),
    // Seconds on the BBS this call.
    numberLine(25, [](int32_t n) { session.minutesOn = static_cast<int16_t>(n < 0 ? 0 : n / 60 > 32767 ? 32767 : n / 60); }),
};
static_assert(linesAscend(kChainLines));

constexpr DropFileFormat kChain = {
    "CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT",
    "\xFE ERROR reading from file: ", "CHAIN.TXT!",
    kChainLines,
    // WWIV 5 writes its number lines with two decimals: "   15280.00" seconds, "    100.00".
    true,
};

}  // namespace

void readChainTxt() { readDropFile(kChain); }

}  // namespace door
