// The caller's line input on arbitrary bytes: wire receive -> telnet -> UTF-8 decoding -> the
// door's bytes. Beyond the sanitizers it checks that
// - a real descriptor (a socket pair) delivers exactly what the codec gives for the same bytes,
//   however the UART's small reads cut them, and the stream's end drops carrier;
// - cutting the wire bytes into pieces changes nothing;
// - decoding never makes more bytes than came in;
// - without telnet, the door's own bytes survive the wire form and back (CP437 -> UTF-8 -> CP437,
//   a form feed as a clear and a home).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/wire_codec.h"
#include "platform/host/wires.h"

namespace {

using platform::host::LineCodec;
using platform::host::LineOptions;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Feeds `bytes` to the codec in pieces no longer than `piece`, taking the decoded bytes out in
// pieces of `take` as the UART would.
std::string decode(LineCodec& codec, const uint8_t* bytes, size_t size, size_t piece, size_t take) {
    std::string out;
    uint8_t buffer[64];
    size_t at = 0;
    while (at < size || codec.inputLength() > 0) {
        size_t room = codec.inputRoom() > LineCodec::kInputSlack ? codec.inputRoom() - LineCodec::kInputSlack : 0;
        size_t n = size - at < piece ? size - at : piece;
        if (n > room) n = room;
        if (n > 0) {
            codec.fromWire(bytes + at, n);
            at += n;
        }
        size_t got = codec.takeInput(buffer, take);
        out.append(reinterpret_cast<const char*>(buffer), got);
        codec.written(codec.batchLength());  // telnet answers go to the wire
    }
    return out;
}

std::string throughSocket(const std::string& wiringOptions, const uint8_t* bytes, size_t size, size_t take) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(pair[1], bytes + sent, size - sent);
        check(n > 0);
        sent += static_cast<size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);
    platform::host::Problem problem;
    std::unique_ptr<platform::Wire> wire =
        platform::host::openWiring("fd:" + std::to_string(pair[0]) + wiringOptions, problem);
    check(wire != nullptr);
    std::string out;
    uint8_t buffer[64];
    for (int idle = 0; idle < 4;) {
        size_t got = wire->receive(buffer, take);
        out.append(reinterpret_cast<const char*>(buffer), got);
        if (got == 0 && !wire->carrier()) ++idle;
    }
    wire->shutdown();  // closes pair[0]
    close(pair[1]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const uint8_t control = bytes[0];
    const size_t piece = 1 + bytes[1] % 37;
    bytes += 2;
    size -= 2;

    LineOptions options;
    options.telnet = (control & 1) != 0;
    options.utf8 = (control & 2) != 0;
    options.telnetMode = platform::TelnetMode::inherited;
    const size_t take = 1 + (control >> 4);  // 1 to 16, a FIFO's worth at most

    LineCodec whole(options), pieces(options);
    const std::string all = decode(whole, bytes, size, LineCodec::kInputBytes, 64);
    check(decode(pieces, bytes, size, piece, take) == all);
    check(all.size() <= size);
    if (!options.telnet && !options.utf8) check(all == std::string(reinterpret_cast<const char*>(bytes), size));

    if (control & 4) {
        std::string wiring = std::string(options.telnet ? ",telnet" : "") + (options.utf8 ? ",utf8" : "");
        check(throughSocket(wiring, bytes, size, take) == all);
    }

    if (!options.telnet) {
        // The door's bytes out and the caller's side reading them back.
        LineCodec out(options), back(options);
        std::string expected, wire;
        for (size_t i = 0; i < size; ++i) {
            const uint8_t b = bytes[i];
            if (!out.toWire(b)) {
                wire.append(reinterpret_cast<const char*>(out.batch()), out.batchLength());
                out.discardBatch();
                check(out.toWire(b));
            }
            if (options.utf8 && b == 12) {  // a form feed clears and homes
                expected += "\x1b[2J\x1b[H";
                continue;
            }
            expected += static_cast<char>(b);
        }
        wire.append(reinterpret_cast<const char*>(out.batch()), out.batchLength());
        const std::string decoded =
            decode(back, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), piece, take);
        check(decoded == expected);
    }
    return 0;
}
