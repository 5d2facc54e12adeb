// The message door's one pass: show the wall, ask once, end.
#include "app/main_flow.h"

#include "app/date_time.h"
#include "app/message_entry.h"
#include "app/wall_care.h"
#include "door/door.h"

namespace app {

namespace {

constexpr uint8_t kEnter = 13;
constexpr int32_t kConfirmationMs = 10000;

// The wall as its screen file `name` shows it; before the first post there is none yet, and
// the caller is told so where it would stand.
void showWall(const char* name) {
    if (!door::fileExists(name)) {
        door::doorSetColor(11, 0);
        door::doorWriteLn(" The wall is empty. Be the first to write on it!");
        return;
    }
    // Another node user may have put a link where the screen file stands: it is never shown.
    platform::FolderHandle here = platform::kNoFolder;
    if (platform::dosOpenFolder(platform::Text(), here) == 0) door::doorShowFolderFile(here, name, false);
    platform::dosCloseFolder(here);
}

// A closed wall: its line on row 23 in place of the question (or the plain caller's notice), and
// the end as after a no once the caller has read it.
[[noreturn]] void tellWallClosed(const platform::Text& line) {
    using namespace door;
    if (session.graphicsMode) {
        doorGotoXY(1, 23);
    } else {
        doorWriteLn(platform::Text());
    }
    doorSetColor(14, 0);
    doorWrite(" " + line);
    doorReadKey();
    quitDoor();
}

// The caller sees the post on the wall as the next caller will, until a key or for 10 seconds.
// The post hook starts once the caller has read that the post is on the wall: the moments it is
// given to end are spent while the wall is on the screen, not before it.
void confirmPost() {
    using namespace door;
    doorClearScreen();
    showWall("TAVORI.CLR");
    // A key pressed while the save was going on does not end the word that it is done.
    doorDiscardTypeAhead();
    doorGotoXY(2, 23);
    doorSetColor(14, 0);
    doorWrite("Your message is on the wall!");
    runPostHook();
    doorReadKeyFor(kConfirmationMs);
}

// A save that failed (the wall is as it was): the sysop is told why, both sides read the notice
// on row 23 until a key or for 10 seconds, and then the door ends with the error.
void letCallerReadSaveFailure(int error) {
    using namespace door;
    // A key pressed while the save was going on does not end the notice before it is read.
    doorDiscardTypeAhead();
    tellFileError(error);
    if (fileErrorTold) doorReadKeyFor(kConfirmationMs);
}

}  // namespace

void runDoor() { door::runOnMachine(&wallDoor); }

void wallDoor() {
    // A save an earlier run committed and did not finish is completed before the wall is shown.
    door::store::settleEarlierSave(kWallFiles);
    door::doorClearScreen();
    door::doorBell();
    door::doorSetTitle("TAVORIN v1.2");
    door::doorSetFileErrorNotice("The wall could not be saved. Please tell the sysop.");
    // Taken now, so the log records when the call began, not when the post was saved.
    takeDateAndTime('-');
    askToPost();
    quitDoor();
}

void askToPost() {
    using namespace door;
    Text closedLine;
    if (!session.graphicsMode) {
        showWall("TAVORI.BBS");
        if (wallClosed(closedLine)) tellWallClosed(closedLine);
        doorWriteLn(Text());
        doorWrite(" \xFE Sorry.... ASCII callers can not enter a message in TAVORIN - Press any key \xFE");
        doorReadKey();
        quitDoor();
    }

    showWall("TAVORI.CLR");
    // A key typed while the wall was still coming does not answer the question it has not seen.
    doorDiscardTypeAhead();
    if (wallClosed(closedLine)) tellWallClosed(closedLine);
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
            door::store::onSaveFailed(&letCallerReadSaveFailure);
            if (enterMessage()) confirmPost();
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
