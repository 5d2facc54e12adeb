// A file read byte by byte through one fixed 512-byte buffer: what every text reader of the
// runtime stands on. Each format's line rules (CR LF or a bare LF, Ctrl-Z, the cut at 255
// bytes) sit on top. A source can be bounded: a line longer than `maxLineBytes` or a file longer
// than `maxFileBytes` counts as a read error, so a file that never ends (a device, a runaway
// log) is given up on instead of read for ever.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace door {

struct LineSource {
    platform::FileHandle handle = platform::kNoFile;
    int error = 0;  // the first error; after it the source reads as ended
    bool physicalEnd = false;
    int32_t maxLineBytes = 0;  // 0: no bound
    int32_t maxFileBytes = 0;
    int32_t lineBytes = 0;  // taken since the last CR or LF
    int32_t fileBytes = 0;
    int32_t endAt = -1;      // where the file's text ends for its reader (-1: at its end)
    int32_t readBytes = 0;   // of the file, into the buffer so far
    uint16_t length = 0;
    uint16_t pos = 0;
    uint8_t buffer[512] = {};
};

// Opens `path` read-only with the given bounds (0: none); returns 0 or the DOS error.
int openLineSource(LineSource& source, const platform::Text& path, int32_t maxLineBytes = 0,
                   int32_t maxFileBytes = 0);
// The out-of-line halves of peekByte and takeByte: a refill of the buffer, and a byte that is a
// line end or counts against a bound.
int refillAndPeek(LineSource& source);
void takeCountedByte(LineSource& source, uint8_t byte);
// The next byte without taking it; -1 at the physical end of the file or once there is an error
// (a failed read becomes the source's error). Inline for the bytes the buffer holds: a screen
// file is read byte by byte.
inline int peekByte(LineSource& source) {
    if (source.error != 0 || source.pos >= source.length) return refillAndPeek(source);
    return source.buffer[source.pos];
}
// Takes the byte peekByte showed, counting it against the bounds.
inline void takeByte(LineSource& source) {
    if (source.pos >= source.length) return;
    const uint8_t byte = source.buffer[source.pos++];
    if (byte < 32 || source.maxLineBytes > 0 || source.maxFileBytes > 0) return takeCountedByte(source, byte);
    ++source.lineBytes;
    ++source.fileBytes;
}
// Takes the bytes the buffer holds up to the first `stop` or `stop2` (which stays), counting
// them as takeByte would, and appends them to `into` (past its capacity they are dropped, as
// `+=` drops them). A source with bounds takes one byte at a time. Returns how many it took.
int takeBytesUntil(LineSource& source, uint8_t stop, uint8_t stop2, platform::Text& into);
// Closes the file; returns the source's first error (reads or the close) and starts it over.
int closeLineSource(LineSource& source);

}  // namespace door
