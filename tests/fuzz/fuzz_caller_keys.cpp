// The caller's keys on arbitrary bytes: the decoder of cursor and function-key sequences, and
// the input line a door asks with doorInputLine. Beyond the sanitizers it checks that
// - cutting the bytes into pieces (a sequence split across reads) changes no key;
// - no byte makes more than one key, and once settled nothing is held back;
// - the raw read gives the bytes held as they came;
// - an input line keeps to its length and, without colour settings, to printable bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/io/serial_port.h"
#include "door/keys/caller_keys.h"
#include "platform/sim.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every key of `bytes` fed in pieces of at most `piece`, settled only at the end.
std::vector<door::DecodedKey> decode(const uint8_t* bytes, size_t size, size_t piece) {
    door::CallerKeyDecoder decoder;
    std::vector<door::DecodedKey> keys;
    door::DecodedKey key;
    size_t at = 0;
    while (at < size) {
        for (size_t n = 0; n < piece && at < size && !decoder.full(); ++n) decoder.feed(bytes[at++]);
        while (decoder.next(key, false)) keys.push_back(key);
    }
    while (decoder.next(key, true)) keys.push_back(key);
    check(decoder.empty());
    return keys;
}

bool sameKeys(const std::vector<door::DecodedKey>& a, const std::vector<door::DecodedKey>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].character != b[i].character || a[i].scanCode != b[i].scanCode) return false;
    return true;
}

void inputLine(const uint8_t* bytes, size_t size, int maxLength, bool colour) {
    platform::sim::reset();
    door::resetDoorState();
    door::takeDoorStartTime();
    platform::conWindow(1, 1, 80, 23);
    door::session.baudRate = 38400;
    door::session.comPort = 1;
    platform::sim::attachCaller(1);
    door::comOpen(1);
    door::comSetParams(38400, 8, 0, 1);
    platform::sim::callerSends(1, std::string(reinterpret_cast<const char*>(bytes), size) + "\r");
    try {
        const std::string line = door::doorInputLine(maxLength, {.colourCodes = colour});
        check(line.size() <= static_cast<size_t>(maxLength));
        if (!colour)
            for (char c : line) check(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
    } catch (const platform::ProgramEnd&) {
        // a line that never ended: the inactivity limit
    } catch (const platform::sim::Stalled&) {
        check(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > 4096) return 0;
    const uint8_t control = bytes[0];
    ++bytes;
    --size;
    const std::vector<door::DecodedKey> whole = decode(bytes, size, size);
    check(whole.size() <= size);
    check(sameKeys(whole, decode(bytes, size, 1 + control % 7)));

    // The raw bytes held come back as they were fed.
    door::CallerKeyDecoder decoder;
    for (size_t i = 0; i < size && i < door::CallerKeyDecoder::kCapacity; ++i) decoder.feed(bytes[i]);
    uint8_t byte = 0;
    for (size_t i = 0; i < size && i < door::CallerKeyDecoder::kCapacity; ++i) {
        check(decoder.takeByte(byte));
        check(byte == bytes[i]);
    }
    check(!decoder.takeByte(byte));

    if (size <= 512) inputLine(bytes, size, 1 + control % 100, (control & 0x80) != 0);
    return 0;
}
