// The telnet engine on arbitrary wire bytes. Beyond the sanitizers, it checks that cutting
// the input into pieces changes nothing, that what the engine sends is whole commands, and
// that the door's data survives escaping and reading back (CR LF and CR NUL read as CR).
#include "platform/telnet.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Recorder : platform::TelnetSink {
    std::string data;
    std::string sent;
    void telnetData(const uint8_t* bytes, size_t length) override {
        if (length == 0) __builtin_trap();   // an empty run is never delivered
        data.append(reinterpret_cast<const char*>(bytes), length);
    }
    void telnetSend(const uint8_t* bytes, size_t length) override {
        sent.append(reinterpret_cast<const char*>(bytes), length);
    }
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = bytes[0];
    ++bytes;
    --size;
    const auto mode = (control & 1) ? platform::TelnetMode::answering : platform::TelnetMode::inherited;

    Recorder whole, pieces;
    platform::TelnetEngine a(mode, whole), b(mode, pieces);
    a.start();
    b.start();
    a.receive(bytes, size);
    uint32_t cut = control * 2654435761u + 1;
    for (size_t at = 0; at < size;) {
        cut = cut * 1103515245u + 12345u;
        size_t n = 1 + (cut >> 16) % 19;
        if (n > size - at) n = size - at;
        b.receive(bytes + at, n);
        at += n;
    }
    check(whole.data == pieces.data);
    check(whole.sent == pieces.sent);
    check(whole.data.size() <= size);
    check(a.warnings() == b.warnings());
    check(whole.sent.size() % 3 == 0);
    for (size_t i = 0; i < whole.sent.size(); i += 3)
        check(static_cast<uint8_t>(whole.sent[i]) == platform::telnet::kIac &&
              static_cast<uint8_t>(whole.sent[i + 1]) >= platform::telnet::kWill);
    if (mode == platform::TelnetMode::inherited && size == 0) check(whole.sent.empty());

    // The same bytes as the door's data, escaped in pieces and read back.
    Recorder sender, reader;
    platform::TelnetEngine out(platform::TelnetMode::inherited, sender);
    platform::TelnetEngine in(platform::TelnetMode::inherited, reader);
    uint8_t wire[64];
    for (size_t at = 0; at < size;) {
        const auto r = out.escapeForSend(bytes + at, size - at, wire, (control >> 1) % 60 + 4);
        check(r.consumed > 0);
        in.receive(wire, r.produced);
        at += r.consumed;
    }
    const uint8_t settle = '!';
    const auto r = out.escapeForSend(&settle, 1, wire, sizeof wire);
    in.receive(wire, r.produced);
    std::string expected;
    for (size_t i = 0; i < size; ++i) {
        expected += static_cast<char>(bytes[i]);
        if (bytes[i] == '\r' && i + 1 < size && (bytes[i + 1] == '\n' || bytes[i + 1] == 0)) ++i;
    }
    expected += '!';
    check(reader.data == expected);
    check(reader.sent.empty() && sender.sent.empty());
    return 0;
}
