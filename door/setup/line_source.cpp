#include "door/setup/line_source.h"

#include <string.h>  // memrchr

#include <cstring>

namespace door {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

}  // namespace

int openLineSource(LineSource& source, const platform::Text& path, int32_t maxLineBytes, int32_t maxFileBytes) {
    source = LineSource{};
    source.maxLineBytes = maxLineBytes;
    source.maxFileBytes = maxFileBytes;
    platform::FileHandle handle = platform::kNoFile;
    const int error = platform::dosOpen(path, platform::OpenMode::ReadOnly, handle);
    if (error == 0) source.handle = handle;
    return error;
}

int refillAndPeek(LineSource& source) {
    if (source.error != 0) return -1;
    if (source.pos >= source.length) {
        if (source.physicalEnd) return -1;
        uint16_t room = sizeof source.buffer;
        if (source.endAt >= 0 && source.endAt - source.readBytes < room)
            room = static_cast<uint16_t>(source.endAt > source.readBytes ? source.endAt - source.readBytes : 0);
        uint16_t got = 0;
        const int error = room > 0 ? platform::dosRead(source.handle, source.buffer, room, got) : 0;
        source.readBytes += got;
        source.pos = 0;
        source.length = error == 0 ? got : 0;
        if (error != 0) source.error = error;
        if (error != 0 || got == 0) {
            source.physicalEnd = true;
            return -1;
        }
    }
    return source.buffer[source.pos];
}

void takeCountedByte(LineSource& source, uint8_t byte) {
    source.lineBytes = byte == kCr || byte == kLf ? 0 : source.lineBytes + 1;
    ++source.fileBytes;
    if ((source.maxLineBytes > 0 && source.lineBytes > source.maxLineBytes)
        || (source.maxFileBytes > 0 && source.fileBytes > source.maxFileBytes)) {
        if (source.error == 0) source.error = platform::dosError::kReadFault;
    }
}

int takeBytesUntil(LineSource& source, uint8_t stop, uint8_t stop2, platform::Text& into) {
    if (source.error != 0) return 0;
    if (source.maxLineBytes > 0 || source.maxFileBytes > 0) {
        const int next = peekByte(source);
        if (next < 0 || next == stop || next == stop2) return 0;
        takeByte(source);
        into += static_cast<uint8_t>(next);
        return 1;
    }
    const uint8_t* run = source.buffer + source.pos;
    size_t taken = static_cast<size_t>(source.length - source.pos);
    for (const uint8_t end : {stop, stop2}) {
        if (const void* at = std::memchr(run, end, taken)) taken = static_cast<size_t>(static_cast<const uint8_t*>(at) - run);
    }
    // The bytes after the run's last line end count towards the next line.
    bool lineEnded = false;
    size_t lineStart = 0;
    for (const uint8_t end : {kCr, kLf}) {
        if (const void* at = memrchr(run, end, taken)) {
            const size_t after = static_cast<size_t>(static_cast<const uint8_t*>(at) - run) + 1;
            if (!lineEnded || after > lineStart) lineStart = after;
            lineEnded = true;
        }
    }
    into.append(std::string_view(reinterpret_cast<const char*>(run), taken));
    source.pos = static_cast<uint16_t>(source.pos + taken);
    source.lineBytes = static_cast<int32_t>(lineEnded ? taken - lineStart : source.lineBytes + taken);
    source.fileBytes += static_cast<int32_t>(taken);
    return static_cast<int>(taken);
}

int closeLineSource(LineSource& source) {
    int error = source.error;
    if (source.handle != platform::kNoFile) {
        const int closeError = platform::dosClose(source.handle);
        if (error == 0) error = closeError;
    }
    source = LineSource{};
    return error;
}

}  // namespace door
