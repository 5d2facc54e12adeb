// DOS file, drive and directory services over the host's file system, and running a child
// program. DOS paths are translated here: "\" separates, a drive letter maps to a host
// directory (TAVORIN_DRIVE_C and so on, "/" without a setting), and a component that does not
// exist as spelt is matched without regard to case, because a BBS writes DOOR.SYS and a door
// asks for door.sys.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/backend.h"
#include "platform/dos_files_raw.h"
#include "platform/file_system.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace platform {

namespace {

constexpr int kDosPathLimit = 79;
constexpr int kFirstHandle = 5;  // 0 to 4 are DOS's standard handles
constexpr int kMaxOpenFiles = 32;
constexpr int kDrives = 26;
constexpr uint8_t kDriveC = 2;
constexpr int kInvalidDrive = 15;
// Read and write for the owner and the owner's group: the nodes of one BBS run as one user or
// in one group, and no one else may open the lock file, not even to take a read lock on it.
constexpr mode_t kLockFileMode = 0660;

struct Files {
    int fds[kMaxOpenFiles];
    uint8_t selectedDrive = kDriveC;
    Files() {
        for (int& fd : fds) fd = -1;
    }
};

Files files;

FileSystem& fs() { return backend().files(); }

enum class Op : uint8_t { Other, Read, Write };

int dosErrorOf(int err, Op op, bool directoryMissing = false) {
    noteHostError(err);
    switch (err) {
    case ENOENT:
        return directoryMissing ? dosError::kPathNotFound : dosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return dosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
        return dosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
        return dosError::kAccessDenied;
    case EBADF:
        return dosError::kInvalidHandle;
    case EAGAIN:
        return dosError::kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return dosError::kDiskFull;
    default:
        if (op == Op::Read) return dosError::kReadFault;
        if (op == Op::Write) return dosError::kDiskFull;
        return dosError::kAccessDenied;
    }
}

// A path built in a fixed buffer; `ok` turns false when the text did not fit. Only the text and
// its terminating zero are ever written, so the stack pages of a long buffer stay untouched.
struct PathBuf {
    PathBuf() { text[0] = '\0'; }
    char text[PATH_MAX];
    size_t length = 0;
    bool ok = true;

    void append(const char* s, size_t n) {
        if (length + n >= sizeof text) {
            ok = false;
            return;
        }
        std::memcpy(text + length, s, n);
        length += n;
        text[length] = '\0';
    }
    void append(char c) { append(&c, 1); }
    void truncate(size_t n) {
        length = n;
        text[length] = '\0';
    }
};

// The host directory drive `drive` (0 = A:) maps to, without a trailing slash: empty for "/".
void driveRoot(uint8_t drive, PathBuf& root) {
    char name[] = "TAVORIN_DRIVE_?";
    name[sizeof name - 2] = static_cast<char>('A' + drive);
    const Text setting = backend().getEnv(name);
    root.truncate(0);
    root.append(setting.data(), static_cast<size_t>(setting.length()));
    while (root.length > 0 && root.text[root.length - 1] == '/') root.truncate(root.length - 1);
}

// True when `path` is `root` or lies below it, component by component.
bool within(const char* path, const PathBuf& root) {
    if (root.length == 0) return path[0] == '/';
    return std::strncmp(path, root.text, root.length) == 0 &&
           (path[root.length] == '\0' || path[root.length] == '/');
}

bool currentDirectory(PathBuf& cwd) {
    if (getcwd(cwd.text, sizeof cwd.text) == nullptr) return false;
    cwd.length = std::strlen(cwd.text);
    return true;
}

// The drive whose root is the longest prefix of the host's directory; of drives that tie (with
// no settings every drive is "/") the one last selected, else C:.
uint8_t currentDrive() {
    PathBuf cwd;
    if (!currentDirectory(cwd)) return files.selectedDrive;
    PathBuf root;
    uint8_t best = kDriveC;
    long bestLength = -1;
    for (int i = 0; i < kDrives; ++i) {
        const uint8_t drive = static_cast<uint8_t>((kDriveC + i) % kDrives);
        driveRoot(drive, root);
        if (!within(cwd.text, root)) continue;
        const long length = static_cast<long>(root.length);
        if (length > bestLength || (length == bestLength && drive == files.selectedDrive)) {
            best = drive;
            bestLength = length;
        }
    }
    return best;
}

bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Looks in the directory open as `fd` for an entry named `name` without regard to case; on
// success the entry's own spelling replaces `name` (the same length, ASCII case only).
bool findIgnoringCaseIn(int fd, char* name) {
    alignas(8) char buffer[4096];
    bool found = false;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got && !found;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            if (strcasecmp(entry->d_name, name) == 0) {
                std::memcpy(name, entry->d_name, std::strlen(name));
                found = true;
            }
            at += entry->d_reclen;
        }
        if (found) break;
    }
    return found;
}

