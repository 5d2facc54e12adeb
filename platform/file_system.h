// The host's file calls that the DOS file services are made of, behind one interface, so that a
// test can put a layer in between that fails a chosen call or fills the disk. Each call returns
// what the system call returns, or -errno when it fails (EINTR is retried inside). Looking up
// the spelling of a path (lstat, reading a directory, the current directory) is not here: it
// changes nothing on the disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t read(int fd, void* buffer, size_t count) = 0;
    virtual ssize_t write(int fd, const void* buffer, size_t count) = 0;
    virtual off_t seek(int fd, off_t offset, int whence) = 0;
    virtual int truncate(int fd, off_t size) = 0;
    virtual int stat(int fd, struct stat& status) = 0;
    virtual int chmod(int fd, mode_t mode) = 0;
    // fallocate without changing the size: room on the disk for bytes to be written later.
    virtual int reserve(int fd, off_t offset, off_t length) = 0;
    // fsync: the file's data (or a directory's entries) on the disk.
    virtual int sync(int fd) = 0;
    virtual int close(int fd) = 0;
    // `replace` false: fails with EEXIST when `to` exists.
    virtual int rename(const char* from, const char* to, bool replace) = 0;
    virtual int unlink(const char* path) = 0;
    // The same calls on a name inside the directory open as `directory`.
    virtual int openAt(int directory, const char* name, int flags, mode_t mode) = 0;
    virtual int renameAt(int directory, const char* from, const char* to) = 0;  // replaces `to`
    virtual int unlinkAt(int directory, const char* name) = 0;
    virtual int mkdirAt(int directory, const char* name, mode_t mode) = 0;
    // An exclusive lock on the whole file, owned by the open file description and gone with its
    // last close; never waits: EAGAIN while another description holds any lock on the file.
    virtual int tryLock(int fd) = 0;
};

// The real calls.
FileSystem& hostFileSystem();

}  // namespace platform
