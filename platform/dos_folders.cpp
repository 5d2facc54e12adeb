// The files of a folder that other users may write to: every call works on a plain name relative
// to the folder's descriptor (openat, renameat, unlinkat), never follows a symbolic link and
// takes only regular files; what it creates is rw-rw---- whatever the umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/backend.h"
#include "platform/dos_files_raw.h"
#include "platform/file_system.h"
#include "platform/pc.h"

namespace platform {

namespace {

constexpr int kMaxFolders = 4;
// Read and write for the owner and the owner's group: the nodes of one BBS run as one user or as
// users of one group, and each must be able to read and replace what another made.
constexpr mode_t kSharedMode = 0660;
constexpr mode_t kFolderMode = 0770;
constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

struct Folder {
    int fd = -1;
    Text path;  // as the door named it
};

Folder folders[kMaxFolders];

FileSystem& fs() { return backend().files(); }

Folder* folderOf(FolderHandle folder) {
    if (folder < 0 || folder >= kMaxFolders || folders[folder].fd < 0) {
        noteHostError(EBADF);
        return nullptr;
    }
    return &folders[folder];
}

// A name of the folder itself, as the host spells it: the entry that matches it without regard
// to case when none is spelt so. False for anything but a plain name.
bool hostName(const Folder& folder, const Text& name, char (&out)[NAME_MAX + 1]) {
    const int n = name.length();
    if (n == 0 || n > NAME_MAX || name == "." || name == "..") return false;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = name[i];
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
        out[i] = static_cast<char>(c);
    }
    out[n] = '\0';
    struct stat st;
    if (fstatat(folder.fd, out, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) matchIgnoringCase(folder.fd, out);
    return true;
}

// The folder and the host's spelling of `name` in it: 0, 6 without the folder, 3 for a name
// that is not plain.
int locate(FolderHandle folder, const Text& name, Folder*& f, char (&host)[NAME_MAX + 1]) {
    f = folderOf(folder);
    if (f == nullptr) return dosError::kInvalidHandle;
    return hostName(*f, name, host) ? dosError::kNone : dosError::kPathNotFound;
}

int refused(int err) {
    if (err == ELOOP) {
        noteHostError(kSymbolicLink);
        return dosError::kAccessDenied;
    }
    return dosErrorOfHost(err);
}

// Keeps `fd` as a handle when it is a regular file; closes it otherwise.
int keepRegular(int fd, FileHandle& handle) {
    struct stat st;
    if (fs().stat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
        fs().close(fd);
        noteHostError(kNotRegularFile);
        return dosError::kAccessDenied;
    }
    return keepHostFile(fd, handle);
}

// The umask does not narrow what is made: every node of the group must be able to replace it.
int keepCreated(const Folder& folder, const char* name, int fd, FileHandle& handle) {
    const int made = fs().chmod(fd, kSharedMode);
    if (made < 0) {
        fs().close(fd);
        fs().unlinkAt(folder.fd, name);
        return dosErrorOfHost(-made);
    }
    return keepHostFile(fd, handle);
}

}  // namespace

int rawDosOpenFolder(const Text& path, FolderHandle& folder) {
    folder = kNoFolder;
    char host[PATH_MAX];
    if (!translatePath(path.empty() ? Text(".") : path, host, sizeof host)) return dosError::kPathNotFound;
    for (int i = 0; i < kMaxFolders; ++i) {
        if (folders[i].fd >= 0) continue;
        const int fd = fs().open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) return dosErrorOfHost(-fd, -fd == ENOENT);
        folders[i].fd = fd;
        folders[i].path = path;
        folder = i;
        return dosError::kNone;
    }
    noteHostError(EMFILE);
    return dosError::kTooManyOpenFiles;
}

void dosCloseFolder(FolderHandle& folder) {
    if (folder >= 0 && folder < kMaxFolders && folders[folder].fd >= 0) {
        fs().close(folders[folder].fd);  // only read: nothing to lose
        folders[folder] = Folder{};
    }
    folder = kNoFolder;
}

Text folderPath(FolderHandle folder, const Text& name) {
    if (folder < 0 || folder >= kMaxFolders || folders[folder].path.empty()) return name.empty() ? Text(".") : name;
    const Text& path = folders[folder].path;
    const uint8_t last = path[path.length() - 1];
    return last == '\\' || last == '/' || last == ':' ? path + name : path + "\\" + name;
}

int rawFolderOpen(FolderHandle folder, const Text& name, OpenMode mode, FileHandle& handle) {
    handle = kNoFile;
    Folder* f = nullptr;
    char host[NAME_MAX + 1];
    if (const int error = locate(folder, name, f, host)) return error;
    int flags = O_RDONLY;
    if (mode == OpenMode::WriteOnly) flags = O_WRONLY;
    if (mode == OpenMode::ReadWrite) flags = O_RDWR;
    // Non-blocking, so that a pipe put in a file's place never makes the open wait.
    const int fd = fs().openAt(f->fd, host, flags | O_NONBLOCK | kNoFollow, 0);
    if (fd < 0) return refused(-fd);
    return keepRegular(fd, handle);
}

