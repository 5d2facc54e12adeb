// The real file calls of the host, for both back ends (the simulated machine works on real files
// in a scratch directory too).
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

template <typename Call>
auto retried(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result >= 0) return result;
        if (errno != EINTR) return -errno;
    }
}

class HostFileSystem : public FileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override {
        return retried([&] { return ::open(path, flags, mode); });
    }
    ssize_t read(int fd, void* buffer, size_t count) override {
        return retried([&] { return ::read(fd, buffer, count); });
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        return retried([&] { return ::write(fd, buffer, count); });
    }
    off_t seek(int fd, off_t offset, int whence) override {
        const off_t at = ::lseek(fd, offset, whence);
        return at < 0 ? -errno : at;
    }
    int truncate(int fd, off_t size) override {
        return retried([&] { return ::ftruncate(fd, size); });
    }
    int stat(int fd, struct stat& status) override { return ::fstat(fd, &status) == 0 ? 0 : -errno; }
    int chmod(int fd, mode_t mode) override { return ::fchmod(fd, mode) == 0 ? 0 : -errno; }
    int reserve(int fd, off_t offset, off_t length) override {
        return retried([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); });
    }
    int sync(int fd) override {
        return retried([&] { return ::fsync(fd); });
    }
    int close(int fd) override {
        // The descriptor is gone whatever close() says; EINTR is not worth a retry on Linux.
        if (::close(fd) == 0 || errno == EINTR) return 0;
        return -errno;
    }
    int rename(const char* from, const char* to, bool replace) override {
        if (replace) return ::rename(from, to) == 0 ? 0 : -errno;
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return -errno;
        // A file system without RENAME_NOREPLACE: the caller saw the target absent a moment ago.
        return ::rename(from, to) == 0 ? 0 : -errno;
    }
    int unlink(const char* path) override { return ::unlink(path) == 0 ? 0 : -errno; }
    int openAt(int directory, const char* name, int flags, mode_t mode) override {
        return retried([&] { return ::openat(directory, name, flags, mode); });
    }
    int renameAt(int directory, const char* from, const char* to) override {
        return ::renameat(directory, from, directory, to) == 0 ? 0 : -errno;
    }
    int mkdirAt(int directory, const char* name, mode_t mode) override {
        return ::mkdirat(directory, name, mode) == 0 ? 0 : -errno;
    }
    int unlinkAt(int directory, const char* name) override {
        return ::unlinkat(directory, name, 0) == 0 ? 0 : -errno;
    }
    int tryLock(int fd) override {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;  // the whole file, however long it grows
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
        if (errno == EAGAIN || errno == EACCES) return -EAGAIN;
        if (errno != EINVAL) return -errno;
        // A kernel without open-file-description locks: flock also goes with the description.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
};

}  // namespace

FileSystem& hostFileSystem() {
    static HostFileSystem* files = new HostFileSystem();  // never destroyed: used up to the exit
    return *files;
}

}  // namespace platform
