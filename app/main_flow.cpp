// The message door's one pass: start the runtime, show the wall, ask once, end.
#include "app/main_flow.h"

#include "app/date_time.h"
#include "app/message_entry.h"
#include "door/host/startup.h"
#include "door/io/file_display.h"
#include "door/io/key_input.h"
#include "door/io/output.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"
#include "platform/pc.h"

namespace app {

namespace {

constexpr uint8_t kEnter = 13;

}  // namespace

void runDoor() {
    door::doorStartUp();
    door::doorClearScreen();
    door::doorBell();
    // The status bar shows the title from its next redraw, at the first key wait.
    door::session.doorTitle = "TAVORIN v1.2";
    // Taken now, so the log records when the call began, not when the post was saved.
    todayText('-');
    nowText();
    askToPost();
    quitDoor();
}

void askToPost() {
    using namespace door;
    if (!session.graphicsMode) {
        doorShowFile("TAVORI.BBS", false);
        doorWriteLn(Text());
        doorWrite(" \xFE Sorry.... ASCII callers can not enter a message in TAVORIN - Press any key \xFE");
        doorReadKey();
        quitDoor();
    }

    doorShowFile("TAVORI.CLR", false);
    doorGotoXY(2, 23);
    doorSetColor(13, 0);
    doorWrite(session.userName);
    doorSetColor(14, 0);
    doorWrite(" do you want to post a message to all callers?");
    doorSetColor(10, 0);
    doorWrite(" [Y/");
    doorSetColor(15, 0);
    doorWrite("N");
    doorSetColor(10, 0);
    doorWrite("]  ");
    // Enter takes the highlighted default, no.
    for (;;) {
        uint8_t key = upperCase(doorReadKey());
        if (key == 'Y') {
            enterMessage();
            return;
        }
        if (key == 'N' || key == kEnter) quitDoor();
    }
}

void resetAppState() {
    dateText.clear();
    timeText.clear();
    messageLines = MessageLines{};
}

void quitDoor() {
    door::doorSetColor(7, 0);
    door::doorClearScreen();
    platform::endProgram(0);
}

}  // namespace app
