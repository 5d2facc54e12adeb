#include "platform/sim/faulty_files.h"

#include <cerrno>

namespace platform::sim {

namespace {

FileSystem& real() { return hostFileSystem(); }

}  // namespace

void FaultyFiles::reset() {
    for (int i = 0; i < kCalls; ++i) calls_[i] = failAt_[i] = failWith_[i] = 0;
    totalCalls_ = failAllAt_ = failAllWith_ = 0;
    writeBudget_ = -1;
    reservedEnd_.clear();
    lockHeldFor_ = 0;
    lockReleased_ = nullptr;
}

void FaultyFiles::failCall(FileCall call, int nth, int error) {
    failAt_[index(call)] = nth > 0 ? calls_[index(call)] + nth : 0;
    failWith_[index(call)] = error;
}

int FaultyFiles::fault(FileCall call) {
    const int i = index(call);
    ++calls_[i];
    ++totalCalls_;
    if (failAllAt_ != 0 && totalCalls_ >= failAllAt_) return failAllWith_;
    if (failAt_[i] == 0 || calls_[i] != failAt_[i]) return 0;
    failAt_[i] = 0;
    return failWith_[i];
}

int FaultyFiles::open(const char* path, int flags, mode_t mode) {
    if (int error = fault(FileCall::Open)) return -error;
    return real().open(path, flags, mode);
}

ssize_t FaultyFiles::read(int fd, void* buffer, size_t count) {
    if (int error = fault(FileCall::Read)) return -error;
    return real().read(fd, buffer, count);
}

// Where the room a file has on the disk ends: its size, or the end of room set aside for it.
off_t FaultyFiles::roomEnd(int fd) {
    struct stat status {};
    if (real().stat(fd, status) != 0) return 0;
    auto reserved = reservedEnd_.find(status.st_ino);
    if (reserved != reservedEnd_.end() && reserved->second > status.st_size) return reserved->second;
    return status.st_size;
}

// A full disk: bytes past a file's end take room from the budget; overwriting a file's own
// bytes, or writing into room set aside, takes none. What fits is written, and the next write
// finds no room.
ssize_t FaultyFiles::write(int fd, const void* buffer, size_t count) {
    if (int error = fault(FileCall::Write)) return -error;
    if (writeBudget_ < 0 || count == 0) return real().write(fd, buffer, count);
    int64_t inPlace = 0;
    const off_t at = real().seek(fd, 0, SEEK_CUR);
    const off_t end = roomEnd(fd);
    if (at >= 0 && end > at) inPlace = end - at;
    const int64_t room = writeBudget_ + inPlace;
    if (room <= 0) return -ENOSPC;
    const size_t allowed = static_cast<int64_t>(count) > room ? static_cast<size_t>(room) : count;
    const ssize_t written = real().write(fd, buffer, allowed);
    if (written > inPlace) writeBudget_ -= written - inPlace;
    if (writeBudget_ < 0) writeBudget_ = 0;
    return written;
}

off_t FaultyFiles::seek(int fd, off_t offset, int whence) { return real().seek(fd, offset, whence); }

int FaultyFiles::truncate(int fd, off_t size) {
    if (int error = fault(FileCall::Write)) return -error;
    return real().truncate(fd, size);
}

int FaultyFiles::stat(int fd, struct stat& status) { return real().stat(fd, status); }
int FaultyFiles::chmod(int fd, mode_t mode) { return real().chmod(fd, mode); }

int FaultyFiles::reserve(int fd, off_t offset, off_t length) {
    if (int error = fault(FileCall::Write)) return -error;
    const off_t end = roomEnd(fd);
    const off_t wanted = offset + length;
    if (writeBudget_ >= 0 && wanted > end) {
        if (wanted - end > writeBudget_) return -ENOSPC;
        writeBudget_ -= wanted - end;
    }
    struct stat status {};
    if (wanted > end && real().stat(fd, status) == 0) reservedEnd_[status.st_ino] = wanted;
    return 0;
}

int FaultyFiles::sync(int fd) {
    if (int error = fault(FileCall::Sync)) return -error;
    return real().sync(fd);
}

// A close that fails has still let go of the descriptor, as on Linux.
int FaultyFiles::close(int fd) {
    const int error = fault(FileCall::Close);
    const int closed = real().close(fd);
    return error ? -error : closed;
}

int FaultyFiles::rename(const char* from, const char* to, bool replace) {
    if (int error = fault(FileCall::Rename)) return -error;
    return real().rename(from, to, replace);
}

int FaultyFiles::unlink(const char* path) {
    if (int error = fault(FileCall::Delete)) return -error;
    return real().unlink(path);
}

int FaultyFiles::openAt(int directory, const char* name, int flags, mode_t mode) {
    if (int error = fault(FileCall::Open)) return -error;
    return real().openAt(directory, name, flags, mode);
}

int FaultyFiles::renameAt(int directory, const char* from, const char* to) {
    if (int error = fault(FileCall::Rename)) return -error;
    return real().renameAt(directory, from, to);
}

int FaultyFiles::unlinkAt(int directory, const char* name) {
    if (int error = fault(FileCall::Delete)) return -error;
    return real().unlinkAt(directory, name);
}

int FaultyFiles::mkdirAt(int directory, const char* name, mode_t mode) {
    if (int error = fault(FileCall::Open)) return -error;
    return real().mkdirAt(directory, name, mode);
}

int FaultyFiles::tryLock(int fd) {
    if (int error = fault(FileCall::Lock)) return -error;
    if (lockHeldFor_ == 0) return real().tryLock(fd);
    // The other node lets go after this attempt of ours.
    if (lockHeldFor_ > 0 && --lockHeldFor_ == 0 && lockReleased_ != nullptr) {
        void (*released)() = lockReleased_;
        lockReleased_ = nullptr;
        released();
    }
    return -EAGAIN;
}

FaultyFiles& faultyFiles() {
    static FaultyFiles* files = new FaultyFiles();  // never destroyed
    return *files;
}

}  // namespace platform::sim
