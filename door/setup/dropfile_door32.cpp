// DOOR32.SYS, keyword "DOOR32": what today's BBSes write for a door that takes the caller's
// connection as an open handle. On this system the handle is a file descriptor, and COM1 is
// wired to it (a TAVORIN_COM1 setting still wins; the platform sees to that).
#include "door/program/diagnostics.h"
#include "door/setup/dropfile_frame.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

namespace commType {
constexpr int32_t kLocal = 0;
constexpr int32_t kSerial = 1;
constexpr int32_t kTelnet = 2;
}  // namespace commType

// Lines 1 and 2 are only known together with line 3; they are held here for the one read.
int32_t door32CommType = commType::kLocal;
int32_t door32CommHandle = 0;
// A connection without a handle: a BBS that shares no sockets with its doors writes -1.
bool door32NoHandle = false;

constexpr const char* kNoHandle =
    "DOOR32.SYS line 2: no socket handle (-1); this BBS shares no sockets: use a stdio or tcp: wire";

void storeLine(int32_t baud) {
    if (door32CommType != commType::kSerial && door32CommType != commType::kTelnet) {
        // Local, or a comm type this door does not know: no caller on a line it can drive.
        session.baudRate = 0;
        session.comPort = 0;
        return;
    }
    const bool telnet = door32CommType == commType::kTelnet;
    // A telnet connection has no line rate; the BBS often writes 0, which would mean local.
    session.baudRate = (telnet && baud == 0) ? 38400 : baud;
    session.comPort = 1;
    if (door32CommHandle < 0) {
        door32NoHandle = true;
        return;
    }
    Text wiring = "fd:";
    wiring += Text::number(door32CommHandle);
    if (telnet) wiring += ",telnet";
    platform::setDefaultWiring(1, wiring);
}

// Emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGfx; all but ASCII take ANSI.
bool takesAnsi(int32_t emulation) { return emulation >= 1 && emulation <= 4; }

constexpr LineMapEntry kDoor32Lines[] = {
    numberLine(1, [](int32_t n) { door32CommType = n; }),
    numberLine(2, [](int32_t n) { door32CommHandle = n; }),
    numberLine(3, storeLine),
    textLine(6, [](const Text& t) { session.userName = t; }),
    textLine(7, [](const Text& t) { session.userAlias = t; }),
    numberLine(8, [](int32_t n) { session.securityLevel = low16(n); }),
    numberLine(9, [](int32_t n) { session.minutesLeft = low16(n); }),
    numberLine(10, [](int32_t n) { session.graphicsMode = takesAnsi(n); }),
    numberLine(11, [](int32_t n) { session.nodeNumber = low16(n); }),
};
static_assert(linesAscend(kDoor32Lines));

constexpr DropFileFormat kDoor32 = {
    "door32.sys", "door32.sys", "DOOR32.SYS",
    "\xFE ERROR reading from file: ", "DOOR32.SYS!",
    kDoor32Lines,
};

}  // namespace

void readDoor32Sys() {
    door32CommType = commType::kLocal;
    door32CommHandle = 0;
    door32NoHandle = false;
    readDropFile(kDoor32);
    // Without a handle the call has no line, unless TAVORIN_COM1 wires the port to one (the
    // caller on standard input and output, or a BBS to connect back to); it ends as a door
    // whose line does not open does, with exit code 1.
    if (door32NoHandle && platform::getEnv("TAVORIN_COM1").empty()) {
        tellSysop({kNoHandle});
        platform::conWriteByte(7);
        platform::conWriteByte(7);
        platform::conWrite("\xFE ");
        platform::conWrite(kNoHandle);
        platform::conWrite("\r\n");
        platform::endProgram(1);
    }
}

}  // namespace door
