#include "platform/host/diagnostics.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

bool sameFile(int a, int b) {
    struct stat sa {}, sb {};
    return a >= 0 && b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sameStat(sa, sb);
}

bool sameFile(int fd, const char* path) {
    struct stat sa {}, sb {};
    return fd >= 0 && fstat(fd, &sa) == 0 && stat(path, &sb) == 0 && sameStat(sa, sb);
}

void writeDiagnostic(std::string_view line, Severity severity, bool toStandardError) {
    char text[kLineBytes];
    size_t length = 0;
    for (char c : kPrefix) text[length++] = c;
    for (char c : line) {
        if (length + 1 >= sizeof text) break;
        const auto byte = static_cast<unsigned char>(c);
        text[length++] = byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    if (toStandardError) {
        text[length] = '\n';
        const char* at = text;
        size_t left = length + 1;
        while (left > 0) {
            const ssize_t n = write(STDERR_FILENO, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
            left -= static_cast<size_t>(n);
        }
    }
    static bool opened = false;
    if (!opened) {
        openlog("tavorin", LOG_PID, LOG_USER);
        opened = true;
    }
    const int level = severity == Severity::Error ? LOG_ERR : LOG_NOTICE;
    // The log has its own ident in front: the line without the prefix.
    syslog(level, "%.*s", static_cast<int>(length - kPrefix.size()), text + kPrefix.size());
}

}  // namespace platform::host
