// The caller's keys as a terminal sends them, decoded into the keys the sysop's keyboard gives:
// a character, or 0 and the scan code of an extended key. No I/O: bytes in, keys out.
//
// Cursor keys, Home/End, Insert/Delete, PgUp/PgDn and F1 to F12 come as escape sequences, in
// the forms VT100 (ESC O A, ESC O P), xterm and VT220 (ESC [ A, ESC [ 1 ; 5 A, ESC [ 2 ~,
// ESC [ 1 5 ~), the Linux console (ESC [ [ A for F1) and ANSI-BBS terminals (ESC [ H Home,
// ESC [ K End, ESC [ @ Insert, ESC [ V PgUp, ESC [ U PgDn) send them. A modifier (Shift, Ctrl)
// is passed over: the key is the key. A sequence of no key the door knows (a cursor-position
// report among them) is dropped whole, so its bytes never reach the door as typing.
#pragma once

#include <cstdint>

namespace door {

struct DecodedKey {
    uint8_t character = 0;
    uint8_t scanCode = 0;  // 0 for an ordinary character
};

class CallerKeyDecoder {
public:
    static constexpr int kCapacity = 16;  // longer than any sequence of a key

    bool full() const { return count_ == kCapacity; }
    bool empty() const { return count_ == 0; }
    void feed(uint8_t byte);
    // The next key, if one is complete. An ESC, or the start of a sequence, waits for what
    // follows until `settled` says nothing more will come soon; then ESC is the Escape key and
    // a cut-short sequence is its bytes, one key each.
    bool next(DecodedKey& key, bool settled);
    // The oldest byte held, undecoded, for a read that wants the caller's bytes as they came.
    bool takeByte(uint8_t& byte);
    void clear() { count_ = 0; }

private:
    enum class Step : uint8_t { Key, Dropped, NeedMore };
    Step decode(DecodedKey& key, int& consumed, bool settled) const;
    Step decodeCsi(DecodedKey& key, int& consumed) const;
    Step decodeSs3(DecodedKey& key, int& consumed) const;
    void drop(int count);

    uint8_t bytes_[kCapacity] = {};
    int count_ = 0;
};

}  // namespace door
