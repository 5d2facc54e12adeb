// DOOR32.SYS, keyword "DOOR32": what today's BBSes write for a door that takes the caller's
// connection as an open handle. On this system the handle is a file descriptor, and COM1 is
// wired to it; a TAVORIN_COM1 setting wires the port instead, and makes the call remote
// whatever the comm type says.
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

// Lines 1 to 3 are only used together; they are held here for the one read.
int32_t door32CommType = commType::kLocal;
int32_t door32CommHandle = 0;
int32_t door32Rate = 0;

constexpr const char* kNoHandle =
    "DOOR32.SYS line 2: no socket handle (-1); this BBS shares no sockets: use a stdio or tcp: wire";

// A telnet connection has no line rate; the BBS often writes 0, which would mean local.
void storeRemote(int32_t rate) {
    session.baudRate = rate == 0 ? 38400 : rate;
    session.comPort = 1;
}

void storeLocal() {
    session.baudRate = 0;
    session.comPort = 0;
}

void wireToHandle(bool telnet) {
    Text wiring = "fd:";
    wiring += Text::number(door32CommHandle);
    if (telnet) wiring += ",telnet";
    platform::setDefaultWiring(1, wiring);
}

[[noreturn]] void endWithoutHandle() {
    tellSysop({kNoHandle});
    platform::conWriteByte(7);
    platform::conWriteByte(7);
    platform::conWrite("\xFE ");
    platform::conWrite(kNoHandle);
    platform::conWrite("\r\n");
    platform::endProgram(1);
}

const char* standardIoName(platform::StandardIo kind) {
    switch (kind) {
        case platform::StandardIo::Socket: return "a socket";
        case platform::StandardIo::Pipe: return "a pipe";
        case platform::StandardIo::OtherTerminal: return "a terminal that is not the controlling one";
        case platform::StandardIo::ControllingTerminal: return "the controlling terminal";
        case platform::StandardIo::Neither: break;
    }
    return "no caller's line";
}

// Comm type 0 says "local", yet a BBS on Linux writes it with the caller's socket on line 2
// (WWIV) or with the caller on standard input and output (Mystic, Synchronet's standard I/O).
// The sysop is told which way the call went.
void wireLocalCommType(bool wiredBySetting) {
    const Text handle = Text::number(door32CommHandle);
    if (wiredBySetting) {
        storeRemote(door32Rate);
        tellSysop({"DOOR32.SYS comm type 0: a remote call on COM1 as TAVORIN_COM1 wires it"},
                  platform::Severity::Notice);
    } else if (door32CommHandle >= 0 && platform::isSocket(door32CommHandle)) {
        storeRemote(door32Rate);
        wireToHandle(true);
        tellSysop({"DOOR32.SYS comm type 0 with socket ", handle.view(),
                   " on line 2: a remote call on COM1, wired to fd:", handle.view(), ",telnet"},
                  platform::Severity::Notice);
    } else if (const platform::StandardIo kind = platform::standardIo();
               kind != platform::StandardIo::ControllingTerminal && kind != platform::StandardIo::Neither) {
        storeRemote(door32Rate);
        platform::setDefaultWiring(1, "stdio");
        tellSysop({"DOOR32.SYS comm type 0 with standard input and output ", standardIoName(kind),
                   ": a remote call on COM1, wired to stdio"},
                  platform::Severity::Notice);
    } else {
        storeLocal();
        tellSysop({"DOOR32.SYS comm type 0 with standard input and output ", standardIoName(kind), ": a local call"},
                  platform::Severity::Notice);
    }
}

void wireTheCall() {
    // A TAVORIN_COM1 setting wires the port whatever the comm type says.
    const bool wiredBySetting = !platform::getEnv("TAVORIN_COM1").empty();
    if (door32CommType == commType::kLocal) {
        wireLocalCommType(wiredBySetting);
    } else if (door32CommType == commType::kSerial || door32CommType == commType::kTelnet) {
        const bool telnet = door32CommType == commType::kTelnet;
        if (wiredBySetting) {
            storeRemote(door32Rate);
        } else {
            session.baudRate = telnet && door32Rate == 0 ? 38400 : door32Rate;
            session.comPort = 1;
            // Without a handle the call has no line; it ends as a door whose line does not open
            // does, with exit code 1.
            if (door32CommHandle < 0) endWithoutHandle();
            wireToHandle(telnet);
        }
    } else if (wiredBySetting) {
        storeRemote(door32Rate);
    } else {
        storeLocal();  // a comm type this door does not know: no caller on a line it can drive
    }
}

// Emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MaxGfx; all but ASCII take ANSI.
bool takesAnsi(int32_t emulation) { return emulation >= 1 && emulation <= 4; }

constexpr LineMapEntry kDoor32Lines[] = {
    numberLine(1, [](int32_t n) { door32CommType = n; }),
    numberLine(2, [](int32_t n) { door32CommHandle = n; }),
    numberLine(3, [](int32_t n) { door32Rate = n; }),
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
    door32Rate = 0;
    readDropFile(kDoor32);
    wireTheCall();
}

}  // namespace door
