#include "platform/host/keys.h"

#include <cstring>

#include "platform/cp437.h"

namespace platform::host {

namespace {

constexpr uint8_t kEsc = 0x1B;
// No terminal sends a longer key sequence; a longer one is noise and is dropped.
constexpr int kLongestSequence = 32;

BiosKey extended(uint8_t scanCode) { return BiosKey{0, scanCode}; }

// VT220-style keys, ESC [ n ~ (Home, Insert, ..., F1-F12; 7 and 8 are rxvt's Home and End).
uint8_t tildeKey(int n) {
    switch (n) {
        case 1: case 7: return scan::kHome;
        case 2: return scan::kInsert;
        case 3: return scan::kDelete;
        case 4: case 8: return scan::kEnd;
        case 5: return scan::kPageUp;
        case 6: return scan::kPageDown;
        case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(scan::kF1 + n - 11);
        case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(scan::kF1 + 5 + n - 17);
        case 23: return scan::kF11;
        case 24: return scan::kF12;
        default: return 0;
    }
}

// The final byte of ESC [ ... or ESC O ... for the cursor block and F1-F4.
uint8_t finalKey(uint8_t final) {
    switch (final) {
        case 'A': return scan::kUp;
        case 'B': return scan::kDown;
        case 'C': return scan::kRight;
        case 'D': return scan::kLeft;
        case 'H': return scan::kHome;
        case 'F': return scan::kEnd;
        case 'P': return scan::kF1;
        case 'Q': return static_cast<uint8_t>(scan::kF1 + 1);
        case 'R': return static_cast<uint8_t>(scan::kF1 + 2);
        case 'S': return static_cast<uint8_t>(scan::kF1 + 3);
        default: return 0;
    }
}

}  // namespace

uint8_t altLetterScanCode(uint8_t letter) {
    // The PC keyboard's scan codes follow the rows of the QWERTY layout.
    static constexpr uint8_t kByLetter[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    };
    if (letter >= 'a' && letter <= 'z') return kByLetter[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return kByLetter[letter - 'A'];
    return 0;
}

int KeyDecoder::feed(const uint8_t* bytes, int count) {
    int n = count < room() ? count : room();
    if (n > 0) {
        std::memcpy(bytes_ + count_, bytes, static_cast<size_t>(n));
        count_ += n;
    }
    return n;
}

bool KeyDecoder::next(BiosKey& key, bool settled) {
    while (count_ > 0) {
        int consumed = 0;
        uint8_t first = bytes_[0];
        Step step = decodeOne(key, consumed, settled);
        if (step == Step::NeedMore) return false;
        std::memmove(bytes_, bytes_ + consumed, static_cast<size_t>(count_ - consumed));
        count_ -= consumed;
        // Enter arrives as CR from a terminal and as LF from a pipe; the CR LF of a DOS-style
        // file is one Enter.
        bool lineFeedAfterReturn = first == '\n' && lastWasCarriageReturn_;
        lastWasCarriageReturn_ = step == Step::Key && first == '\r';
        if (step == Step::Key && !lineFeedAfterReturn) return true;
    }
    return false;
}

KeyDecoder::Step KeyDecoder::decodeOne(BiosKey& key, int& consumed, bool settled) const {
    consumed = 1;
    if (bytes_[0] != kEsc) return decodeCharacter(bytes_, count_, settled, key, consumed);
    return decodeEscape(bytes_, count_, settled, key, consumed);
}

KeyDecoder::Step KeyDecoder::decodeCharacter(const uint8_t* b, int n, bool settled, BiosKey& key,
                                             int& consumed) {
    const uint8_t first = b[0];
    if (first == '\r' || first == '\n') {
        key = BiosKey{13, 0};
        return Step::Key;
    }
    if (first == 0x7F || first == 0x08) {
        key = BiosKey{8, 0};
        return Step::Key;
    }
    const int length = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                     : first >= 0xF0 && first <= 0xF4 ? 4 : 1;
    if (length == 1) {
        key = BiosKey{first, 0};
        return Step::Key;
    }
    return decodeUtf8(b, n, length, settled, key, consumed);
}

KeyDecoder::Step KeyDecoder::decodeUtf8(const uint8_t* b, int n, int length, bool settled, BiosKey& key,
                                        int& consumed) {
    const uint8_t first = b[0];
    char32_t cp = first & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (i >= n) {
            if (!settled) return Step::NeedMore;
            key = BiosKey{first, 0};
            return Step::Key;
        }
        if ((b[i] & 0xC0) != 0x80) {
            key = BiosKey{first, 0};  // not UTF-8 after all: the byte as it is
            return Step::Key;
        }
        cp = (cp << 6) | (b[i] & 0x3F);
    }
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        key = BiosKey{first, 0};
        return Step::Key;
    }
    const int pc = unicodeToCp437(cp);
    key = BiosKey{static_cast<uint8_t>(pc < 0 ? '?' : pc), 0};
    consumed = length;
    return Step::Key;
}

