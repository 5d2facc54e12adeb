// The telnet engine, driven by transcripts: wire bytes pushed in pieces, then what the
// caller's data and our replies came out as.
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using namespace telnet;

std::string b(uint8_t byte) { return std::string(1, static_cast<char>(byte)); }
std::string cmd(uint8_t verb, uint8_t option) { return b(kIac) + b(verb) + b(option); }
std::string cmd(uint8_t verb) { return b(kIac) + b(verb); }
const std::string kIacIac = b(kIac) + b(kIac);
const std::string kSbStart = cmd(kSb);
const std::string kSbEnd = cmd(kSe);
constexpr uint8_t kOptTerminalType = 24;
constexpr uint8_t kOptWindowSize = 31;

struct Recorder : TelnetSink {
    std::vector<std::string> runs;
    std::string sent;
    std::vector<TelnetWarning> warnings;

    void telnetData(const uint8_t* bytes, size_t length) override {
        runs.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    void telnetSend(const uint8_t* bytes, size_t length) override {
        sent.append(reinterpret_cast<const char*>(bytes), length);
    }
    void telnetWarning(TelnetWarning what) override { warnings.push_back(what); }

    std::string data() const {
        std::string all;
        for (const auto& r : runs) all += r;
        return all;
    }
};

struct Line {
    Recorder sink;
    TelnetEngine engine;
    explicit Line(TelnetMode mode = TelnetMode::inherited) : engine(mode, sink) {}