int rawFolderCreate(FolderHandle folder, const Text& name, FileHandle& handle) {
    handle = kNoFile;
    Folder* f = nullptr;
    char host[NAME_MAX + 1];
    if (const int error = locate(folder, name, f, host)) return error;
    constexpr int kNew = O_RDWR | O_CREAT | O_EXCL | kNoFollow;
    int fd = fs().openAt(f->fd, host, kNew, kSharedMode);
    if (fd == -EEXIST) {
        // A leftover, a link or anything else: the entry goes, never what a link points to.
        const int removed = fs().unlinkAt(f->fd, host);
        if (removed < 0) return dosErrorOfHost(-removed);
        fd = fs().openAt(f->fd, host, kNew, kSharedMode);
    }
    if (fd < 0) return dosErrorOfHost(-fd);
    return keepCreated(*f, host, fd, handle);
}

int rawFolderCheck(FolderHandle folder, const Text& name, bool& exists) {
    exists = false;
    Folder* f = nullptr;
    char host[NAME_MAX + 1];
    if (const int error = locate(folder, name, f, host)) return error;
    struct stat st;
    if (fstatat(f->fd, host, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : dosErrorOfHost(errno);
    if (S_ISLNK(st.st_mode)) return refused(ELOOP);
    if (!S_ISREG(st.st_mode)) {
        noteHostError(kNotRegularFile);
        return dosError::kAccessDenied;
    }
    exists = true;
    return dosError::kNone;
}

int rawFolderRenameOver(FolderHandle folder, const Text& from, const Text& to) {
    Folder* f = nullptr;
    char source[NAME_MAX + 1];
    char target[NAME_MAX + 1];
    if (const int error = locate(folder, from, f, source)) return error;
    if (const int error = locate(folder, to, f, target)) return error;
    const int renamed = fs().renameAt(f->fd, source, target);
    return renamed == 0 ? dosError::kNone : dosErrorOfHost(-renamed);
}

int rawFolderDelete(FolderHandle folder, const Text& name) {
    Folder* f = nullptr;
    char host[NAME_MAX + 1];
    if (const int error = locate(folder, name, f, host)) return error;
    const int removed = fs().unlinkAt(f->fd, host);
    return removed == 0 ? dosError::kNone : dosErrorOfHost(-removed);
}

int rawFolderCommit(FolderHandle folder) {
    Folder* f = folderOf(folder);
    if (f == nullptr) return dosError::kInvalidHandle;
    // Some file systems cannot sync a directory (EINVAL); what was done stands all the same.
    if (fs().sync(f->fd) == -EIO) {
        noteHostError(EIO);
        return dosError::kDiskFull;
    }
    return dosError::kNone;
}

int rawFolderOpenLockFile(FolderHandle folder, const Text& name, FileHandle& handle) {
    handle = kNoFile;
    Folder* f = nullptr;
    char host[NAME_MAX + 1];
    if (const int error = locate(folder, name, f, host)) return error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = fs().openAt(f->fd, host, O_RDWR | O_NONBLOCK | kNoFollow, 0);
        if (fd >= 0) return keepRegular(fd, handle);
        if (fd != -ENOENT) return refused(-fd);
        fd = fs().openAt(f->fd, host, O_RDWR | O_CREAT | O_EXCL | kNoFollow, kSharedMode);
        if (fd >= 0) return keepCreated(*f, host, fd, handle);
        // Another node created it a moment ago: it is opened as it stands.
        if (fd != -EEXIST) return dosErrorOfHost(-fd);
    }
    noteHostError(EEXIST);
    return dosError::kAccessDenied;
}

int rawFolderOpenFolder(FolderHandle folder, const Text& name, bool make, FolderHandle& inner) {
    inner = kNoFolder;
    Folder* f = nullptr;
    char host[NAME_MAX + 1];
    if (const int error = locate(folder, name, f, host)) return error;
    int slot = 0;
    while (slot < kMaxFolders && folders[slot].fd >= 0) ++slot;
    if (slot == kMaxFolders) {
        noteHostError(EMFILE);
        return dosError::kTooManyOpenFiles;
    }
    const int made = make ? fs().mkdirAt(f->fd, host, kFolderMode) : -EEXIST;
    if (made != 0 && made != -EEXIST) return dosErrorOfHost(-made);
    const int fd = fs().openAt(f->fd, host, O_RDONLY | O_DIRECTORY | kNoFollow, 0);
    if (fd < 0) {
        if (fd != -ENOTDIR) return refused(-fd);
        noteHostError(ENOTDIR);
        return dosError::kAccessDenied;
    }
    struct stat st;
    // The umask does not narrow it: every node of the group writes into it.
    if (made == 0 && fs().stat(fd, st) == 0) fs().chmod(fd, kFolderMode | (st.st_mode & S_ISGID));
    folders[slot].fd = fd;
    folders[slot].path = folderPath(folder, name);
    inner = slot;
    return dosError::kNone;
}

void resetFolders() {
    for (Folder& folder : folders) {
        if (folder.fd >= 0) hostFileSystem().close(folder.fd);
        folder = Folder{};
    }
}

}  // namespace platform