KeyDecoder::Step KeyDecoder::decodeEscape(const uint8_t* b, int n, bool settled, BiosKey& key,
                                          int& consumed) {
    if (n < 2) {
        if (!settled) return Step::NeedMore;
        key = BiosKey{kEsc, 0};
        return Step::Key;
    }
    const uint8_t second = b[1];
    if (second == '[' && n > 2 && b[2] == '[') return decodeLinuxFunctionKey(b, n, settled, key, consumed);
    if (second == '[' || second == 'O') return decodeSequence(b, n, settled, key, consumed);
    const uint8_t scanCode = altLetterScanCode(second);
    if (scanCode != 0) {
        key = extended(scanCode);
        consumed = 2;
        return Step::Key;
    }
    key = BiosKey{kEsc, 0};
    return Step::Key;
}

KeyDecoder::Step KeyDecoder::decodeLinuxFunctionKey(const uint8_t* b, int n, bool settled, BiosKey& key,
                                                    int& consumed) {
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (n < 4) {
        if (!settled) return Step::NeedMore;
        consumed = 3;
        return Step::Dropped;
    }
    const uint8_t f = b[3];
    consumed = 4;
    if (f >= 'A' && f <= 'E') {
        key = extended(static_cast<uint8_t>(scan::kF1 + (f - 'A')));
        return Step::Key;
    }
    return Step::Dropped;
}

KeyDecoder::Step KeyDecoder::decodeSequence(const uint8_t* b, int n, bool settled, BiosKey& key,
                                            int& consumed) {
    const uint8_t second = b[1];
    // Parameters (digits and ';'), intermediates, then the final byte.
    int i = 2;
    int firstParam = -1;
    bool inFirst = true;
    while (i < n && b[i] >= 0x20 && b[i] <= 0x3F) {
        if (b[i] >= '0' && b[i] <= '9' && inFirst) {
            firstParam = (firstParam < 0 ? 0 : firstParam) * 10 + (b[i] - '0');
            if (firstParam > 9999) firstParam = 9999;
        } else {
            inFirst = false;
        }
        ++i;
        if (i >= kLongestSequence) {
            consumed = i;
            return Step::Dropped;
        }
    }
    if (i >= n) {
        if (!settled) return Step::NeedMore;
        if (i == 2) {
            // ESC [ or ESC O alone: the Escape key (or Alt+O), then what follows.
            if (second == 'O') {
                key = extended(altLetterScanCode('O'));
                consumed = 2;
            } else {
                key = BiosKey{kEsc, 0};
            }
            return Step::Key;
        }
        consumed = i;
        return Step::Dropped;
    }
    const uint8_t final = b[i];
    if (final < 0x40 || final > 0x7E) {
        consumed = i;  // broken off by a control byte, which then counts on its own
        return Step::Dropped;
    }
    consumed = i + 1;
    uint8_t code = 0;
    if (final == '~') {
        if (second == '[') code = tildeKey(firstParam);
    } else if (second == 'O' && final == 'M') {
        key = BiosKey{13, 0};  // Enter on the numeric keypad in application mode
        return Step::Key;
    } else if (firstParam <= 1) {
        // A first parameter of 1 carries only modifiers (ESC [ 1 ; 5 A is Ctrl+Up).
        code = finalKey(final);
    }
    if (code == 0) return Step::Dropped;
    key = extended(code);
    return Step::Key;
}

}  // namespace platform::host
