#include "door/keys/key_wait.h"
#include "door/store/node_lock.h"

#include "door/program/diagnostics.h"
#include "door/store/file_set.h"

namespace door::store {

using platform::FileHandle;
using platform::Text;

namespace {

constexpr uint32_t kTicksPerDay = 0x1800B0;  // the BIOS count wraps to 0 at midnight
// 30 seconds at 1193180 / 65536 ticks a second, rounded up.
constexpr uint32_t kLockWaitTicks = (kLockWaitSeconds * 1193180u + 65535u) / 65536u;
// Short enough that a lock let go is taken at once, long enough to cost nothing.
constexpr int kRetryMs = 10;

uint32_t ticksBetween(uint32_t from, uint32_t to) { return to >= from ? to - from : to + kTicksPerDay - from; }

}  // namespace

FileHandle tryLockNode(platform::FolderHandle folder, const Text& name) {
    FileHandle handle = platform::kNoFile;
    if (platform::folderOpenLockFile(folder, name, handle) != 0) return platform::kNoFile;
    if (platform::dosLockFile(handle) == 0) return handle;
    platform::dosClose(handle);
    return platform::kNoFile;
}

FileHandle lockNode(platform::FolderHandle folder, const Text& name, const Text& busyMessage) {
    FileHandle handle = platform::kNoFile;
    int error = platform::folderOpenLockFile(folder, name, handle);
    if (error != 0) endFailedSave(error);
    const uint32_t start = platform::biosTicks();
    for (;;) {
        error = platform::dosLockFile(handle);
        if (error == 0) return handle;
        if (error != platform::dosError::kLockViolation) {
            platform::dosClose(handle);
            endFailedSave(error);
        }
        endOnCallLimits();
        if (ticksBetween(start, platform::biosTicks()) >= kLockWaitTicks) {
            // A file-error end with the lock attempt's failure: the sysop is told which lock, and
            // both sides read `busyMessage` on row 23.
            doorSetFileErrorNotice(busyMessage);
            endFailedSave(platform::dosError::kLockViolation);
        }
        // The end signals end the door inside the delay.
        platform::delayMs(kRetryMs);
    }
}

int unlockNode(FileHandle& handle) {
    if (handle == platform::kNoFile) return 0;
    const FileHandle held = handle;
    handle = platform::kNoFile;
    return platform::dosClose(held);
}

}  // namespace door::store
