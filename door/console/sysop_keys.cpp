// The sysop's hot keys and the DOS shell. Every local key reaches the door through
// readSysopKey, from the key wait and from the line chat alike, so the hot keys work inside a
// chat too; only F10 is blocked there.
#include "door/console/sysop_keys.h"

#include "door/console/chat.h"
#include "door/console/status_bar.h"
#include "door/io/output.h"
#include "door/setup/session.h"
#include "platform/pc.h"
#include "platform/scan_codes.h"

namespace door {

uint16_t videoSegment = 0xB800;
uint8_t shellScreenBuffer[4000] = {};

namespace {

using platform::Text;

enum class HotKey : uint8_t { None, Shell, TakeTime, GiveTime, Quit, Chat, HelpPage };

HotKey hotKeyFor(uint8_t scanCode) {
    switch (scanCode) {
        case platform::scan::kAltD: return HotKey::Shell;
        case platform::scan::kF6: return HotKey::TakeTime;
        case platform::scan::kF7: return HotKey::GiveTime;
        case platform::scan::kF9: return HotKey::Quit;
        case platform::scan::kF10: return HotKey::Chat;
        case platform::scan::kHome: return HotKey::HelpPage;
        default: return HotKey::None;
    }
}

constexpr int kTimeStepMinutes = 5;

SysopKeyHook sysopKeyHook = nullptr;

void changeMinutes(int delta) {
    // No limit either way: at 0 or below the key wait's time check ends the call.
    session.minutesLeft = static_cast<int16_t>(session.minutesLeft + delta);
    drawStatusBar(false);
}

}  // namespace

uint8_t readSysopKey(uint8_t* extendedScan) {
    uint8_t key = platform::readKey();
    if (key != 0) return key;

    uint8_t scanCode = platform::readKey();
    switch (hotKeyFor(scanCode)) {
        case HotKey::Shell:
            shellToDos();
            break;
        case HotKey::TakeTime:
            changeMinutes(-kTimeStepMinutes);
            break;
        case HotKey::GiveTime:
            changeMinutes(kTimeStepMinutes);
            break;
        case HotKey::Quit:
            platform::endProgram(0);
        case HotKey::Chat:
            if (!inChat) runChat();
            break;
        case HotKey::HelpPage:
            helpPageShown = !helpPageShown;
            drawStatusBar(true);
            break;
        case HotKey::None:
            if (extendedScan != nullptr) {
                *extendedScan = scanCode;
            } else if (sysopKeyHook != nullptr) {
                sysopKeyHook(scanCode);
            }
            break;
    }
    return 0;
}

void setSysopKeyHook(SysopKeyHook hook) { sysopKeyHook = hook; }

void shellToDos() {
    int column = platform::conWhereX();
    int row = platform::conWhereY();
    int foreground = currentForeground();
    int background = currentBackground();
    saveScreenRect(1, 1, 80, 25, shellScreenBuffer);

    doorSetColor(14, 0);
    doorWriteLn("");
    doorWriteLn("Your sysop has dropped to DOS.....");

    uint8_t drive = platform::dosCurrentDrive();
    Text directory;
    bool haveDirectory = platform::dosGetCurrentDir(drive, directory) == 0;

    platform::conSetTextAttr(7);
    platform::conClrScr();
    platform::conWrite("Type EXIT to return to the door.....\r\n");

    Text comspec = platform::getEnv("COMSPEC");
    if (!comspec.empty()) platform::dosExec(comspec, Text());  // a failed start is not reported

    platform::dosSelectDrive(drive);
    if (haveDirectory) {
        int error = platform::dosChangeDir(directory);
        if (error != 0) platform::endProgram(error);
    }

    restoreScreenRect(1, 1, 80, 25, shellScreenBuffer);
    platform::conGotoXY(column, row);
    doorSetColor(static_cast<int16_t>(foreground), static_cast<int16_t>(background));
    doorClearScreen();
    replayScreen(shellScreenBuffer);
    doorSetColor(static_cast<int16_t>(foreground), static_cast<int16_t>(background));
    doorWrite(" \b");
    doorGotoXY(static_cast<int16_t>(column), static_cast<int16_t>(row));
}

}  // namespace door
