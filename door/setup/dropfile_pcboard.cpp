#include "door/setup/dropfile_pcboard.h"

#include <string_view>

#include "door/setup/configuration.h"
#include "door/setup/dropfiles.h"
#include "door/setup/session.h"
#include "door/setup/text_reading.h"
#include "platform/pc.h"

namespace door {

namespace {

constexpr const char* kMissing = "\xFE ERROR: ";
constexpr const char* kOpenFailed = "\xFE ERROR opening file:  ";
constexpr const char* kReadFailed = "\xFE ERROR reading from file: ";

// A record read whole, or an error: a short read counts as a failed one.
int readRecord(platform::FileHandle handle, void* record, uint16_t size) {
    uint16_t got = 0;
    const int error = platform::dosRead(handle, record, size, got);
    if (error != 0) return error;
    return got == size ? 0 : platform::dosError::kReadFault;
}

// The file is closed whatever happened before, so that a failing read leaves no handle open.
int closeAfter(int error, platform::FileHandle handle) {
    const int closeError = platform::dosClose(handle);
    return error != 0 ? error : closeError;
}

uint16_t word(const uint8_t (&bytes)[2]) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

template <size_t N>
Text trimmedField(const uint8_t (&field)[N]) {
    Text text(std::string_view(reinterpret_cast<const char*>(field), N));
    trimSpaces(text);
    return text;
}

int readUsersRecord(platform::FileHandle handle, uint16_t recordNumber, UsersRecord& user) {
    // Record numbers are 16-bit: n - 1 taken as signed, so 0 and those above 32768 fall before
    // the start of the file.
    const int16_t index = static_cast<int16_t>(static_cast<uint16_t>(recordNumber - 1));
    if (index < 0) return platform::dosError::kReadFault;
    int32_t position = 0;
    const int error = platform::dosSeek(handle, int32_t{index} * int32_t{sizeof(UsersRecord)},
                                        platform::SeekFrom::Start, position);
    if (error != 0) return error;
    return readRecord(handle, &user, sizeof user);
}

}  // namespace

void readPcboardSys() {
    const Text pcboardPath = session.dropDirectory + "pcboard.sys";
    const Text usersPath = session.dropDirectory + "users";
    if (!fileExists(pcboardPath)) dropFileFail(kMissing, "PCBOARD.SYS not found!", pcboardPath);
    if (!fileExists(session.dropDirectory + "USERS")) dropFileFail(kMissing, "USERS not found!", usersPath);

    // Both are only read: a BBS may well have made them read-only for the door.
    platform::FileHandle handle = platform::kNoFile;
    if (platform::dosOpen(pcboardPath, platform::OpenMode::ReadOnly, handle) != 0)
        dropFileFail(kOpenFailed, "PCBOARD.SYS!", pcboardPath);
    PcboardSysRecord board{};
    if (closeAfter(readRecord(handle, &board, sizeof board), handle) != 0)
        dropFileFail(kReadFailed, "PCBOARD.SYS!", pcboardPath);

    if (platform::dosOpen(usersPath, platform::OpenMode::ReadOnly, handle) != 0)
        dropFileFail(kOpenFailed, "USERS!", usersPath);
    UsersRecord user{};
    if (closeAfter(readUsersRecord(handle, word(board.usersRecord), user), handle) != 0)
        dropFileFail(kReadFailed, "USERS!", usersPath);

    // A blank port byte gives -16: no serial port.
    session.comPort = static_cast<int16_t>(board.comPort - '0');
    session.errorCorrecting = board.errorCorrecting == '1';
    session.nodeNumber = board.nodeNumber;
    // A local call has a word there, which reads as 0.
    session.baudRate = textToNumber(trimmedField(board.connectRate));
    session.userName = trimmedField(board.userName);
    session.userAlias = session.userName;
    session.userLocation = trimmedField(user.city);
    session.graphicsMode = board.graphics == 'Y';
    session.securityLevel = user.securityLevel;
    session.minutesLeft = static_cast<int16_t>(word(board.minutesLeft));
    session.userPhone = trimmedField(user.phone);
}

}  // namespace door
