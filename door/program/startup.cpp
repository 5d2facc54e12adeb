// The door runtime's start-up and its exit handler.
#include "door/program/startup.h"

#include <cstring>

#include "door/console/chat.h"
#include "door/console/status_bar.h"
#include "door/console/sysop_keys.h"
#include "door/io/ansi_console.h"
#include "door/io/cursor_shape.h"
#include "door/io/door_clock.h"
#include "door/io/escape_filter.h"
#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/keys/key_wait.h"
#include "door/keys/screen_probe.h"
#include "door/program/diagnostics.h"
#include "door/program/multitasker.h"
#include "door/program/run.h"
#include "door/setup/configuration.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"
#include "door/store/file_set.h"
#include "platform/pc.h"

namespace door {

namespace {

constexpr uint8_t kMonochromeMode = 7;
constexpr int kNameLength = 126;  // as the local log-on takes it
constexpr uint16_t kMonochromeSegment = 0xB000;

Text firstWordOf(const Text& name) {
    int blank = name.find(' ');
    return blank < 0 ? name : name.sub(0, blank);
}

// Argument 2 is shared with the log switch ("LOG") and the local log-on ("/L"); as numbers they
// read as 0, the port's standard IRQ, unless the drop file named the UART's IRQ.
void takeIrqOverride() {
    if (platform::paramCount() < 2) return;
    int32_t irq = textToNumber(platform::paramStr(2));
    const uint8_t first = platform::paramStr(2)[0];
    if (irq == 0 && session.irqOverride != 0 && (first < '0' || first > '9')) return;
    if (irq < 0 || irq > 15) setupFail("\xFE" " ERROR: Invalid Nonstandard IRQ!");
    session.irqOverride = static_cast<int16_t>(irq);
}

}  // namespace

void doorStartUp() {
    detectMultitasker();
    platform::setExitProc(&doorShutDown);
    if (platform::videoMode() == kMonochromeMode) videoSegment = kMonochromeSegment;
    readConfiguration();
    // The name reaches every later caller through the wall: kept as text only, whatever the
    // drop file or the local log-on gave.
    session.userName = filterText(session.userName, false);
    session.firstName = firstWordOf(session.userName);
    takeIrqOverride();

    // The wire follows the caller's character set whatever the port is wired to.
    if (session.callerCharset == CallerCharset::utf8) platform::setLineUtf8(session.comPort, true);
    comOpen(session.comPort, session.irqOverride);
    comSetParams(session.lockedBaud != 0 ? session.lockedBaud : session.baudRate, 8, 0, 1);

    takeDoorStartTime();
    watchTimeWhileSending();

    platform::conSetSnowCheck(false);
    platform::conSetTextAttr(7);
    platform::conWindow(1, 1, 80, 25);
    platform::conClrScr();
    platform::conWindow(1, 1, 80, 23);
    drawStatusBar(true);
    takeScreenSize();
}

namespace {

// A caller who has logged on nowhere (a stand-alone telnet door, whose drop file can only hold
// a stand-in) names themselves when TAVORIN_ASK_NAME is set, under the local log-on's rules: at
// most 126 characters, text only. An empty answer ends the call; so does a hang-up, as at every
// key wait.
void takeGuestName() {
    if (platform::getEnv("TAVORIN_ASK_NAME").empty() || !isRemote()) return;
    doorClearScreen();
    doorWrite("\xFE Please enter your name: ");
    const Text typed(std::string_view(doorInputLine(kNameLength)));
    doorWriteLn(Text());
    int from = 0;
    int to = typed.length();
    while (from < to && typed[from] == ' ') ++from;
    while (to > from && typed[to - 1] == ' ') --to;
    if (from == to) {
        tellSysop({"The caller gave no name: the call ends without a post"}, platform::Severity::Notice);
        platform::endProgram(0);
    }
    session.userName = typed.sub(from, to - from);
    session.firstName = firstWordOf(session.userName);
    drawStatusBar(true);
}

}  // namespace

void runOnMachine(DoorMain doorMain) {
    doorStartUp();
    takeGuestName();
    doorMain();
    platform::endProgram(0);
}

void doorShutDown() {
    platform::setExitProc(nullptr);  // runs once; no earlier handler is chained
    tellFileError();

    // The caller gets the colour reset only over a port that was opened: a set-up error can end
    // the door before that, with a drop file's rate already in the session.
    if (comState.portOpen) {
        doorSetColor(7, 0);
    } else if (session.graphicsMode) {
        localSetColor(7, 0);
    }
    comClose();

    platform::conSetTextAttr(7);
    platform::conWindow(1, 24, 80, 25);
    platform::conClrScr();
}

void resetDoorState() {
    session = {};
    comState = {};
    ansiState = {};
    doorStartTime = {};
    savedCursorShape = 0xFFFF;
    helpPageShown = false;
    setSysopKeyHook(nullptr);
    videoSegment = 0xB800;
    std::memset(shellScreenBuffer, 0, sizeof shellScreenBuffer);
    inChat = false;
    std::memset(chatScreenBuffer, 0, sizeof chatScreenBuffer);
    std::memset(chatLineBuffer, 0, sizeof chatLineBuffer);
    multitaskerType = MultitaskerType::none;
    fileErrorNotice = kAnyFileErrorNotice;
    fileErrorTold = false;
    store::resetStore();
    resetScreenProbe();
    resetKeyWait();
    resetDoorLog();
}

}  // namespace door
