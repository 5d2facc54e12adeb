// The telnet side of a caller's line (RFC 854), with no I/O of its own: bytes from the wire
// go in through receive(), the caller's plain data and our negotiation bytes come out through
// a TelnetSink; the door's data goes out through escapeForSend() or send().
//
// What a door needs and nothing more:
// - IAC IAC is one 0xFF data byte, both ways.
// - CR LF and CR NUL from the caller are one CR (a CR followed by anything else is CR and
//   that byte). This holds in BINARY receive mode too: a door reads keys, and the LF or NUL
//   after Enter is never a key of its own. A CR at the end of one receive() is delivered at
//   once; the LF or NUL that may follow in the next call is then dropped.
// - The commands NOP, DM, BRK, IP, AO, AYT, EC, EL and GA are read and ignored. AYT is not
//   answered: any answer would land in the middle of the door's screen.
// - ECHO (RFC 857), SUPPRESS-GO-AHEAD (RFC 858) and BINARY (RFC 856) are negotiated with the
//   RFC 1143 "Q method", so no exchange can loop. We agree to WILL ECHO, WILL/DO SGA and
//   WILL/DO BINARY; a caller's WILL ECHO is refused, because the door echoes and both sides
//   echoing would loop. Every other option is refused (DONT for WILL, WONT for DO), and a
//   refusal of something that is already off is never answered.
// - Subnegotiations (IAC SB ... IAC SE) are never data. None of our options has one, so all
//   are skipped: the first kSubnegotiationKept bytes are kept, the rest only counted. An SB
//   that never ends swallows everything until IAC SE; IAC IAC inside it is a literal 0xFF.
// - Protocol violations are counted as warnings and reported to the sink; nothing aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

namespace telnet {
// Command bytes, RFC 854.
inline constexpr uint8_t kSe = 240;    // end of subnegotiation
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kDm = 242;    // data mark
inline constexpr uint8_t kBrk = 243;
inline constexpr uint8_t kIp = 244;    // interrupt process
inline constexpr uint8_t kAo = 245;    // abort output
inline constexpr uint8_t kAyt = 246;   // are you there
inline constexpr uint8_t kEc = 247;    // erase character
inline constexpr uint8_t kEl = 248;    // erase line
inline constexpr uint8_t kGa = 249;    // go ahead
inline constexpr uint8_t kSb = 250;    // start of subnegotiation
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kOptBinary = 0;            // RFC 856
inline constexpr uint8_t kOptEcho = 1;              // RFC 857
inline constexpr uint8_t kOptSuppressGoAhead = 3;   // RFC 858
}  // namespace telnet

// Who set up the connection. `answering`: the door took the call itself (listen, tcp) and
// opens the negotiation as a telnet BBS does. `inherited`: a BBS handed the connection over
// (fd, stdio) after its own negotiation, so the engine never speaks first.
enum class TelnetMode : uint8_t { answering, inherited };

enum class TelnetWarning : uint8_t {
    unknownCommand,             // IAC followed by a byte that is no command
    strayEndOfSubnegotiation,   // IAC SE outside a subnegotiation
    commandInSubnegotiation,    // IAC followed by neither IAC nor SE inside SB (swallowed)
    emptySubnegotiation,        // IAC SB IAC SE
    subnegotiationTooLong,      // more than kSubnegotiationKept bytes; the rest were discarded
    subnegotiationNotEnabled,   // SB for an option neither side has enabled
    negotiationOutOfTurn,       // an answer RFC 1143 calls an error (WILL answering our DONT)
};

class TelnetSink {
public:
    virtual ~TelnetSink() = default;
    // One run of the caller's plain data; `bytes` is valid only during the call.
    virtual void telnetData(const uint8_t* bytes, size_t length) = 0;
    // Bytes for the wire: negotiation requests and answers, and the output of send().
    virtual void telnetSend(const uint8_t* bytes, size_t length) = 0;
    virtual void telnetWarning(TelnetWarning) {}
};

class TelnetEngine {
public:
    static constexpr size_t kSubnegotiationKept = 64;

