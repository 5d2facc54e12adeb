// The sysop's keys from the byte sequences terminals send (xterm, VT220, rxvt, the Linux
// console, tmux / screen) to BIOS keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/keys.h"

namespace {

using platform::host::BiosKey;
using platform::host::KeyDecoder;

std::string show(const std::vector<BiosKey>& keys) {
    std::string out;
    for (const BiosKey& key : keys) {
        char item[16];
        std::snprintf(item, sizeof item, "%02X:%02X ", key.character, key.scanCode);
        out += item;
    }
    return out;
}

// Feeds the bytes, takes every key, then lets what is left settle as after the escape delay.
std::vector<BiosKey> decodeAll(const std::string& bytes) {
    KeyDecoder decoder;
    decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    std::vector<BiosKey> keys;
    BiosKey key;
    while (decoder.next(key, false)) keys.push_back(key);
    while (decoder.next(key, true)) keys.push_back(key);
    return keys;
}

BiosKey ext(uint8_t scanCode) { return BiosKey{0, scanCode}; }
BiosKey chr(uint8_t character) { return BiosKey{character, 0}; }

struct Case {
    const char* bytes;
    std::vector<BiosKey> keys;
};

TEST(HostKeys, DecodesTerminalSequencesToBiosKeys) {
    const std::vector<Case> cases = {
        // Function keys: SS3 (xterm F1-F4), VT220 tilde codes, the Linux console's ESC [ [.
        {"\x1bOP", {ext(0x3B)}},
        {"\x1b[11~", {ext(0x3B)}},
        {"\x1b[[A", {ext(0x3B)}},
        {"\x1bOS", {ext(0x3E)}},
        {"\x1b[[E", {ext(0x3F)}},
        {"\x1b[15~", {ext(0x3F)}},
        {"\x1b[17~", {ext(0x40)}},
        {"\x1b[18~", {ext(0x41)}},
        {"\x1b[20~", {ext(0x43)}},
        {"\x1b[21~", {ext(0x44)}},
        {"\x1b[1;2P", {ext(0x3B)}},
        // The cursor block in normal and application mode, with and without modifiers.
        {"\x1b[H", {ext(0x47)}},
        {"\x1b[1~", {ext(0x47)}},
        {"\x1bOH", {ext(0x47)}},
        {"\x1b[7~", {ext(0x47)}},
        {"\x1b[A\x1bOA\x1b[1;5A", {ext(0x48), ext(0x48), ext(0x48)}},
        {"\x1b[B\x1b[C\x1b[D", {ext(0x50), ext(0x4D), ext(0x4B)}},
        {"\x1b[5~\x1b[6~", {ext(0x49), ext(0x51)}},
        {"\x1b[2~\x1b[3~", {ext(0x52), ext(0x53)}},
        {"\x1b[4~\x1b[F\x1bOF\x1b[8~", {ext(0x4F), ext(0x4F), ext(0x4F), ext(0x4F)}},
        // Alt+letter is ESC and the letter at once.
        {"\x1b" "d", {ext(0x20)}},
        {"\x1b" "D", {ext(0x20)}},
        {"\x1bq\x1bm\x1bz\x1b" "a", {ext(0x10), ext(0x32), ext(0x2C), ext(0x1E)}},
        {"\x1bO", {ext(0x18)}},
        // ESC alone, and ESC before something that is not a letter.
        {"\x1b", {chr(27)}},
        {"\x1b\x1b", {chr(27), chr(27)}},
        {"\x1b" "1", {chr(27), chr('1')}},
        {"\x1b[", {chr(27), chr('[')}},
        // Backspace, Enter, and a name piped in.
        {"\x7f\x08", {chr(8), chr(8)}},
        {"\r", {chr(13)}},
        {"\n\n", {chr(13), chr(13)}},
        {"\r\n\r\r", {chr(13), chr(13), chr(13)}},
        {"Jo\n", {chr('J'), chr('o'), chr(13)}},
        // UTF-8 from the terminal becomes code page 437; '?' when it has no such character.
        {"\xC3\xBC", {chr(0x81)}},
        {"\xE2\x94\x80", {chr(0xC4)}},
        {"\xE2\x98\xBA", {chr(0x01)}},
        {"\xE2\x82\xAC", {chr('?')}},
        {"\xF0\x9F\x98\x80", {chr('?')}},
        // Bytes that are not UTF-8 stand for themselves.
        {"\x81", {chr(0x81)}},
        {"\xC3" "A", {chr(0xC3), chr('A')}},
        {"\xC3", {chr(0xC3)}},
        {"\xC0\x80", {chr(0xC0), chr(0x80)}},
        // Sequences of no key are dropped whole, never typed as their letters.
        {"\x1b[200~x", {chr('x')}},
        {"\x1b[99~\x1b[1;5X", {}},
        {"\x1b[12\x03", {chr(3)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(decodeAll(c.bytes)), show(c.keys)) << "bytes: " << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(HostKeys, SequenceSplitAcrossReadsWaitsUntilSettled) {
    KeyDecoder decoder;
    BiosKey key;
    auto feed = [&](const char* s) {
        decoder.feed(reinterpret_cast<const uint8_t*>(s), static_cast<int>(std::strlen(s)));
    };
    feed("\x1b[1");
    EXPECT_FALSE(decoder.next(key, false));
    feed("7~");
    ASSERT_TRUE(decoder.next(key, false));
    EXPECT_EQ(show({key}), show({ext(0x40)}));

    feed("\x1b");
    EXPECT_FALSE(decoder.next(key, false));
    feed("x");
    ASSERT_TRUE(decoder.next(key, false));
    EXPECT_EQ(show({key}), show({ext(0x2D)}));

    feed("\xE2\x94");
    EXPECT_FALSE(decoder.next(key, false));
    feed("\x80");
    ASSERT_TRUE(decoder.next(key, false));
    EXPECT_EQ(show({key}), show({chr(0xC4)}));
    EXPECT_TRUE(decoder.empty());
}

TEST(HostKeys, FullBufferTakesOnlyWhatFits) {
    KeyDecoder decoder;
    std::string many(KeyDecoder::kCapacity + 10, 'a');
    EXPECT_EQ(decoder.feed(reinterpret_cast<const uint8_t*>(many.data()), static_cast<int>(many.size())),
              KeyDecoder::kCapacity);
    EXPECT_EQ(decoder.room(), 0);
    BiosKey key;
    ASSERT_TRUE(decoder.next(key, false));
    EXPECT_EQ(decoder.room(), 1);
}

}  // namespace
