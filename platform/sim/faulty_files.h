// The simulated machine's file calls: the host's real ones, with a layer that can make any call
// fail as a sick or full disk would, and play another node that holds the lock.
#pragma once

#include <cstdint>
#include <map>

#include "platform/file_system.h"
#include "platform/sim.h"

namespace platform::sim {

class FaultyFiles : public FileSystem {
public:
    void reset();

    int calls(FileCall call) const { return calls_[index(call)]; }
    void failCall(FileCall call, int nth, int error);
    void failFrom(int nth, int error) {
        failAllAt_ = nth > 0 ? totalCalls_ + nth : 0;
        failAllWith_ = error;
    }
    void setWriteBudget(int64_t bytes) { writeBudget_ = bytes; }
    void holdLock(int attempts, void (*released)()) {
        lockHeldFor_ = attempts;
        lockReleased_ = released;
    }

    int open(const char* path, int flags, mode_t mode) override;
    ssize_t read(int fd, void* buffer, size_t count) override;
    ssize_t write(int fd, const void* buffer, size_t count) override;
    off_t seek(int fd, off_t offset, int whence) override;
    int truncate(int fd, off_t size) override;
    int stat(int fd, struct stat& status) override;
    int chmod(int fd, mode_t mode) override;
    int reserve(int fd, off_t offset, off_t length) override;
    int sync(int fd) override;
    int close(int fd) override;
    int rename(const char* from, const char* to, bool replace) override;
    int unlink(const char* path) override;
    int openAt(int directory, const char* name, int flags, mode_t mode) override;
    int renameAt(int directory, const char* from, const char* to) override;
    int unlinkAt(int directory, const char* name) override;
    int mkdirAt(int directory, const char* name, mode_t mode) override;
    int tryLock(int fd) override;

private:
    static constexpr int kCalls = static_cast<int>(FileCall::Lock) + 1;
    static int index(FileCall call) { return static_cast<int>(call); }
    // Counts the call; the errno it is to fail with, or 0.
    int fault(FileCall call);

    int calls_[kCalls] = {};
    int failAt_[kCalls] = {};  // the call count that fails, 0 for none
    int failWith_[kCalls] = {};
    int totalCalls_ = 0;
    int failAllAt_ = 0;  // from this call on every call fails; 0 for never
    int failAllWith_ = 0;
    int64_t writeBudget_ = -1;
    // Room set aside past the ends of files: the end of it, by inode.
    std::map<ino_t, off_t> reservedEnd_;
    off_t roomEnd(int fd);
    int lockHeldFor_ = 0;
    void (*lockReleased_)() = nullptr;
};

FaultyFiles& faultyFiles();

}  // namespace platform::sim
