// What the sysop's care of the wall shares with the door: the backups taken before every
// change, the closed state, and the hook a committed post starts.
#pragma once

#include "door/door.h"
#include "platform/text.h"

namespace app {

// The five files of the wall, with their temporaries, kept in ".tavorin-backup".
extern const door::store::BackupPlan kWallBackups;

// Inside a save, before anything is written: the wall as it is now becomes the newest backup.
// Gives 0 or the DOS error that stopped the backup (the sysop is told; a caller's post goes on).
int backUpWall(const platform::Text& what);

// The file whose presence closes the wall for new posts; its first line is what callers are
// told instead of the question.
constexpr char kClosedName[] = "TAVORIN.Cls";
constexpr char kClosedTemp[] = "TAVORCLS.Tmp";
extern const char kClosedDefault[];  // "The wall is closed for new posts."
// True when the wall is closed; `line` is then the line shown in its place (printable code page
// 437 only, at most 78 bytes; the default when the file gives none).
bool wallClosed(platform::Text& line);

// After a committed save: the program TAVORIN_ON_POST names, when it is set, is to get the post
// as one JSON object on its standard input. armPostHook makes sure it does, at the door's end
// at the latest (a caller who hangs up as the post is saved); runPostHook starts it now, once
// the caller has been told. Never fails the post; waits at most 2 seconds.
void armPostHook();
void runPostHook();

}  // namespace app