    // One receive() per piece, as the wire may cut a sequence anywhere.
    void push(const std::vector<std::string>& pieces) {
        for (const auto& p : pieces)
            engine.receive(reinterpret_cast<const uint8_t*>(p.data()), p.size());
    }
    void push(const std::string& piece) { push(std::vector<std::string>{piece}); }
    std::string takeSent() { return std::exchange(sink.sent, {}); }
};

std::string escaped(TelnetEngine& engine, const std::string& data) {
    std::string out(TelnetEngine::maxEscapedLength(data.size()), '\0');
    auto r = engine.escapeForSend(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                  reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(r.consumed, data.size());
    out.resize(r.produced);
    return out;
}

// ---- receiving data -------------------------------------------------------------------

struct ReceiveCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string data;
};

TEST(TelnetReceive, DataCommandsAndLineEnds) {
    const ReceiveCase cases[] = {
        {"plain", {"hello"}, "hello"},
        {"IAC IAC is one 0xFF", {"a" + kIacIac + "b"}, "a\xff" "b"},
        {"IAC IAC split", {"a" + b(kIac), b(kIac) + "b"}, "a\xff" "b"},
        {"two doubled IACs", {kIacIac + kIacIac}, "\xff\xff"},
        {"CR LF is CR", {"x\r\ny"}, "x\ry"},
        {"CR NUL is CR", {"x\r" + b(0) + "y"}, "x\ry"},
        {"CR then other byte", {"x\ry"}, "x\ry"},
        {"CR CR LF", {"\r\r\n"}, "\r\r"},
        {"CR LF split", {"x\r", "\ny"}, "x\ry"},
        {"CR NUL split", {"x\r", b(0) + "y"}, "x\ry"},
        {"CR split then other", {"x\r", "y"}, "x\ry"},
        {"LF alone stays", {"\n"}, "\n"},
        {"NUL alone stays", {b(0)}, b(0)},
        {"CR then doubled IAC", {"\r" + kIacIac}, "\r\xff"},
        {"ignored commands",
         {"a" + cmd(kNop) + cmd(kDm) + cmd(kBrk) + cmd(kIp) + cmd(kAo) + cmd(kAyt) + cmd(kEc) +
          cmd(kEl) + cmd(kGa) + "b"},
         "ab"},
        {"command split after IAC", {"a" + b(kIac), b(kGa) + "b"}, "ab"},
        {"unknown command dropped", {"a" + b(kIac) + "\x20" "b"}, "ab"},
        {"stray SE dropped", {"a" + kSbEnd + "b"}, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        line.push(c.pieces);
        EXPECT_EQ(line.sink.data(), c.data);
        EXPECT_EQ(line.sink.sent, "");
    }
}

TEST(TelnetReceive, PlainDataComesInOneRunPerStretch) {
    Line line;
    line.push("hello" + kIacIac + "world" + cmd(kNop) + "!");
    EXPECT_EQ(line.sink.runs, (std::vector<std::string>{"hello", "\xffworld", "!"}));
}

TEST(TelnetReceive, ProtocolViolationsAreCountedNotFatal) {
    Line line;
    line.push(b(kIac) + "\x01" + kSbEnd + "ok");
    EXPECT_EQ(line.sink.warnings, (std::vector<TelnetWarning>{TelnetWarning::unknownCommand,
                                                               TelnetWarning::strayEndOfSubnegotiation}));
    EXPECT_EQ(line.engine.warnings(), 2u);
    EXPECT_EQ(line.sink.data(), "ok");
}

// ---- subnegotiations ------------------------------------------------------------------

TEST(TelnetReceive, SubnegotiationsAreNeverData) {
    const std::string body10k(10 * 1024, 'Z');
    const ReceiveCase cases[] = {
        {"normal", {"a" + kSbStart + b(kOptTerminalType) + "\x01" + kSbEnd + "b"}, "ab"},
        {"IAC IAC inside is literal",
         {kSbStart + b(kOptTerminalType) + kIacIac + kSbEnd + "b"}, "b"},
        {"IAC IAC then SE-looking byte",
         {kSbStart + b(kOptTerminalType) + kIacIac + b(kSe) + "Z" + kSbEnd + "b"}, "b"},
        {"overlong 10 KB", {kSbStart + b(kOptTerminalType) + body10k + kSbEnd + "after"}, "after"},
        {"never ended, pieces later",
         {kSbStart + "ZZ", "Z\r\nZ" + b(kIac) + b(kNop) + "Z", body10k, "Z" + kSbEnd + "ok"}, "ok"},
        {"end split across calls", {kSbStart + "ZZ" + b(kIac), b(kSe) + "ok"}, "ok"},
        {"start split across calls", {"a" + b(kIac), b(kSb) + "ZZ" + kSbEnd + "b"}, "ab"},
        {"negotiation inside is swallowed",
         {kSbStart + b(kOptEcho) + cmd(kDo, kOptEcho) + kSbEnd + "b"}, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        line.push(c.pieces);
        EXPECT_EQ(line.sink.data(), c.data);
        EXPECT_EQ(line.sink.sent, "") << "nothing inside SB may be answered";
    }
}

TEST(TelnetReceive, SubnegotiationWarnings) {
    Line line;
    line.push(kSbStart + kSbEnd);
    line.push(kSbStart + b(kOptWindowSize) + std::string(100, 'Z') + kSbEnd);
    EXPECT_EQ(line.sink.warnings,
              (std::vector<TelnetWarning>{TelnetWarning::emptySubnegotiation,
                                          TelnetWarning::subnegotiationTooLong,
                                          TelnetWarning::subnegotiationNotEnabled}));
}

// ---- negotiation ----------------------------------------------------------------------

struct NegotiationCase {
    const char* name;
    std::string received;
    std::string sent;
    bool echoing;
    bool binarySend;
    bool binaryReceive;
};

TEST(TelnetNegotiation, InheritedAnswersRequests) {
    const NegotiationCase cases[] = {
        {"DO ECHO accepted", cmd(kDo, kOptEcho), cmd(kWill, kOptEcho), true, false, false},
        {"DO SGA accepted", cmd(kDo, kOptSuppressGoAhead), cmd(kWill, kOptSuppressGoAhead), false,
         false, false},
        {"DO BINARY accepted", cmd(kDo, kOptBinary), cmd(kWill, kOptBinary), false, true, false},
        {"WILL BINARY accepted", cmd(kWill, kOptBinary), cmd(kDo, kOptBinary), false, false, true},
        {"WILL SGA accepted", cmd(kWill, kOptSuppressGoAhead), cmd(kDo, kOptSuppressGoAhead), false,
         false, false},
        {"WILL ECHO refused: both echoing would loop", cmd(kWill, kOptEcho), cmd(kDont, kOptEcho),
         false, false, false},
        {"DO unknown refused", cmd(kDo, kOptTerminalType), cmd(kWont, kOptTerminalType), false,
         false, false},
        {"WILL unknown refused", cmd(kWill, kOptWindowSize), cmd(kDont, kOptWindowSize), false,
         false, false},
        {"refusals of what is off are not answered",
         cmd(kWont, kOptTerminalType) + cmd(kDont, kOptWindowSize) + cmd(kDont, kOptEcho) +
             cmd(kWont, kOptBinary) + cmd(kDont, 255),
         "", false, false, false},
        {"repeated DO answered once", cmd(kDo, kOptEcho) + cmd(kDo, kOptEcho) + cmd(kDo, kOptEcho),
         cmd(kWill, kOptEcho), true, false, false},
        {"repeated WILL answered once", cmd(kWill, kOptBinary) + cmd(kWill, kOptBinary),
         cmd(kDo, kOptBinary), false, false, true},
        {"DO then DONT", cmd(kDo, kOptEcho) + cmd(kDont, kOptEcho) + cmd(kDont, kOptEcho),
         cmd(kWill, kOptEcho) + cmd(kWont, kOptEcho), false, false, false},
        {"WILL then WONT", cmd(kWill, kOptBinary) + cmd(kWont, kOptBinary) + cmd(kWont, kOptBinary),
         cmd(kDo, kOptBinary) + cmd(kDont, kOptBinary), false, false, false},
        {"negotiation between data", "a" + cmd(kDo, kOptEcho) + "b", cmd(kWill, kOptEcho), true,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        line.push(c.received);
        EXPECT_EQ(line.sink.sent, c.sent);
        EXPECT_EQ(line.engine.echoing(), c.echoing);
        EXPECT_EQ(line.engine.binarySend(), c.binarySend);
        EXPECT_EQ(line.engine.binaryReceive(), c.binaryReceive);
    }
}

TEST(TelnetNegotiation, CommandSplitAcrossEveryByte) {
    Line line;
    line.push({"a" + b(kIac), b(kDo), b(kOptBinary) + "b" + b(kIac) + b(kWill), b(kOptBinary)});
    EXPECT_EQ(line.sink.data(), "ab");
    EXPECT_EQ(line.sink.sent, cmd(kWill, kOptBinary) + cmd(kDo, kOptBinary));
    EXPECT_TRUE(line.engine.binarySend());
    EXPECT_TRUE(line.engine.binaryReceive());
}

TEST(TelnetNegotiation, InheritedSendsNothingUntilAsked) {
    Line line(TelnetMode::inherited);
    line.engine.start();
    line.push("hello\r\n" + cmd(kNop) + kSbStart + "\x18\x01" + kSbEnd);
    EXPECT_EQ(line.sink.sent, "");
    EXPECT_FALSE(line.engine.echoing());
}

const std::string kOpening = cmd(kWill, kOptEcho) + cmd(kWill, kOptSuppressGoAhead) +
                             cmd(kDo, kOptSuppressGoAhead) + cmd(kWill, kOptBinary) +
                             cmd(kDo, kOptBinary);

TEST(TelnetNegotiation, AnsweringOpensAndTakesAgreementSilently) {
    Line line(TelnetMode::answering);
    line.engine.start();
    EXPECT_EQ(line.takeSent(), kOpening);
    EXPECT_FALSE(line.engine.echoing()) << "nothing is on until the peer agrees";
    EXPECT_FALSE(line.engine.binarySend());

    line.engine.start();
    EXPECT_EQ(line.takeSent(), "") << "a second start asks nothing again";

    line.push({cmd(kDo, kOptEcho) + cmd(kDo, kOptSuppressGoAhead) + b(kIac),
               b(kWill) + b(kOptSuppressGoAhead) + cmd(kDo, kOptBinary) + cmd(kWill, kOptBinary)});
    EXPECT_EQ(line.takeSent(), "") << "answers to our own requests are not answered";
    EXPECT_TRUE(line.engine.echoing());
    EXPECT_TRUE(line.engine.binarySend());
    EXPECT_TRUE(line.engine.binaryReceive());
    EXPECT_TRUE(line.engine.localEnabled(kOptSuppressGoAhead));
    EXPECT_TRUE(line.engine.remoteEnabled(kOptSuppressGoAhead));
}

TEST(TelnetNegotiation, AnsweringPeerRefusesWithoutLoop) {
    Line line(TelnetMode::answering);
    line.engine.start();
    line.takeSent();
    line.push(cmd(kDont, kOptBinary) + cmd(kWont, kOptBinary) + cmd(kDont, kOptEcho));
    EXPECT_EQ(line.takeSent(), "");
    EXPECT_FALSE(line.engine.binarySend());
    EXPECT_FALSE(line.engine.binaryReceive());
    EXPECT_FALSE(line.engine.echoing());
    // Once refused, the option is plainly off: a later offer is a new request and is taken.
    line.push(cmd(kDo, kOptBinary));
    EXPECT_EQ(line.takeSent(), cmd(kWill, kOptBinary));
    EXPECT_TRUE(line.engine.binarySend());
}

// RFC 1143: a change of mind while a request is unanswered waits in the queue bit, and
// goes out only once the peer has answered.
TEST(TelnetNegotiation, QueuedChangeOfMind) {
    Line line(TelnetMode::answering);
    line.engine.start();
    line.takeSent();

    EXPECT_TRUE(line.engine.requestLocal(kOptBinary, false));   // WANTYES, opposite queued
    EXPECT_EQ(line.takeSent(), "");
    line.push(cmd(kDo, kOptBinary));
    EXPECT_EQ(line.takeSent(), cmd(kWont, kOptBinary));
    EXPECT_FALSE(line.engine.binarySend());
    line.push(cmd(kDont, kOptBinary));
    EXPECT_EQ(line.takeSent(), "");
    EXPECT_FALSE(line.engine.binarySend());

    // Off again while the peer has not yet confirmed, then on: the DO goes after its WONT.
    line.push(cmd(kWill, kOptBinary));
    EXPECT_TRUE(line.engine.binaryReceive());
    EXPECT_TRUE(line.engine.requestRemote(kOptBinary, false));
    EXPECT_EQ(line.takeSent(), cmd(kDont, kOptBinary));
    EXPECT_TRUE(line.engine.requestRemote(kOptBinary, true));
    EXPECT_TRUE(line.engine.requestRemote(kOptBinary, true));
    EXPECT_EQ(line.takeSent(), "");
    line.push(cmd(kWont, kOptBinary));
    EXPECT_EQ(line.takeSent(), cmd(kDo, kOptBinary));
    line.push(cmd(kWill, kOptBinary));
    EXPECT_EQ(line.takeSent(), "");
    EXPECT_TRUE(line.engine.binaryReceive());

    // Queued and then withdrawn: the peer's answer settles it and nothing more is sent.
    EXPECT_TRUE(line.engine.requestLocal(kOptEcho, false));   // ECHO still WANTYES from start()
    EXPECT_TRUE(line.engine.requestLocal(kOptEcho, true));
    line.push(cmd(kDo, kOptEcho));
    EXPECT_EQ(line.takeSent(), "");
    EXPECT_TRUE(line.engine.echoing());
}

TEST(TelnetNegotiation, OfferAnsweringOurRefusalIsAWarning) {
    Line line;
    line.push(cmd(kWill, kOptSuppressGoAhead));
    line.takeSent();
    line.engine.requestRemote(kOptSuppressGoAhead, false);
    EXPECT_EQ(line.takeSent(), cmd(kDont, kOptSuppressGoAhead));
    line.push(cmd(kWill, kOptSuppressGoAhead));
    EXPECT_EQ(line.takeSent(), "");
    EXPECT_FALSE(line.engine.remoteEnabled(kOptSuppressGoAhead));
    EXPECT_EQ(line.sink.warnings, std::vector<TelnetWarning>{TelnetWarning::negotiationOutOfTurn});
}

TEST(TelnetNegotiation, RequestsWeWouldRefuseAreNotSent) {
    Line line;
    EXPECT_FALSE(line.engine.requestLocal(kOptTerminalType, true));
    EXPECT_FALSE(line.engine.requestRemote(kOptEcho, true));
    EXPECT_TRUE(line.engine.requestRemote(kOptEcho, false));   // already off: nothing to say
    EXPECT_EQ(line.sink.sent, "");
}

// ---- sending --------------------------------------------------------------------------

struct EscapeCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string wire;
};

TEST(TelnetSend, EscapingOutsideBinary) {
    const EscapeCase cases[] = {
        {"plain", {"abc"}, "abc"},
        {"IAC doubled", {"a\xff" "b"}, "a" + kIacIac + "b"},
        {"CR LF stays", {"x\r\n"}, "x\r\n"},
        {"lone CR gets NUL", {"\rx"}, "\r" + b(0) + "x"},
        {"CR CR LF", {"\r\r\n"}, "\r" + b(0) + "\r\n"},
        {"CR then IAC", {"\r\xff"}, "\r" + b(0) + kIacIac},
        {"CR NUL not doubled", {"\r" + b(0)}, "\r" + b(0)},
        {"CR LF split across calls", {"x\r", "\ny"}, "x\r\ny"},
        {"CR split then other", {"x\r", "y"}, "x\r" + b(0) + "y"},
        {"CR at end waits for the next byte", {"x\r"}, "x\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        std::string wire;
        for (const auto& p : c.pieces) wire += escaped(line.engine, p);
        EXPECT_EQ(wire, c.wire);
    }
}

TEST(TelnetSend, BinaryTransmitKeepsLoneCrButDoublesIac) {
    Line line;
    line.push(cmd(kDo, kOptBinary));
    ASSERT_TRUE(line.engine.binarySend());
    EXPECT_EQ(escaped(line.engine, "\rx\xff\r\n"), "\rx" + kIacIac + "\r\n");
    // Binary only in the peer's direction does not change what we send.
    Line other;
    other.push(cmd(kWill, kOptBinary));
    EXPECT_EQ(escaped(other.engine, "\rx"), "\r" + b(0) + "x");
}

TEST(TelnetSend, StopsBeforeAByteThatWouldNotFit) {
    Line line;
    const std::string data = "a\xff\rb";
    uint8_t out[8] = {};
    auto r = line.engine.escapeForSend(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out, 2);
    EXPECT_EQ(r.consumed, 1u);   // "a" fits, the doubled IAC would not
    EXPECT_EQ(r.produced, 1u);
    r = line.engine.escapeForSend(reinterpret_cast<const uint8_t*>(data.data()) + 1, 3, out, 4);
    EXPECT_EQ(r.consumed, 2u);   // IAC IAC CR, then NUL b would not fit
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), r.produced), kIacIac + "\r");
    r = line.engine.escapeForSend(reinterpret_cast<const uint8_t*>(data.data()) + 3, 1, out, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), r.produced), b(0) + "b");
}

