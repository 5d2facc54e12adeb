#include "app/wall_care.h"

#include "app/date_time.h"
#include "app/message_entry.h"
#include "app/wall_json.h"
#include "door/door.h"

namespace app {

using platform::Text;

namespace {

constexpr int kClosedLineBytes = 78;
constexpr int kHookWaitMs = 2000;

JsonText hookInput;  // the one post a hook gets
bool hookArmed = false;                     // a committed post whose hook has not started
platform::ExitProc endAfterHook = nullptr;  // the exit handler chained after ours

void startHook();

// The door ends before the caller was told (a hang-up as the post was saved): the hook starts
// now, and the exit handlers go on.
void startArmedHookAtEnd() {
    platform::setExitProc(endAfterHook);
    runPostHook();
}

}  // namespace

// The first five files of the wall's set: the message files, the log and the screen files.
const door::store::BackupPlan kWallBackups = {".tavorin-backup", kWallFiles.files, 5, door::store::kMaxBackups};
const char kClosedDefault[] = "The wall is closed for new posts.";

int backUpWall(const Text& what) {
    const int error = door::store::keepBackup(kWallBackups, what);
    if (error == 0) return 0;
    // The file it stopped at and why: a wall file it could not read, or the backup folder's.
    const door::FailureLine why = door::fileFailureLine(error);
    if (why.text[0] != '\0') {
        door::tellSysop({"could not back up the wall before the change: ", why.view()});
    } else {
        door::tellSysop({"could not back up the wall before the change (DOS error ", Text::number(error).view(), ")",
                         door::fileNote(Text(kWallBackups.folder)).view()});
    }
    return error;
}

bool wallClosed(Text& line) {
    door::store::InputFile input;
    if (door::store::openSaved(input, kClosedName) != 0) return false;
    Text first;
    door::store::readLine(input, first);
    door::store::closeInput(input);
    line = door::filterText(first, false).sub(0, kClosedLineBytes);
    if (line.empty()) line = kClosedDefault;
    return true;
}

void armPostHook() {
    hookArmed = true;
    if (platform::exitProc() == &startArmedHookAtEnd) return;
    endAfterHook = platform::exitProc();
    platform::setExitProc(&startArmedHookAtEnd);
}

void runPostHook() {
    if (!hookArmed) return;
    hookArmed = false;
    startHook();
}

namespace {

void startHook() {
    const Text program = platform::getEnv("TAVORIN_ON_POST");
    if (program.empty()) return;
    WallPost post;
    describePost(post, door::session.userName, messageLines.line);
    JsonText& json = hookInput;
    json.length = 0;
    json.full = false;
    json.add("{\"version\":1,");
    addPostMembers(json, post);
    json.add(",\"date\":");
    json.addString(dateText);
    json.add(",\"time\":");
    json.addString(timeText);
    json.add(",\"node\":");
    json.addNumber(door::session.nodeNumber);
    json.add(",\"bbs\":");
    json.addString(door::session.bbsType);
    json.add("}\n");
    const int error = platform::runInBackground(program, reinterpret_cast<const uint8_t*>(json.bytes), json.length,
                                                kHookWaitMs);
    if (error != 0) door::tellSysop({"the post hook ", program.view(), " could not be started"}, platform::Severity::Notice);
}

}  // namespace

}  // namespace app
