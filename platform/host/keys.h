// The sysop's keys as a terminal sends them (ASCII, UTF-8, VT100 / xterm / Linux-console
// escape sequences), decoded into the BIOS keys a PC keyboard gives: a character, or 0 and a
// scan code for an extended key. The same decoder reads a name piped into standard input.
#pragma once

#include <cstdint>

#include "platform/scan_codes.h"

namespace platform::host {

struct BiosKey {
    uint8_t character = 0;
    uint8_t scanCode = 0;  // 0 for an ordinary key
};

// The scan code of Alt with a letter (either case), or 0 for any other byte.
uint8_t altLetterScanCode(uint8_t letter);

class KeyDecoder {
public:
    static constexpr int kCapacity = 256;

    // Takes keyboard bytes; returns how many fitted (the rest must wait for room).
    int feed(const uint8_t* bytes, int count);
    int room() const { return kCapacity - count_; }
    bool empty() const { return count_ == 0; }

    // The next key, if one is complete. An ESC, or the start of an escape sequence or of a
    // UTF-8 character, waits for its following bytes until `settled` says none will come soon
    // (the terminal's escape delay has passed, or the input ended); then ESC is the Escape
    // key, ESC and a letter are Alt with that letter, and a cut-short UTF-8 byte stands for
    // itself. Sequences of no known key are dropped whole.
    bool next(BiosKey& key, bool settled);

private:
    enum class Step : uint8_t { Key, Dropped, NeedMore };
    Step decodeOne(BiosKey& key, int& consumed, bool settled) const;
    // The decoders of decodeOne, each given the `n` bytes held from `b` on: a byte that is
    // no ESC (an ordinary key or the start of a UTF-8 character), then what ESC starts.
    static Step decodeCharacter(const uint8_t* b, int n, bool settled, BiosKey& key, int& consumed);
    static Step decodeUtf8(const uint8_t* b, int n, int length, bool settled, BiosKey& key, int& consumed);
    static Step decodeEscape(const uint8_t* b, int n, bool settled, BiosKey& key, int& consumed);
    static Step decodeLinuxFunctionKey(const uint8_t* b, int n, bool settled, BiosKey& key, int& consumed);
    static Step decodeSequence(const uint8_t* b, int n, bool settled, BiosKey& key, int& consumed);

    uint8_t bytes_[kCapacity] = {};
    int count_ = 0;
    bool lastWasCarriageReturn_ = false;
};

}  // namespace platform::host