TEST(TelnetSend, SendGoesToTheSinkEscaped) {
    Line line;
    std::string big(1000, '\xff');
    line.engine.send(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_EQ(line.sink.sent, std::string(2000, '\xff'));
}

// What the door sends, read back by a second engine, is the door's data with each CR LF
// and CR NUL read as CR: nothing else is lost or altered on the way.
TEST(TelnetSend, RoundTrip) {
    std::mt19937 random(7);
    std::string data;
    const char alphabet[] = {'\r', '\n', '\0', '\xff', 'a', '\xfa', '\xf0'};
    for (int i = 0; i < 5000; ++i) data += alphabet[random() % sizeof alphabet];
    Line sender, receiver;
    receiver.push(escaped(sender.engine, data) + "!");   // "!" settles a final CR
    std::string expected;
    for (size_t i = 0; i < data.size(); ++i) {
        expected += data[i];
        if (data[i] == '\r' && i + 1 < data.size() && (data[i + 1] == '\n' || data[i + 1] == '\0')) ++i;
    }
    EXPECT_EQ(receiver.sink.data(), expected + "!");
    EXPECT_EQ(receiver.sink.sent, "");
}

// ---- hostile input --------------------------------------------------------------------

TEST(TelnetReceive, IacStormNeverCrashesAndIsPieceIndependent) {
    std::mt19937 random(1143);
    std::string storm;
    for (int i = 0; i < 100000; ++i) {
        // Bias towards IAC and command bytes so every state is visited often.
        const unsigned pick = random() % 4;
        storm += static_cast<char>(pick == 0 ? 0xff : pick == 1 ? 0xf0 + random() % 16 : random() % 256);
    }
    Line whole(TelnetMode::answering), pieces(TelnetMode::answering);
    whole.engine.start();
    pieces.engine.start();
    whole.push(storm);
    for (size_t at = 0; at < storm.size();) {
        const size_t n = std::min<size_t>(1 + random() % 17, storm.size() - at);
        pieces.push(storm.substr(at, n));
        at += n;
    }
    EXPECT_EQ(pieces.sink.data(), whole.sink.data());
    EXPECT_EQ(pieces.sink.sent, whole.sink.sent);
    // Whatever came in, what goes out is whole three-byte commands.
    ASSERT_EQ(whole.sink.sent.size() % 3, 0u);
    for (size_t i = 0; i < whole.sink.sent.size(); i += 3) {
        EXPECT_EQ(static_cast<uint8_t>(whole.sink.sent[i]), kIac);
        EXPECT_GE(static_cast<uint8_t>(whole.sink.sent[i + 1]), kWill);
    }
}

TEST(TelnetReceive, StormOfSubnegotiationsNeverLeaksTheirContent) {
    // Data never holds 'Z'; subnegotiation bodies are full of it, with IACs of every kind.
    std::mt19937 random(856);
    std::string wire, expected;
    for (int i = 0; i < 3000; ++i) {
        switch (random() % 4) {
        case 0: {
            std::string text(random() % 8, 'a');
            for (auto& c : text) c = static_cast<char>('a' + random() % 20);
            wire += text;
            expected += text;
            break;
        }
        case 1: {
            std::string body = b(static_cast<uint8_t>(random() % 255));   // the option: not IAC
            const size_t n = random() % 3 == 0 ? 200 + random() % 300 : random() % 10;
            for (size_t k = 0; k < n; ++k) {
                switch (random() % 4) {
                case 0: body += kIacIac; break;
                case 1: body += b(kIac) + b(static_cast<uint8_t>(0xf1 + random() % 14)); break;
                default: body += 'Z'; break;
                }
            }
            wire += kSbStart + body + kSbEnd;
            break;
        }
        case 2: wire += cmd(static_cast<uint8_t>(kWill + random() % 4), static_cast<uint8_t>(random() % 40)); break;
        case 3: wire += cmd(static_cast<uint8_t>(kNop + random() % 9)); break;
        }
    }
    Line line(TelnetMode::answering);
    line.engine.start();
    for (size_t at = 0; at < wire.size();) {
        const size_t n = std::min<size_t>(1 + random() % 64, wire.size() - at);
        line.push(wire.substr(at, n));
        at += n;
    }
    EXPECT_EQ(line.sink.data(), expected);
}

}  // namespace
}  // namespace platform
