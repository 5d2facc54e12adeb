#include "platform/host/diagnostics.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::host {

namespace {

constexpr std::string_view kPrefix = "tavorin: ";
constexpr size_t kLineBytes = 1024;

bool sameStat(const struct stat& a, const struct stat& b) {
    // A terminal or device opened twice is two open files of one device.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int diagnosticFolder = -1;

// Something takes lines on the system log's socket; asked once, at the first line.
bool syslogReachable() {
    static int reachable = -1;
    if (reachable >= 0) return reachable != 0;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "/dev/log");
    reachable = 0;
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) {
            reachable = 1;
            break;
        }
    }
    return reachable != 0;
}

bool writeAll(int fd, const char* at, size_t left) {
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// TAVORIN.ERR in the folder, appended to: never through a symbolic link, only a regular file,
// made rw-rw---- whatever the umask (the nodes of a group share the folder). -1 when it cannot be.
int openErrorFile() {
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(diagnosticFolder, kErrorFileName, kFlags | O_CREAT | O_EXCL, 0660);
    if (fd >= 0) {
        fchmod(fd, 0660);
    } else if (errno == EEXIST) {
        fd = openat(diagnosticFolder, kErrorFileName, kFlags);
    }
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Keeps the last kErrorFileKept bytes from the first whole line on, moved to the front.
void cutErrorFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size <= kErrorFileBound) return;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return;  // pwrite obeys O_APPEND
    char chunk[4096];
    off_t from = status.st_size - kErrorFileKept;
    // The first line end at or after `from`: the kept part starts after it.
    for (bool found = false; !found && from < status.st_size;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, from);
        if (n <= 0) return;
        const void* end = std::memchr(chunk, '\n', static_cast<size_t>(n));
        found = end != nullptr;
        from += found ? static_cast<const char*>(end) - chunk + 1 : n;
    }
    off_t to = 0;
    for (;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, from);
        if (n <= 0) break;
        if (pwrite(fd, chunk, static_cast<size_t>(n), to) != n) return;
        from += n;
        to += n;
    }
    if (ftruncate(fd, to) != 0) return;
}

// The line with the time and the process, as the system log would have kept it.
void appendToErrorFile(const char* line, size_t length) {
    if (diagnosticFolder < 0) return;
    const int fd = openErrorFile();
    if (fd < 0) return;
    // Nodes writing at once: the one that cuts the file holds it alone meanwhile. A lock that a
    // stuck process holds never keeps a line out.
    bool locked = false;
    for (int attempt = 0; attempt < 20 && !locked; ++attempt) {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) usleep(1000);
    }
    char stamp[64];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const size_t stampLength = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    char text[1200];
    const int n = std::snprintf(text, sizeof text, "%.*s%.*s\n", static_cast<int>(stampLength), stamp,
                                static_cast<int>(length), line);
    if (n > 0) writeAll(fd, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    if (locked) cutErrorFile(fd);
    close(fd);
}

}  // namespace

void keepDiagnosticFolder() {
    if (diagnosticFolder < 0) diagnosticFolder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void keepDiagnosticFolderAnew() {
    diagnosticFolder = -1;
    keepDiagnosticFolder();
}

bool sameFile(int a, int b) {
    struct stat sa {}, sb {};
    return a >= 0 && b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sameStat(sa, sb);
}

bool sameFile(int fd, const char* path) {
    struct stat sa {}, sb {};
    return fd >= 0 && fstat(fd, &sa) == 0 && stat(path, &sb) == 0 && sameStat(sa, sb);
}

void writeDiagnostic(std::string_view line, Severity severity, bool toStandardError) {
    const int savedErrno = errno;
    char text[kLineBytes];
    size_t length = 0;
    for (char c : kPrefix) text[length++] = c;
    for (char c : line) {
        if (length + 1 >= sizeof text) break;
        const auto byte = static_cast<unsigned char>(c);
        text[length++] = byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    if (toStandardError && severity != Severity::Info) {
        text[length] = '\n';
        writeAll(STDERR_FILENO, text, length + 1);
    }
    if (!syslogReachable() && severity != Severity::Info) {
        // "tavorin[PID]: " as the log would put it.
        char line[kLineBytes + 32];
        const int n = std::snprintf(line, sizeof line, "tavorin[%d]: %.*s", static_cast<int>(getpid()),
                                    static_cast<int>(length - kPrefix.size()), text + kPrefix.size());
        if (n > 0) appendToErrorFile(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    }
    static bool opened = false;
    if (!opened) {
        openlog("tavorin", LOG_PID, LOG_USER);
        opened = true;
    }
    const int level = severity == Severity::Error ? LOG_ERR : severity == Severity::Notice ? LOG_NOTICE : LOG_INFO;
    // The log has its own ident in front: the line without the prefix.
    syslog(level, "%.*s", static_cast<int>(length - kPrefix.size()), text + kPrefix.size());
    errno = savedErrno;
}

}  // namespace platform::host
