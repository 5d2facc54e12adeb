// CALLINFO.BBS, keyword "WC".
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"

namespace door {

namespace {

// Line 2 is a code, not a rate. A text that is not a number reads as code 0, so an empty line
// gives 2400; a code outside the table leaves the rate alone.
void storeRateCode(const Text& line) {
    switch (textToNumber(line)) {
        case 0: session.baudRate = 2400; break;
        case 1: session.baudRate = 300; break;
        case 2: session.baudRate = 1200; break;
        case 3: session.baudRate = 9600; break;
        case 4: session.baudRate = 19200; break;
        case 5: session.baudRate = 0; break;
        default: break;
    }
}

constexpr LineMapEntry kCallinfoLines[] = {
    textLine(1,
             [](const Text& t) {
                 session.userName = t;
                 session.userAlias = t;
             }),
    textLine(2, storeRateCode),
    textLine(3, [](const Text& t) { session.userLocation = t; }),
    numberLine(4, [](int32_t n) { session.securityLevel = low16(n); }),
    numberLine(5, [](int32_t n) { session.minutesLeft = low16(n); }),
    textLine(6, [](const Text& t) { session.graphicsMode = t == "COLOR"; }),
    textLine(17, [](const Text& t) { session.userPhone = t; }),
    textLine(29, [](const Text& t) { session.comPort = portFromComText(t); }),
    textLine(33, [](const Text& t) { if (!(t == "Normal Connection")) session.errorCorrecting = true; }),
    numberLine(35, [](int32_t n) { session.nodeNumber = low16(n); }),
};
static_assert(linesAscend(kCallinfoLines));

constexpr DropFileFormat kCallinfo = {
    "callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS",
    "\xFE ERROR reading from file: ", "CALLINFO.BBS!",
    kCallinfoLines,
};

}  // namespace

void readCallinfoBbs() { readDropFile(kCallinfo); }

}  // namespace door
