// SFDOORS.DAT, keyword "SF".
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"

namespace door {

namespace {

constexpr LineMapEntry kSfdoorsLines[] = {
    textLine(2,
             [](const Text& t) {
                 session.userName = t;
                 session.userAlias = t;
             }),
    numberLine(5, [](int32_t n) { session.baudRate = n; }),
    numberLine(6, [](int32_t n) { session.comPort = low16(n); }),
    numberLine(7, [](int32_t n) { session.minutesLeft = low16(n); }),
    textLine(10, [](const Text& t) { session.graphicsMode = t == "TRUE"; }),
    numberLine(11, [](int32_t n) { session.securityLevel = low16(n); }),
    textLine(21, [](const Text& t) { if (t == "TRUE") session.errorCorrecting = true; }),
    numberLine(24, [](int32_t n) { session.nodeNumber = low16(n); }),
};
static_assert(linesAscend(kSfdoorsLines));

constexpr DropFileFormat kSfdoors = {
    "sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT",
    "\xFE ERROR reading from file: ", "SFDOORS.DAT!",
    kSfdoorsLines,
};

}  // namespace

void readSfdoorsDat() { readDropFile(kSfdoors); }

}  // namespace door