bool findIgnoringCase(const char* directory, char* name) {
    const int fd = open(directory[0] ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool found = findIgnoringCaseIn(fd, name);
    close(fd);
    return found;
}

struct HostPath {
    PathBuf path;
    // A directory on the way to the last component does not exist.
    bool directoryMissing = false;
};

// The drive a DOS path names (the current one when it names none) and the rest of it, with
// its backslashes turned into slashes.
uint8_t splitDrive(const Text& dosPath, uint8_t current, PathBuf& rest) {
    int at = 0;
    uint8_t drive = current;
    if (dosPath.length() >= 2 && dosPath[1] == ':') {
        const uint8_t letter = dosPath[0] | 0x20;
        if (letter >= 'a' && letter <= 'z') {
            drive = static_cast<uint8_t>(letter - 'a');
            at = 2;
        }
    }
    rest.truncate(0);
    for (int i = at; i < dosPath.length(); ++i) {
        const char c = static_cast<char>(dosPath[i] == '\\' ? '/' : dosPath[i]);
        rest.append(&c, 1);
    }
    return drive;
}

// The host directory `rest` starts from: the drive's root for a path from the root, the other
// drive's current directory (the host's, when it lies on that drive) for a relative path on
// another drive; empty for a relative path on the current drive, which stands as it is.
void startingDirectory(uint8_t drive, uint8_t current, const PathBuf& rest, PathBuf& path) {
    path.truncate(0);
    const bool fromRoot = rest.length > 0 && rest.text[0] == '/';
    if (fromRoot) {
        driveRoot(drive, path);
    } else if (drive != current) {
        PathBuf root;
        driveRoot(drive, root);
        PathBuf cwd;
        if (currentDirectory(cwd) && within(cwd.text, root))
            path.append(cwd.text, cwd.length);
        else
            path.append(root.text, root.length);
        if (path.length == 0 || path.text[path.length - 1] != '/') path.append('/');
    }
    if (fromRoot && path.length == 0) path.append('/');  // a drive whose root is the host's
}

// Appends one component of `length` bytes at `name` to the host path; when no entry has that
// spelling, the directory's entry that matches it without regard to case is taken. A missing
// directory on the way (not the `last` component) is noted. False when the path is too long.
bool appendComponent(HostPath& out, const char* name, size_t length, bool last) {
    PathBuf& path = out.path;
    const size_t base = path.length;
    if (base > 0 && path.text[base - 1] != '/') path.append('/');
    const size_t nameAt = path.length;
    path.append(name, length);
    if (!path.ok) {
        noteHostError(ENAMETOOLONG);
        return false;
    }
    const bool dot = (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
    if (!dot && !out.directoryMissing && !exists(path.text)) {
        char directory[PATH_MAX];
        std::memcpy(directory, path.text, nameAt);
        directory[nameAt] = '\0';
        if (nameAt > 1) directory[nameAt - 1] = '\0';  // without its trailing slash
        if (!findIgnoringCase(directory, path.text + nameAt) && !last) out.directoryMissing = true;
    }
    return true;
}

// Translates a DOS path into a host path. Returns false when it does not fit.
bool translate(const Text& dosPath, HostPath& out) {
    const uint8_t current = currentDrive();
    PathBuf rest;
    const uint8_t drive = splitDrive(dosPath.sub(0, kDosPathLimit), current, rest);
    startingDirectory(drive, current, rest, out.path);

    const char* p = rest.text;
    while (*p == '/') ++p;
    while (*p) {
        const char* end = std::strchr(p, '/');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        const char* next = p + length;
        while (*next == '/') ++next;
        if (!appendComponent(out, p, length, *next == '\0')) return false;
        p = next;
    }
    PathBuf& path = out.path;
    if (path.length == 0) path.append('.');
    if (!path.ok) noteHostError(ENAMETOOLONG);
    return path.ok;
}

int* slotOf(FileHandle handle) {
    const int index = handle - kFirstHandle;
    if (index < 0 || index >= kMaxOpenFiles || files.fds[index] < 0) {
        noteHostError(EBADF);
        return nullptr;
    }
    return &files.fds[index];
}

int keepOpen(int fd, FileHandle& handle) {
    for (int i = 0; i < kMaxOpenFiles; ++i) {
        if (files.fds[i] < 0) {
            files.fds[i] = fd;
            handle = kFirstHandle + i;
            return dosError::kNone;
        }
    }
    fs().close(fd);
    noteHostError(EMFILE);
    return dosError::kTooManyOpenFiles;
}

int openPath(const Text& dosPath, int flags, FileHandle& handle, mode_t mode = 0666) {
    handle = kNoFile;
    HostPath host;
    if (!translate(dosPath, host)) return dosError::kPathNotFound;
    const int fd = fs().open(host.path.text, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return dosErrorOf(-fd, Op::Other, host.directoryMissing);
    struct stat st;
    if (fs().stat(fd, st) == 0 && S_ISDIR(st.st_mode)) {
        fs().close(fd);
        noteHostError(EISDIR);
        return dosError::kAccessDenied;
    }
    // What is only read must be a file: a pipe or a device would hang the reader or never end.
    if ((flags & O_ACCMODE) == O_RDONLY && (fs().stat(fd, st) != 0 || !S_ISREG(st.st_mode))) {
        fs().close(fd);
        noteHostError(kNotRegularFile);
        return dosError::kAccessDenied;
    }
    return keepOpen(fd, handle);
}

// The DOS error of a failed call on an open handle; EBADF there means the handle was opened
// without the access the call needs, which DOS reports as access denied.
int handleError(int err, Op op) {
    if (err == EBADF) {
        noteHostError(EBADF);
        return dosError::kAccessDenied;
    }
    return dosErrorOf(err, op);
}

int syncDirectoryOf(const char* path) {
    char directory[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
    } else if (slash == path) {
        std::strcpy(directory, "/");
    } else {
        const size_t n = static_cast<size_t>(slash - path);
        std::memcpy(directory, path, n);
        directory[n] = '\0';
    }
    const int fd = fs().open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return dosErrorOf(-fd, Op::Other);
    int result = dosError::kNone;
    // Some file systems cannot sync a directory (EINVAL); the rename stands all the same.
    if (fs().sync(fd) == -EIO) {
        noteHostError(EIO);
        result = dosError::kDiskFull;
    }
    fs().close(fd);
    return result;
}

}  // namespace

int keepHostFile(int fd, FileHandle& handle) { return keepOpen(fd, handle); }

int dosErrorOfHost(int err, bool directoryMissing) { return dosErrorOf(err, Op::Other, directoryMissing); }

bool translatePath(const Text& dosPath, char* out, size_t size) {
    HostPath host;
    if (!translate(dosPath, host) || host.path.length >= size) return false;
    std::memcpy(out, host.path.text, host.path.length + 1);
    return true;
}

bool matchIgnoringCase(int directory, char* name) {
    const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool found = findIgnoringCaseIn(fd, name);
    close(fd);
    return found;
}

bool hostPathOf(const Text& dosPath, char* out, size_t size) {
    HostPath host;
    if (size == 0 || !translate(dosPath, host)) return false;
    // Whole from the root, as the sysop needs it.
    PathBuf whole;
    if (host.path.text[0] != '/' && currentDirectory(whole)) {
        if (std::strcmp(host.path.text, ".") == 0) host.path.truncate(0);
        if (whole.length > 1) whole.append('/');
    }
    const char* text = host.path.text;
    if (text[0] == '.' && text[1] == '/') text += 2;
    whole.append(text, std::strlen(text));
    if (!whole.ok || whole.length >= size) return false;
    std::memcpy(out, whole.text, whole.length + 1);
    return true;
}

void resetFiles() {
    resetFileFailures();
    resetFolders();
    for (int& fd : files.fds) {
        if (fd >= 0) hostFileSystem().close(fd);
        fd = -1;
    }
    files.selectedDrive = kDriveC;
}

int rawDosOpen(const Text& path, OpenMode mode, FileHandle& handle) {
    // Non-blocking, so that opening a pipe with no writer does not wait for one.
    int flags = O_RDONLY | O_NONBLOCK;
    if (mode == OpenMode::WriteOnly) flags = O_WRONLY;
    if (mode == OpenMode::ReadWrite) flags = O_RDWR;
    return openPath(path, flags, handle);
}

int rawDosCreate(const Text& path, FileHandle& handle) {
    return openPath(path, O_RDWR | O_CREAT | O_TRUNC, handle);
}

int rawDosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got) {
    got = 0;
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (got < count) {
        const ssize_t n = fs().read(*fd, bytes + got, count - got);
        if (n < 0) return handleError(static_cast<int>(-n), Op::Read);
        if (n == 0) break;
        got = static_cast<uint16_t>(got + n);
    }
    return dosError::kNone;
}

int rawDosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written) {
    written = 0;
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    if (count == 0) {
        const off_t at = fs().seek(*fd, 0, SEEK_CUR);
        if (at < 0) return handleError(static_cast<int>(-at), Op::Write);
        const int cut = fs().truncate(*fd, at);
        if (cut < 0) return handleError(-cut, Op::Write);
        return dosError::kNone;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (written < count) {
        const ssize_t n = fs().write(*fd, bytes + written, count - written);
        if (n < 0) return handleError(static_cast<int>(-n), Op::Write);
        if (n == 0) {
            noteHostError(ENOSPC);
            return dosError::kDiskFull;
        }
        written = static_cast<uint16_t>(written + n);
    }
    return dosError::kNone;
}

int rawDosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position) {
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    int whence = SEEK_SET;
    if (from == SeekFrom::Current) whence = SEEK_CUR;
    if (from == SeekFrom::End) whence = SEEK_END;
    const off_t at = fs().seek(*fd, offset, whence);
    if (at < 0) return handleError(static_cast<int>(-at), Op::Other);
    position = static_cast<int32_t>(at);
    return dosError::kNone;
}

