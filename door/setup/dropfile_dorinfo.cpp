// DORINFO1.DEF, keyword "RBBS". Always this name, whatever the node.
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"

namespace door {

namespace {

constexpr LineMapEntry kDorinfoLines[] = {
    textLine(4, [](const Text& t) { session.comPort = portFromComText(t); }),
    // "2400 BAUD,N,8,1": the number is the first word, the rest of the line is passed over.
    numberLine(5, [](int32_t n) { session.baudRate = n; }),
    textLine(7, [](const Text& t) { session.userName = t; }),
    // The blank stays even when the last name is empty.
    textLine(8,
             [](const Text& t) {
                 session.userName += ' ';
                 session.userName += t;
                 session.userAlias = session.userName;
             }),
    textLine(9, [](const Text& t) { session.userLocation = t; }),
    textLine(10, [](const Text& t) { session.graphicsMode = t == "1"; }),
    numberLine(11, [](int32_t n) { session.securityLevel = low16(n); }),
    numberLine(12, [](int32_t n) { session.minutesLeft = low16(n); }),
};
static_assert(linesAscend(kDorinfoLines));

constexpr DropFileFormat kDorinfo = {
    "dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF",
    "\xFE ERROR reading from file: ", "DORINFO1.DEF",
    kDorinfoLines,
};

}  // namespace

void readDorinfoDef() { readDropFile(kDorinfo); }

}  // namespace door
