// The DOS file services as the door calls them: each failure is kept, with the operation, the
// host paths and the host's reason, so that the sysop can be told what failed and why.
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos_files_raw.h"
#include "platform/pc.h"

namespace platform {

namespace {

constexpr int kKept = 4;  // a failure is followed by a few more while a save gives up
constexpr int kHandles = 64;
constexpr int kLockViolation = 33;

// All zero at the start, so the table takes no page of memory until a failure or a path is
// written to it.
// A kept failure writes the slot's head and the start of its path (most failures are of an
// optional file not there); the second path only for a rename.
struct Kept {
    int error = 0;  // 0: the slot holds no failure
    bool twoPaths = false;
    const char* operation = nullptr;
    char reason[96] = {};
    char path[PATH_MAX] = {};
    char otherPath[PATH_MAX] = {};
};

struct Failures {
    Kept kept[kKept];
    int newest = 0;
    int hostError = 0;
    // The DOS path each open handle was opened with, for failures on the handle.
    Text handlePaths[kHandles];
    int pathsUsed = 0;  // handlePaths[0, pathsUsed) may hold a path
};

Failures failures;

const char* dosReason(int error) {
    switch (error) {
    case dosError::kFileNotFound:
    case dosError::kPathNotFound:
        return std::strerror(ENOENT);
    case dosError::kTooManyOpenFiles:
        return std::strerror(EMFILE);
    case dosError::kAccessDenied:
        return std::strerror(EACCES);
    case dosError::kInvalidHandle:
        return std::strerror(EBADF);
    case dosError::kDiskFull:
        return std::strerror(ENOSPC);
    default:
        return std::strerror(EIO);
    }
}

void hostPath(const Text& dosPath, char* out) {
    if (!hostPathOf(dosPath, out, PATH_MAX)) std::snprintf(out, PATH_MAX, "%.*s", dosPath.length(), dosPath.data());
}

Text* pathOf(FileHandle handle) {
    if (handle < 0 || handle >= kHandles) return nullptr;
    if (handle >= failures.pathsUsed) failures.pathsUsed = handle + 1;
    return &failures.handlePaths[handle];
}

// Keeps a failure when `error` is one; returns it.
int kept(int error, const char* operation, const Text* path, const Text* otherPath = nullptr) {
    const int hostError = failures.hostError;
    failures.hostError = 0;
    if (error == dosError::kNone) return error;
    failures.newest = (failures.newest + 1) % kKept;
    Kept& k = failures.kept[failures.newest];
    k.error = error;
    k.operation = operation;
    k.path[0] = '\0';
    k.twoPaths = otherPath != nullptr;
    if (path != nullptr) hostPath(*path, k.path);
    if (k.twoPaths) hostPath(*otherPath, k.otherPath);
    // A lock that another process held for longer than the door waits is DOS's lock violation;
    // the host's EAGAIN would only say "try again".
    const char* reason = error == kLockViolation        ? "held by another process"
                         : hostError == kNotRegularFile ? "not a regular file"
                         : hostError == kSymbolicLink   ? "a symbolic link"
                         : hostError > 0                ? std::strerror(hostError)
                                                        : dosReason(error);
    std::snprintf(k.reason, sizeof k.reason, "%s", reason);
    return error;
}

int keptOnHandle(int error, const char* operation, FileHandle handle) {
    return kept(error, operation, pathOf(handle));
}

void rememberPath(int error, FileHandle handle, const Text& path) {
    if (error == dosError::kNone)
        if (Text* slot = pathOf(handle)) *slot = path;
}

}  // namespace

void noteHostError(int err) { failures.hostError = err; }

// Clears what was written since the last reset, and no more.
void resetFileFailures() {
    for (Kept& k : failures.kept) {
        if (k.error == 0) continue;
        k.error = 0;
        k.twoPaths = false;
        k.operation = nullptr;
        k.reason[0] = k.path[0] = '\0';
    }
    for (int h = 0; h < failures.pathsUsed; ++h) failures.handlePaths[h] = Text{};
    failures.newest = failures.hostError = failures.pathsUsed = 0;
}

FileFailure fileFailure(int error) {
    for (int i = 0; i < kKept; ++i) {
        const Kept& k = failures.kept[(failures.newest - i + kKept) % kKept];
        if (k.error == 0 || (error >= 0 && k.error != error)) continue;
        return FileFailure{k.error, k.operation, k.path, k.twoPaths ? k.otherPath : "", k.reason};
    }
    return FileFailure{};
}

int dosOpen(const Text& path, OpenMode mode, FileHandle& handle) {
    failures.hostError = 0;
    const int error = rawDosOpen(path, mode, handle);
    rememberPath(error, handle, path);
    return kept(error, "open", &path);
}

int dosCreate(const Text& path, FileHandle& handle) {
    failures.hostError = 0;
    const int error = rawDosCreate(path, handle);
    rememberPath(error, handle, path);
    return kept(error, "create", &path);
}

int dosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got) {
    failures.hostError = 0;
    return keptOnHandle(rawDosRead(handle, buffer, count, got), "read", handle);
}

int dosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written) {
    failures.hostError = 0;
    return keptOnHandle(rawDosWrite(handle, buffer, count, written), "write", handle);
}

int dosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position) {
    failures.hostError = 0;
    return keptOnHandle(rawDosSeek(handle, offset, from, position), "seek", handle);
}

int dosClose(FileHandle handle) {
    failures.hostError = 0;
    return keptOnHandle(rawDosClose(handle), "close", handle);
}

int dosRename(const Text& from, const Text& to) {
    failures.hostError = 0;
    return kept(rawDosRename(from, to), "rename", &from, &to);
}

int dosDelete(const Text& path) {
    failures.hostError = 0;
    return kept(rawDosDelete(path), "delete", &path);
}

int dosCommit(FileHandle handle) {
    failures.hostError = 0;
    return keptOnHandle(rawDosCommit(handle), "commit", handle);
}

int dosReplace(const Text& from, const Text& to) {
    failures.hostError = 0;
    return kept(rawDosReplace(from, to), "rename", &from, &to);
}

int dosRenameOver(const Text& from, const Text& to) {
    failures.hostError = 0;
    return kept(rawDosRenameOver(from, to), "rename", &from, &to);
}

int dosCommitDirectory(const Text& path) {
    failures.hostError = 0;
    return kept(rawDosCommitDirectory(path), "commit the directory of", &path);
}

int dosReserve(FileHandle handle, int32_t offset, int32_t length) {
    failures.hostError = 0;
    return keptOnHandle(rawDosReserve(handle, offset, length), "set room aside in", handle);
}

int dosOpenLockFile(const Text& path, FileHandle& handle) {
    failures.hostError = 0;
    const int error = rawDosOpenLockFile(path, handle);
    rememberPath(error, handle, path);
    return kept(error, "open", &path);
}

int dosLockFile(FileHandle handle) {
    failures.hostError = 0;
    return keptOnHandle(rawDosLockFile(handle), "lock", handle);
}

int dosChangeDir(const Text& path) {
    failures.hostError = 0;
    return kept(rawDosChangeDir(path), "change directory to", &path);
}

int dosOpenFolder(const Text& path, FolderHandle& folder) {
    failures.hostError = 0;
    return kept(rawDosOpenFolder(path, folder), "open", &path);
}

int folderOpen(FolderHandle folder, const Text& name, OpenMode mode, FileHandle& handle) {
    failures.hostError = 0;
    const int error = rawFolderOpen(folder, name, mode, handle);
    const Text path = folderPath(folder, name);
    rememberPath(error, handle, path);
    return kept(error, "open", &path);
}

int folderCreate(FolderHandle folder, const Text& name, FileHandle& handle) {
    failures.hostError = 0;
    const int error = rawFolderCreate(folder, name, handle);
    const Text path = folderPath(folder, name);
    rememberPath(error, handle, path);
    return kept(error, "create", &path);
}

int folderCheck(FolderHandle folder, const Text& name, bool& exists) {
    failures.hostError = 0;
    const Text path = folderPath(folder, name);
    return kept(rawFolderCheck(folder, name, exists), "use", &path);
}

int folderRenameOver(FolderHandle folder, const Text& from, const Text& to) {
    failures.hostError = 0;
    const Text source = folderPath(folder, from);
    const Text target = folderPath(folder, to);
    return kept(rawFolderRenameOver(folder, from, to), "rename", &source, &target);
}

int folderDelete(FolderHandle folder, const Text& name) {
    failures.hostError = 0;
    const Text path = folderPath(folder, name);
    return kept(rawFolderDelete(folder, name), "delete", &path);
}

int folderCommit(FolderHandle folder) {
    failures.hostError = 0;
    const Text path = folderPath(folder, Text());
    return kept(rawFolderCommit(folder), "commit the directory of", &path);
}

int folderOpenFolder(FolderHandle folder, const Text& name, bool make, FolderHandle& inner) {
    failures.hostError = 0;
    const Text path = folderPath(folder, name);
    return kept(rawFolderOpenFolder(folder, name, make, inner), "open", &path);
}

int folderOpenLockFile(FolderHandle folder, const Text& name, FileHandle& handle) {
    failures.hostError = 0;
    const int error = rawFolderOpenLockFile(folder, name, handle);
    const Text path = folderPath(folder, name);
    rememberPath(error, handle, path);
    return kept(error, "open", &path);
}

}  // namespace platform