int rawDosClose(FileHandle handle) {
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    const int host = *fd;
    *fd = -1;
    // A delayed write error (a full disk on a network file system) shows up here.
    const int closed = fs().close(host);
    if (closed < 0) return dosErrorOf(-closed, Op::Write);
    return dosError::kNone;
}

int rawDosRename(const Text& from, const Text& to) {
    HostPath source;
    HostPath target;
    if (!translate(from, source) || !translate(to, target)) return dosError::kPathNotFound;
    if (!exists(source.path.text)) {
        noteHostError(ENOENT);
        return source.directoryMissing ? dosError::kPathNotFound : dosError::kFileNotFound;
    }
    if (target.directoryMissing) {
        noteHostError(ENOENT);
        return dosError::kPathNotFound;
    }
    if (exists(target.path.text)) {
        noteHostError(EEXIST);
        return dosError::kAccessDenied;
    }
    const int renamed = fs().rename(source.path.text, target.path.text, false);
    if (renamed == 0) return dosError::kNone;
    return dosErrorOf(-renamed, Op::Other, target.directoryMissing);
}

int rawDosDelete(const Text& path) {
    HostPath host;
    if (!translate(path, host)) return dosError::kPathNotFound;
    const int removed = fs().unlink(host.path.text);
    if (removed == 0) return dosError::kNone;
    return dosErrorOf(-removed, Op::Other, host.directoryMissing);
}

