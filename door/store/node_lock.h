// The lock that BBS nodes sharing one directory take for a whole save. It is an exclusive lock
// on a file of its own that is never renamed or replaced, so it stays the same file however
// often the saved files are replaced; the process's end lets go of it, however it ends.
#pragma once

#include "platform/pc.h"

namespace door::store {

constexpr int kLockWaitSeconds = 30;

// Takes the lock on the file `name` of `folder` (created rw-rw---- when missing; never reached
// through a link). While another node holds it the
// door tries again and again inside the platform's idle wait, watched as a key wait is: a
// hang-up or the caller's time running out ends the door as there, and SIGTERM, SIGINT and
// SIGHUP end it at once with exit code 0. After 30 seconds the door ends with 33 (lock
// violation) as at a file error, with `busyMessage` as the notice both sides read on row 23. Another failure ends the
// door with its DOS error number.
platform::FileHandle lockNode(platform::FolderHandle folder, const platform::Text& name,
                              const platform::Text& busyMessage);
// Takes the lock only if it is free at once; kNoFile when another node holds it or the lock
// file cannot be opened.
platform::FileHandle tryLockNode(platform::FolderHandle folder, const platform::Text& name);
// Lets go; returns 0 or the DOS error of the close.
int unlockNode(platform::FileHandle& handle);

}  // namespace door::store
