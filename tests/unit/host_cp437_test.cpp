#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "platform/cp437.h"

namespace {

using platform::cp437ToUnicode;
using platform::unicodeToCp437;

std::u32string fromUtf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += static_cast<size_t>(length);
    }
    return out;
}

TEST(HostCp437, ControlBytesShowTheVideoAdaptersGlyphs) {
    const std::u32string glyphs = fromUtf8("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
    ASSERT_EQ(glyphs.size(), 31u);
    for (int byte = 1; byte < 32; ++byte) {
        EXPECT_EQ(cp437ToUnicode(static_cast<uint8_t>(byte)), glyphs[static_cast<size_t>(byte - 1)]) << byte;
    }
    EXPECT_EQ(cp437ToUnicode(0x00), U' ');
    EXPECT_EQ(cp437ToUnicode(0x7F), U'⌂');
    for (int byte = 0x20; byte < 0x7F; ++byte) EXPECT_EQ(cp437ToUnicode(static_cast<uint8_t>(byte)), char32_t(byte));
}

// The C library's own IBM437 table is an independent account of the upper half.
TEST(HostCp437, UpperHalfAgreesWithTheSystemsCodePage) {
    iconv_t convert = iconv_open("UTF-32LE", "IBM437");
    if (convert == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in[1] = {static_cast<char>(byte)};
        unsigned char out[4] = {};
        char* inPtr = in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = 4;
        ASSERT_NE(iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << byte;
        char32_t expected = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
        EXPECT_EQ(cp437ToUnicode(static_cast<uint8_t>(byte)), expected) << std::hex << byte;
    }
    iconv_close(convert);
}

TEST(HostCp437, EveryGlyphComesBackToItsByte) {
    for (int byte = 1; byte < 256; ++byte) {
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
    }
    // Below 80h a character is its own byte, control codes included (a caller's CR stays CR).
    for (int c = 0; c < 0x80; ++c) EXPECT_EQ(unicodeToCp437(static_cast<char32_t>(c)), c);
    EXPECT_EQ(unicodeToCp437(U'β'), 0xE1);
    EXPECT_EQ(unicodeToCp437(U'μ'), 0xE6);
    EXPECT_EQ(unicodeToCp437(U'€'), -1);
    EXPECT_EQ(unicodeToCp437(U'\U0001F600'), -1);
    EXPECT_EQ(unicodeToCp437(U'\u00C0'), -1);
}

}  // namespace