int rawDosCommit(FileHandle handle) {
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    const int synced = fs().sync(*fd);
    if (synced < 0 && synced != -EINVAL) return handleError(-synced, Op::Write);
    return dosError::kNone;
}

int rawDosRenameOver(const Text& from, const Text& to) {
    HostPath source;
    HostPath target;
    if (!translate(from, source) || !translate(to, target)) return dosError::kPathNotFound;
    const int renamed = fs().rename(source.path.text, target.path.text, true);
    if (renamed == 0) return dosError::kNone;
    const int err = -renamed;
    if (err == ENOENT && !exists(source.path.text)) return dosErrorOf(err, Op::Other, source.directoryMissing);
    return dosErrorOf(err, Op::Other, target.directoryMissing);
}

int rawDosCommitDirectory(const Text& path) {
    HostPath host;
    if (!translate(path, host)) return dosError::kPathNotFound;
    return syncDirectoryOf(host.path.text);
}

int rawDosReplace(const Text& from, const Text& to) {
    const int error = rawDosRenameOver(from, to);
    if (error != dosError::kNone) return error;
    return rawDosCommitDirectory(to);
}

int rawDosReserve(FileHandle handle, int32_t offset, int32_t length) {
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    if (length <= 0) return dosError::kNone;
    const int reserved = fs().reserve(*fd, offset, length);
    if (reserved == -EOPNOTSUPP || reserved == -ENOSYS) return dosError::kNone;
    if (reserved < 0) return handleError(-reserved, Op::Write);
    return dosError::kNone;
}

