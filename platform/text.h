// A text as the system keeps it: at most 255 code page 437 bytes, stored in place.
// Appending past the capacity cuts the text at 255 bytes; nothing is allocated.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

class Text {
public:
    static constexpr int kCapacity = 255;

    constexpr Text() = default;
    Text(const char* s) { append(std::string_view(s)); }
    Text(std::string_view s) { append(s); }
    static Text of(uint8_t byte) {
        Text t;
        t += byte;
        return t;
    }
    static Text repeat(uint8_t byte, int count) {
        Text t;
        for (int i = 0; i < count; ++i) t += byte;
        return t;
    }
    // Decimal text of a number: no blanks, no leading zeros, a minus sign when negative.
    static Text number(long long value) {
        char buf[32];
        int n = 0;
        unsigned long long mag = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
        do {
            buf[n++] = static_cast<char>('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
        if (value < 0) buf[n++] = '-';
        Text t;
        while (n > 0) t += static_cast<uint8_t>(buf[--n]);
        return t;
    }
    // The number right-aligned in a field of `width`, blanks in front; a longer number takes its room.
    static Text padded(long long value, int width) {
        Text digits = number(value);
        Text t = repeat(' ', width - digits.length());
        t += digits;
        return t;
    }

    int length() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char* data() const { return reinterpret_cast<const char*>(bytes_); }
    const uint8_t* bytes() const { return bytes_; }
    std::string_view view() const { return std::string_view(data(), static_cast<size_t>(length_)); }
    std::string str() const { return std::string(view()); }

    // 0-based byte access; reading past the end gives 0.
    uint8_t operator[](int i) const { return (i >= 0 && i < length_) ? bytes_[i] : 0; }
    void set(int i, uint8_t b) {
        if (i >= 0 && i < length_) bytes_[i] = b;
    }
    uint8_t last() const { return length_ > 0 ? bytes_[length_ - 1] : 0; }

    // Shortens the text, or lengthens it with NUL bytes, within the capacity.
    void setLength(int n) {
        if (n < 0) n = 0;
        if (n > kCapacity) n = kCapacity;
        for (int i = length_; i < n; ++i) bytes_[i] = 0;
        length_ = static_cast<uint8_t>(n);
    }
    void clear() { length_ = 0; }

    // The bytes from `pos` (0-based), at most `count` of them.
    Text sub(int pos, int count = kCapacity) const {
        Text t;
        if (pos < 0) pos = 0;
        for (int i = pos; i < length_ && count > 0; ++i, --count) t += bytes_[i];
        return t;
    }
    void erase(int pos, int count) {
        if (pos < 0 || pos >= length_ || count <= 0) return;
        if (count > length_ - pos) count = length_ - pos;
        std::memmove(bytes_ + pos, bytes_ + pos + count, static_cast<size_t>(length_ - pos - count));
        length_ = static_cast<uint8_t>(length_ - count);
    }
    // Position (0-based) of the first `byte`, or -1.
    int find(uint8_t byte) const {
        for (int i = 0; i < length_; ++i)
            if (bytes_[i] == byte) return i;
        return -1;
    }

    // What passes the capacity is dropped.
    Text& append(std::string_view s) {
        size_t count = s.size();
        if (count > static_cast<size_t>(kCapacity - length_)) count = static_cast<size_t>(kCapacity - length_);
        if (count == 0) return *this;
        std::memmove(bytes_ + length_, s.data(), count);
        length_ = static_cast<uint8_t>(length_ + count);
        return *this;
    }
    Text& operator+=(uint8_t byte) {
        if (length_ < kCapacity) bytes_[length_++] = byte;
        return *this;
    }
    Text& operator+=(char byte) { return *this += static_cast<uint8_t>(byte); }
    Text& operator+=(const Text& other) { return append(other.view()); }
    Text& operator+=(const char* s) { return append(std::string_view(s)); }

    friend Text operator+(Text a, const Text& b) { return a += b; }
    friend Text operator+(Text a, const char* b) { return a += b; }
    friend Text operator+(const char* a, const Text& b) { return Text(a) += b; }

    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }

private:
    uint8_t length_ = 0;
    uint8_t bytes_[kCapacity] = {};
};

}  // namespace platform
