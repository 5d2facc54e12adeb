// The door's own log file.
#include <cstdio>

#include "door/program/diagnostics.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

constexpr int kLockTries = 50;  // 10 ms apart: half a second for another node's line
constexpr int kLineBytes = 1024;

platform::Text logFile;
// Kept apart from logFile because an empty path is a choice too: once doorSetLogFile is given one,
// logPath returns it and doorLog writes no file, whatever the setting says.
bool logFileSet = false;

platform::Text logPath() {
    if (logFileSet) return logFile;
    return platform::getEnv("TAVORIN_DOOR_LOG");
}

int lockedAppend(platform::FileHandle file, const char* line, uint16_t length) {
    int error = platform::dosLockFile(file);
    // The try above is the first of the 50, so a lock that stays taken costs 49 waits, about 490
    // ms, before the line is given up; other errors are not retried.
    for (int tries = 1; error == platform::dosError::kLockViolation && tries < kLockTries; ++tries) {
        platform::delayMs(10);
        error = platform::dosLockFile(file);
    }
    if (error != 0) return error;
    int32_t end = 0;
    // The end is looked up under the lock, as another node may have added a line during the wait.
    error = platform::dosSeek(file, 0, platform::SeekFrom::End, end);
    uint16_t written = 0;
    if (error == 0) error = platform::dosWrite(file, line, length, written);
    return error;
}

void appendToFile(const platform::Text& path, const char* line, uint16_t length) {
    platform::FileHandle file = platform::kNoFile;
    int error = platform::dosOpenLockFile(path, file);
    if (error == 0) {
        error = lockedAppend(file, line, length);
        const int closed = platform::dosClose(file);
        // The append's own error comes first; a failed close counts only after a good append.
        if (error == 0) error = closed;
    }
    // Told through tellSysop and not doorLog, which would come back here.
    if (error != 0) tellSysop({"the door's log ", path.view(), " could not be written"}, platform::Severity::Notice);
}

}  // namespace

void doorSetLogFile(const platform::Text& path) {
    logFile = path;
    logFileSet = true;
}

void doorLog(std::string_view text) {
    tellSysop({text}, platform::Severity::Notice);
    const platform::Text path = logPath();
    if (path.empty()) return;
    platform::DosDate date;
    platform::DosTime time;
    platform::getDateAndTime(date, time);
    char line[kLineBytes];
    int length = std::snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u node %d %.*s: ", date.year,
                               date.month, date.day, time.hour, time.minute, time.second, session.nodeNumber,
                               session.userName.length(), session.userName.data());
    // Control bytes would let a text forge lines of its own: they are left out.
    for (char c : text) {
        // Room is kept for the line end: a long text stops at 1022 bytes with its prefix, and the
        // newline makes 1023.
        if (length >= kLineBytes - 2) break;
        if (static_cast<unsigned char>(c) >= 0x20) line[length++] = c;
    }
    line[length++] = '\n';
    appendToFile(path, line, static_cast<uint16_t>(length));
}

void resetDoorLog() {
    logFile.clear();
    logFileSet = false;
}

}  // namespace door
