#include "platform/host/wire_codec.h"

#include <cstring>

#include "platform/cp437.h"

namespace platform::host {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kUnknown = '?';
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kClearAndHome[] = {kEsc, '[', '2', 'J', kEsc, '[', 'H'};

size_t encodeUtf8(char32_t c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    // Every CP437 character lies in the Basic Multilingual Plane.
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
}

}  // namespace

LineCodec::LineCodec(const LineOptions& options) : options_(options), telnet_(options.telnetMode, *this) {}

void LineCodec::start() {
    if (options_.telnet) telnet_.start();
}

// ---------------------------------------------------------------- from the caller

void LineCodec::fromWire(const uint8_t* bytes, size_t length) {
    if (inputStart_ > 0) {
        std::memmove(input_, input_ + inputStart_, inputLength());
        inputEnd_ -= inputStart_;
        inputStart_ = 0;
    }
    if (options_.telnet) {
        telnet_.receive(bytes, length);
    } else {
        dataFromCaller(bytes, length);
    }
}

void LineCodec::telnetData(const uint8_t* bytes, size_t length) { dataFromCaller(bytes, length); }

void LineCodec::dataFromCaller(const uint8_t* bytes, size_t length) {
    if (!options_.utf8) {
        for (size_t i = 0; i < length; ++i) putInput(bytes[i]);
        return;
    }
    for (size_t i = 0; i < length; ++i) decodeUtf8(bytes[i]);
}

void LineCodec::putInput(uint8_t byte) {
    // The reader keeps kInputSlack bytes free, so this only guards against a caller of
    // fromWire that did not.
    if (inputEnd_ < kInputBytes) input_[inputEnd_++] = byte;
}

void LineCodec::decodeUtf8(uint8_t byte) {
    if (utf8Needed_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            utf8Partial_ = (utf8Partial_ << 6) | (byte & 0x3F);
            if (--utf8Needed_ > 0) return;
            const char32_t c = utf8Partial_;
            const bool valid = c >= utf8Minimum_ && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
            const int cp437 = valid ? unicodeToCp437(c) : -1;
            putInput(cp437 >= 0 ? static_cast<uint8_t>(cp437) : kUnknown);
            return;
        }
        // A sequence cut short counts as one unknown character; the byte that cut it starts
        // afresh.
        utf8Needed_ = 0;
        putInput(kUnknown);
    }
    if (byte < 0x80) {
        putInput(byte);
    } else if (byte >= 0xC0 && byte <= 0xDF) {
        utf8Partial_ = byte & 0x1F;
        utf8Needed_ = 1;
        utf8Minimum_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8Partial_ = byte & 0x0F;
        utf8Needed_ = 2;
        utf8Minimum_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8Partial_ = byte & 0x07;
        utf8Needed_ = 3;
        utf8Minimum_ = 0x10000;
    } else {
        putInput(kUnknown);  // a stray continuation byte, or one that never leads
    }
}

size_t LineCodec::takeInput(uint8_t* buffer, size_t capacity) {
    size_t count = capacity < inputLength() ? capacity : inputLength();
    if (count == 0) return 0;
    std::memcpy(buffer, input_ + inputStart_, count);
    inputStart_ += count;
    if (inputStart_ == inputEnd_) inputStart_ = inputEnd_ = 0;
    return count;
}

void LineCodec::telnetSend(const uint8_t* bytes, size_t length) {
    // A telnet command goes whole or not at all: half of one would corrupt the stream. One
    // that does not fit is dropped (a caller that floods requests without reading).
    if (length > batchRoom()) return;
    std::memcpy(batch_ + batchLength_, bytes, length);
    batchLength_ += length;
}

// ---------------------------------------------------------------- to the caller

// A line that speaks telnet or UTF-8: the byte encoded.
bool LineCodec::toWireEncoded(uint8_t doorByte) {
    uint8_t encoded[8];
    size_t length = 1;
    encoded[0] = doorByte;
    if (options_.utf8) {
        if (doorByte >= 0x80) length = encodeUtf8(cp437ToUnicode(doorByte), encoded);
        if (doorByte == kFormFeed) {
            // A BBS terminal clears its screen on a form feed; these terminals only move down.
            // (A door homes the cursor after its own ESC [ 2 J.)
            std::memcpy(encoded, kClearAndHome, sizeof kClearAndHome);
            length = sizeof kClearAndHome;
        }
    }
    appendEscaped(encoded, length);
    return true;
}

void LineCodec::toWire(const uint8_t* doorBytes, size_t count) {
    if (options_.utf8) {
        for (size_t i = 0; i < count; ++i) toWireEncoded(doorBytes[i]);
        return;
    }
    appendEscaped(doorBytes, count);
}

void LineCodec::appendEscaped(const uint8_t* bytes, size_t length) {
    if (options_.telnet) {
        TelnetEngine::Escaped done = telnet_.escapeForSend(bytes, length, batch_ + batchLength_, batchRoom());
        batchLength_ += done.produced;
    } else {
        std::memcpy(batch_ + batchLength_, bytes, length);
        batchLength_ += length;
    }
}

void LineCodec::written(size_t count) {
    if (count >= batchLength_) {
        batchLength_ = 0;
        return;
    }
    std::memmove(batch_, batch_ + count, batchLength_ - count);
    batchLength_ -= count;
}

}  // namespace platform::host
