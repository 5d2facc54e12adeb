#include "door/setup/text_reading.h"

namespace door {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr int kTokenMax = 32;
// The runtime's own number for a token that is not a number ("invalid numeric format"); it only
// has to be non-zero, since no message shows it.
constexpr int kInvalidNumber = 106;
constexpr int kEndOfText = -1;

// The next byte without taking it, or kEndOfText at the end of the file, at a Ctrl-Z, or once
// the file has an error.
int peekText(TextFile& file) {
    const int byte = peekByte(file);
    return byte == kCtrlZ ? kEndOfText : byte;
}

bool isLineEnd(int byte) { return byte == kCr || byte == kLf; }

int hexValue(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

// The token rule: an optional sign, then decimal digits or "$" and hexadecimal digits, the
// signed value within 32 bits (so "-2147483648" and "-$80000000" read, "$80000000" does not).
bool parseToken(const uint8_t* bytes, int length, int32_t& value) {
    int i = 0;
    bool negative = false;
    if (i < length && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < length && bytes[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= length) return false;
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; i < length; ++i) {
        const int digit = base == 16 ? hexValue(bytes[i])
                                     : (bytes[i] >= '0' && bytes[i] <= '9' ? bytes[i] - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

int openTextFile(TextFile& file, const Text& path) {
    return openLineSource(file, path, kTextLineBound, kTextFileBound);
}

int closeTextFile(TextFile& file) { return closeLineSource(file); }

Text readTextLine(TextFile& file) {
    Text line;
    while (line.length() < Text::kCapacity) {
        const int byte = peekText(file);
        if (byte == kEndOfText || isLineEnd(byte)) break;
        line += static_cast<uint8_t>(byte);
        takeByte(file);
    }
    return line;
}

// A bare LF ends a line as well as CR LF does: some Linux BBS packages write their drop files
// that way, and reading them as one long line would lose every field after the first.
void skipLine(TextFile& file) {
    for (;;) {
        const int byte = peekText(file);
        if (byte == kEndOfText) return;
        takeByte(file);
        if (byte == kLf) return;
        if (byte == kCr) {
            if (peekText(file) == kLf) takeByte(file);
            return;
        }
    }
}

namespace {

// Takes the next token of bytes above 32 (at most kTokenMax) after the blanks before it; gives
// its length, or -1 at the end of the file or a Ctrl-Z.
int takeToken(TextFile& file, uint8_t (&token)[kTokenMax]) {
    int byte = peekText(file);
    while (byte != kEndOfText && byte <= ' ') {
        takeByte(file);
        byte = peekText(file);
    }
    if (byte == kEndOfText) return -1;
    int length = 0;
    while (length < kTokenMax && byte != kEndOfText && byte > ' ') {
        token[length++] = static_cast<uint8_t>(byte);
        takeByte(file);
        byte = peekText(file);
    }
    return length;
}

bool allDigits(const uint8_t* bytes, int length) {
    if (length == 0) return false;
    for (int i = 0; i < length; ++i)
        if (bytes[i] < '0' || bytes[i] > '9') return false;
    return true;
}

// Digits, a point and digits: the digits before the point, when they are a number.
bool parseWholePart(const uint8_t* bytes, int length, int32_t& value) {
    int point = 0;
    while (point < length && bytes[point] != '.') ++point;
    if (point == length || !allDigits(bytes, point) || !allDigits(bytes + point + 1, length - point - 1))
        return false;
    return parseToken(bytes, point, value);
}

int32_t readNumberToken(TextFile& file, bool wholePartOfDecimals) {
    uint8_t token[kTokenMax];
    const int length = takeToken(file, token);
    if (length < 0 || file.error != 0) return 0;
    int32_t value = 0;
    if (!parseToken(token, length, value) && !(wholePartOfDecimals && parseWholePart(token, length, value))) {
        file.error = kInvalidNumber;
        return 0;
    }
    return value;
}

}  // namespace

int32_t readNumber(TextFile& file) { return readNumberToken(file, false); }

int32_t readWholeNumber(TextFile& file) { return readNumberToken(file, true); }

int32_t textToNumber(const Text& text) {
    int start = 0;
    while (start < text.length() && text[start] == ' ') ++start;
    int32_t value = 0;
    if (!parseToken(text.bytes() + start, text.length() - start, value)) return 0;
    return value;
}

uint8_t upperCase(uint8_t byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - 32) : byte;
}

Text upperCaseText(const Text& text) {
    Text upper = text;
    for (int i = 0; i < upper.length(); ++i) upper.set(i, upperCase(upper[i]));
    return upper;
}

bool fileExists(const Text& path) {
    if (path.empty()) return false;
    platform::FileHandle handle = platform::kNoFile;
    if (platform::dosOpen(path, platform::OpenMode::ReadOnly, handle) != 0) return false;
    platform::dosClose(handle);
    return true;
}

}  // namespace door