int rawDosOpenLockFile(const Text& path, FileHandle& handle) {
    int error = openPath(path, O_RDWR, handle);
    if (error != dosError::kFileNotFound) return error;
    error = openPath(path, O_RDWR | O_CREAT | O_EXCL, handle, kLockFileMode);
    if (error == dosError::kAccessDenied) {
        // Another node created it a moment ago, or the directory is not ours to create it in:
        // then the create's own failure is the one to report.
        error = openPath(path, O_RDWR, handle);
        if (error != dosError::kFileNotFound) return error;
        return openPath(path, O_RDWR | O_CREAT | O_EXCL, handle, kLockFileMode);
    }
    if (error != dosError::kNone) return error;
    // The umask does not narrow it: every node of the group must be able to open it for writing.
    const int made = fs().chmod(*slotOf(handle), kLockFileMode);
    if (made < 0) {
        rawDosClose(handle);
        handle = kNoFile;
        return dosErrorOf(-made, Op::Other);
    }
    return dosError::kNone;
}

int rawDosLockFile(FileHandle handle) {
    int* fd = slotOf(handle);
    if (fd == nullptr) return dosError::kInvalidHandle;
    const int locked = fs().tryLock(*fd);
    if (locked == 0) return dosError::kNone;
    return handleError(-locked, Op::Other);
}

// ---------------------------------------------------------------- drives and directories

uint8_t dosCurrentDrive() { return currentDrive(); }

void dosSelectDrive(uint8_t drive) {
    if (drive >= kDrives) return;
    files.selectedDrive = drive;
    PathBuf root;
    driveRoot(drive, root);
    PathBuf cwd;
    if (currentDirectory(cwd) && within(cwd.text, root)) return;
    // A drive whose directory is not there stays unselected on the host; DOS reports nothing.
    const int unreported = chdir(root.length ? root.text : "/");
    (void)unreported;
}

int dosGetCurrentDir(uint8_t drive, Text& path) {
    path.clear();
    if (drive >= kDrives) return kInvalidDrive;
    path += static_cast<uint8_t>('A' + drive);
    path += ":\\";
    PathBuf root;
    driveRoot(drive, root);
    PathBuf cwd;
    if (!currentDirectory(cwd) || !within(cwd.text, root)) return dosError::kNone;
    const char* rest = cwd.text + root.length;
    while (*rest == '/') ++rest;
    for (; *rest; ++rest) path += static_cast<uint8_t>(*rest == '/' ? '\\' : *rest);
    return dosError::kNone;
}

// True when `path` names the directory the process is in, as dosGetCurrentDir gives it: on the
// host a directory may lie deeper than a DOS path reaches (79 characters, or a text's 255), so
// the door's return to its own directory after the shell is no change rather than a move to
// what the cut path happens to name.
bool alreadyIn(const Text& path) {
    if (path.length() < 3 || path[1] != ':') return false;
    const uint8_t letter = path[0] >= 'a' && path[0] <= 'z' ? static_cast<uint8_t>(path[0] - 32) : path[0];
    if (letter < 'A' || letter >= 'A' + kDrives) return false;
    const uint8_t drive = static_cast<uint8_t>(letter - 'A');
    PathBuf root;
    driveRoot(drive, root);
    PathBuf cwd;
    if (!currentDirectory(cwd) || !within(cwd.text, root)) return false;
    Text here;
    return dosGetCurrentDir(drive, here) == dosError::kNone && here == path;
}

int rawDosChangeDir(const Text& path) {
    if (alreadyIn(path)) return dosError::kNone;
    HostPath host;
    if (!translate(path, host)) return dosError::kPathNotFound;
    if (chdir(host.path.text) == 0) return dosError::kNone;
    const int err = errno;
    if (err == ENOENT) return dosError::kPathNotFound;
    return dosErrorOf(err, Op::Other, true);
}

// ---------------------------------------------------------------- child programs

int dosExec(const Text& program, const Text& commandLine) {
    flushWires();
    presentScreen(true);
    const int result = backend().exec(program, commandLine);
    serviceDevices();
    notePoll(false);
    return result;
}

}  // namespace platform
