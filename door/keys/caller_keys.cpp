// The caller's escape sequences, decoded: one table per form of sequence.
#include "door/keys/caller_keys.h"

#include <cstring>

#include "platform/scan_codes.h"

namespace door {

namespace {

namespace scan = platform::scan;

constexpr uint8_t kEsc = 27;

struct FinalKey {
    uint8_t finalByte;
    uint8_t scanCode;
};

// ESC [ (parameters) and one of these. 'R' is not F3 here: ESC [ 1 ; 5 R is also a
// cursor-position report, which a caller's terminal sends unasked after a probe.
constexpr FinalKey kCsiFinals[] = {
    {'A', scan::kUp},   {'B', scan::kDown},     {'C', scan::kRight},  {'D', scan::kLeft},
    {'H', scan::kHome}, {'F', scan::kEnd},      {'K', scan::kEnd},    {'@', scan::kInsert},
    {'V', scan::kPageUp}, {'U', scan::kPageDown}, {'P', scan::kF1},   {'Q', scan::kF2},
    {'S', scan::kF4},
};

// ESC O and one of these.
constexpr FinalKey kSs3Finals[] = {
    {'A', scan::kUp},   {'B', scan::kDown}, {'C', scan::kRight}, {'D', scan::kLeft},
    {'H', scan::kHome}, {'F', scan::kEnd},  {'P', scan::kF1},    {'Q', scan::kF2},
    {'R', scan::kF3},   {'S', scan::kF4},
};

// ESC [ n ~, by n.
constexpr FinalKey kTildeKeys[] = {
    {1, scan::kHome},  {2, scan::kInsert}, {3, scan::kDelete}, {4, scan::kEnd},
    {5, scan::kPageUp}, {6, scan::kPageDown}, {7, scan::kHome}, {8, scan::kEnd},
    {11, scan::kF1},   {12, scan::kF2},    {13, scan::kF3},    {14, scan::kF4},
    {15, scan::kF5},   {17, scan::kF6},    {18, scan::kF7},    {19, scan::kF8},
    {20, scan::kF9},   {21, scan::kF10},   {23, scan::kF11},   {24, scan::kF12},
};

template <int N>
uint8_t scanFor(const FinalKey (&table)[N], int code) {
    for (const FinalKey& entry : table)
        if (entry.finalByte == code) return entry.scanCode;
    return 0;
}

bool isParameter(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool isFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

void CallerKeyDecoder::feed(uint8_t byte) {
    if (count_ < kCapacity) bytes_[count_++] = byte;
}

void CallerKeyDecoder::drop(int count) {
    std::memmove(bytes_, bytes_ + count, static_cast<size_t>(count_ - count));
    count_ -= count;
}

bool CallerKeyDecoder::takeByte(uint8_t& byte) {
    if (count_ == 0) return false;
    byte = bytes_[0];
    drop(1);
    return true;
}

bool CallerKeyDecoder::next(DecodedKey& key, bool settled) {
    while (count_ > 0) {
        int consumed = 1;
        const Step step = decode(key, consumed, settled || full());
        if (step == Step::NeedMore) return false;
        drop(consumed);
        if (step == Step::Key) return true;
    }
    return false;
}

CallerKeyDecoder::Step CallerKeyDecoder::decode(DecodedKey& key, int& consumed, bool settled) const {
    key = {};
    consumed = 1;
    if (bytes_[0] != kEsc || (count_ == 1 && settled)) {
        key.character = bytes_[0];
        return Step::Key;
    }
    if (count_ == 1) return Step::NeedMore;
    Step step = Step::Key;
    if (bytes_[1] == '[') {
        step = decodeCsi(key, consumed);
    } else if (bytes_[1] == 'O') {
        step = decodeSs3(key, consumed);
    } else {
        key.character = kEsc;  // ESC and a key of its own: the Escape key, then that key
        return Step::Key;
    }
    if (step == Step::NeedMore && settled) {
        // Cut short: the bytes as they came, ESC first.
        key = {};
        key.character = kEsc;
        consumed = 1;
        return Step::Key;
    }
    return step;
}

CallerKeyDecoder::Step CallerKeyDecoder::decodeSs3(DecodedKey& key, int& consumed) const {
    if (count_ < 3) return Step::NeedMore;
    consumed = 3;
    key.scanCode = scanFor(kSs3Finals, bytes_[2]);
    return key.scanCode != 0 ? Step::Key : Step::Dropped;
}

CallerKeyDecoder::Step CallerKeyDecoder::decodeCsi(DecodedKey& key, int& consumed) const {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (count_ >= 3 && bytes_[2] == '[') {
        if (count_ < 4) return Step::NeedMore;
        consumed = 4;
        constexpr uint8_t kLinuxF[] = {scan::kF1, scan::kF2, scan::kF3, scan::kF4, scan::kF5};
        const int n = bytes_[3] - 'A';
        if (n < 0 || n >= 5) return Step::Dropped;
        key.scanCode = kLinuxF[n];
        return Step::Key;
    }
    int end = 2;
    int first = 0;  // the first parameter
    bool inFirst = true;
    while (end < count_ && isParameter(bytes_[end])) {
        const uint8_t b = bytes_[end];
        if (b >= '0' && b <= '9' && inFirst && first < 100) first = first * 10 + (b - '0');
        if (b == ';') inFirst = false;
        ++end;
    }
    if (end == count_) return Step::NeedMore;
    consumed = end + 1;
    const uint8_t finalByte = bytes_[end];
    if (!isFinal(finalByte)) {
        consumed = end;  // a byte that cannot end a sequence is a key of its own
        return Step::Dropped;
    }
    key.scanCode = finalByte == '~' ? scanFor(kTildeKeys, first) : scanFor(kCsiFinals, finalByte);
    return key.scanCode != 0 ? Step::Key : Step::Dropped;
}

}  // namespace door
