// What a host wire does to the bytes between the UART and the descriptor, without any I/O:
// telnet (`,telnet`) and UTF-8 for callers without code page 437 (`,utf8`), and the batch of
// bytes waiting to be written.
//
// Towards the caller a door byte is first made UTF-8 (bytes 128-255 as their CP437 characters;
// a form feed becomes ESC [ 2 J ESC [ H, because such terminals take it as a line feed where BBS
// terminals clear), then telnet-escaped. From the caller the wire bytes are first read as
// telnet, then the data is decoded from UTF-8 to CP437 ("?" for a character CP437 lacks or a
// malformed sequence).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/telnet.h"

namespace platform::host {

struct LineOptions {
    bool telnet = false;
    TelnetMode telnetMode = TelnetMode::inherited;
    bool utf8 = false;
};

class LineCodec final : private TelnetSink {
public:
    static constexpr size_t kBatchBytes = 8192;
    static constexpr size_t kInputBytes = 4096;
    // The most wire bytes one door byte can become: the seven of a form feed's clear and home,
    // each doubled or NUL-padded by telnet, and one CR settled late.
    static constexpr size_t kMaxEncoded = 16;
    // Room to keep in the input queue per read: decoding never makes more bytes than it was
    // given, except for a UTF-8 sequence held over from the previous read (at most 3 bytes).
    static constexpr size_t kInputSlack = 8;

    explicit LineCodec(const LineOptions& options);
    LineCodec(const LineCodec&) = delete;
    LineCodec& operator=(const LineCodec&) = delete;

    const LineOptions& options() const { return options_; }

    // The opening negotiation of a door that answers the call itself (answering telnet only).
    void start();

    // ---- from the caller
    // Wire bytes read from the descriptor; the door's bytes go to the input queue and telnet
    // answers to the batch. At most inputRoom() - kInputSlack bytes at a time.
    void fromWire(const uint8_t* bytes, size_t length);
    size_t inputRoom() const { return kInputBytes - inputLength(); }
    size_t inputLength() const { return inputEnd_ - inputStart_; }
    size_t takeInput(uint8_t* buffer, size_t capacity);

    // ---- to the caller
    // Appends the wire form of one door byte to the batch; false, with nothing appended, when
    // the batch has less than kMaxEncoded bytes of room.
    bool toWire(uint8_t doorByte) {
        if (batchRoom() < kMaxEncoded) return false;
        if (options_.utf8 || options_.telnet) return toWireEncoded(doorByte);
        batch_[batchLength_++] = doorByte;  // a plain line: the byte as it is
        return true;
    }
    // The wire form of `count` door bytes, for which the batch has kMaxEncoded bytes of room each.
    void toWire(const uint8_t* doorBytes, size_t count);
    const uint8_t* batch() const { return batch_; }
    size_t batchLength() const { return batchLength_; }
    size_t batchRoom() const { return kBatchBytes - batchLength_; }
    // Drops the first `count` bytes of the batch (they were written).
    void written(size_t count);
    void discardBatch() { batchLength_ = 0; }

private:
    bool toWireEncoded(uint8_t doorByte);
    void telnetData(const uint8_t* bytes, size_t length) override;
    void telnetSend(const uint8_t* bytes, size_t length) override;
    void dataFromCaller(const uint8_t* bytes, size_t length);
    void putInput(uint8_t byte);
    void decodeUtf8(uint8_t byte);
    // Appends already encoded bytes through telnet escaping (or as they are).
    void appendEscaped(const uint8_t* bytes, size_t length);

    LineOptions options_;
    TelnetEngine telnet_;

    // Neither buffer is read past what was written into it, so neither is cleared: the pages a
    // call never fills are never touched.
    uint8_t batch_[kBatchBytes];
    size_t batchLength_ = 0;
    // Decoded bytes not yet taken are input_[inputStart_, inputEnd_).
    uint8_t input_[kInputBytes];
    size_t inputStart_ = 0;
    size_t inputEnd_ = 0;

    // UTF-8 decoding of the caller's data: the code point so far and the continuation bytes
    // still expected (0 between characters).
    char32_t utf8Partial_ = 0;
    int utf8Needed_ = 0;
    char32_t utf8Minimum_ = 0;  // below this the sequence is overlong
};

}  // namespace platform::host