    TelnetEngine(TelnetMode mode, TelnetSink& sink);

    // Answering: asks for WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY through the
    // sink. Inherited: nothing. Calling it again sends nothing new.
    void start();

    // Bytes from the wire, in any pieces: every state carries over to the next call.
    void receive(const uint8_t* bytes, size_t length);

    // The door's data made ready for the wire: IAC doubled; unless our BINARY transmission is
    // on, a CR not followed by LF (or NUL) gets a NUL after it, as RFC 854 wants. Line ends
    // the door sends as CR LF stay CR LF. A CR at the end of one call is settled by the next
    // call's first byte (the peer already has the CR and acts on it). Stops before the input
    // byte whose output would not fit; out needs maxEscapedLength(length) to take it all.
    struct Escaped {
        size_t consumed = 0;   // input bytes taken
        size_t produced = 0;   // bytes written to out
    };
    Escaped escapeForSend(const uint8_t* data, size_t length, uint8_t* out, size_t capacity);
    static constexpr size_t maxEscapedLength(size_t length) { return 2 * length + 1; }
    // The same, handed to the sink's telnetSend in pieces.
    void send(const uint8_t* data, size_t length);

    // Asks the peer to turn an option on or off on our side (WILL/WONT) or its side
    // (DO/DONT), queued by RFC 1143 while an earlier request is unanswered. False, and
    // nothing sent, for an option we would refuse on that side.
    bool requestLocal(uint8_t option, bool enable);
    bool requestRemote(uint8_t option, bool enable);

    bool localEnabled(uint8_t option) const;    // we WILL, and the peer agreed
    bool remoteEnabled(uint8_t option) const;   // the peer WILL, and we agreed
    bool binarySend() const { return localEnabled(telnet::kOptBinary); }
    bool binaryReceive() const { return remoteEnabled(telnet::kOptBinary); }
    bool echoing() const { return localEnabled(telnet::kOptEcho); }   // the door echoes
    TelnetMode mode() const { return mode_; }
    unsigned long warnings() const { return warnings_; }

private:
    // RFC 1143: the state of one side of one option, and its one-bit queue.
    enum class QState : uint8_t { no, yes, wantNo, wantYes };
    struct Side {
        QState state = QState::no;
        bool queueOpposite = false;
    };
    struct Option {
        Side us;    // WILL / WONT
        Side him;   // DO / DONT
    };
    // Where the next byte from the wire falls. afterCr: data, just after a CR, where an LF or
    // NUL is part of the line end. option: after IAC and one of WILL, WONT, DO, DONT (verb_).
    enum class Receive : uint8_t { data, afterCr, iac, option, sb, sbIac };

    static int slotOf(uint8_t option);
    // One byte from the wire in the current state; true when it is the caller's data. A
    // handler per state.
    bool take(uint8_t b);
    bool onData(uint8_t b);
    bool onAfterCr(uint8_t b);
    bool onIac(uint8_t b);
    bool onOption(uint8_t option);
    bool onSubnegotiation(uint8_t b);
    bool onSubnegotiationIac(uint8_t b);
    void negotiate(uint8_t verb, uint8_t option);
    void received(Side& side, bool positive, bool agree, uint8_t option, uint8_t yesVerb, uint8_t noVerb);
    bool request(Side& side, bool enable, uint8_t option, uint8_t yesVerb, uint8_t noVerb);
    void reply(uint8_t verb, uint8_t option);
    void subnegotiationByte(uint8_t byte);
    void endSubnegotiation();
    void warn(TelnetWarning what);

    TelnetMode mode_;
    TelnetSink& sink_;
    Option options_[3] = {};   // BINARY, ECHO, SGA
    Receive state_ = Receive::data;
    uint8_t verb_ = 0;          // the WILL, WONT, DO or DONT whose option comes next
    bool crSent_ = false;       // a CR went out under NVT rules: NUL unless LF follows
    uint8_t sbBytes_[kSubnegotiationKept] = {};
    size_t sbKept_ = 0;
    size_t sbTotal_ = 0;
    unsigned long warnings_ = 0;
};

}  // namespace platform
