#include "platform/telnet.h"

#include <algorithm>
#include <cstring>

namespace platform {

using namespace telnet;

namespace {
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;
}  // namespace

TelnetEngine::TelnetEngine(TelnetMode mode, TelnetSink& sink) : mode_(mode), sink_(sink) {}

int TelnetEngine::slotOf(uint8_t option) {
    switch (option) {
    case kOptBinary: return 0;
    case kOptEcho: return 1;
    case kOptSuppressGoAhead: return 2;
    default: return -1;
    }
}

void TelnetEngine::start() {
    if (mode_ != TelnetMode::answering) return;
    requestLocal(kOptEcho, true);
    requestLocal(kOptSuppressGoAhead, true);
    requestRemote(kOptSuppressGoAhead, true);
    requestLocal(kOptBinary, true);
    requestRemote(kOptBinary, true);
}

bool TelnetEngine::localEnabled(uint8_t option) const {
    int slot = slotOf(option);
    return slot >= 0 && options_[slot].us.state == QState::yes;
}

bool TelnetEngine::remoteEnabled(uint8_t option) const {
    int slot = slotOf(option);
    return slot >= 0 && options_[slot].him.state == QState::yes;
}

void TelnetEngine::warn(TelnetWarning what) {
    ++warnings_;
    sink_.telnetWarning(what);
}

void TelnetEngine::reply(uint8_t verb, uint8_t option) {
    const uint8_t bytes[3] = {kIac, verb, option};
    sink_.telnetSend(bytes, sizeof bytes);
}

void TelnetEngine::receive(const uint8_t* bytes, size_t length) {
    // Plain data is handed on as runs [runStart, i) of the caller's own buffer; every byte
    // that is not data ends the current run first, so the sink sees data and negotiation
    // in the order they arrived. Only the data states keep a run open, and they tell the
    // sink nothing themselves: whatever a command sends or warns comes after the run.
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (take(bytes[i])) continue;
        if (i > runStart) sink_.telnetData(bytes + runStart, i - runStart);
        runStart = i + 1;
    }
    if (length > runStart) sink_.telnetData(bytes + runStart, length - runStart);
}

bool TelnetEngine::take(uint8_t b) {
    switch (state_) {
    case Receive::data: return onData(b);
    case Receive::afterCr: return onAfterCr(b);
    case Receive::iac: return onIac(b);
    case Receive::option: return onOption(b);
    case Receive::sb: return onSubnegotiation(b);
    case Receive::sbIac: return onSubnegotiationIac(b);
    }
    return false;
}

bool TelnetEngine::onData(uint8_t b) {
    if (b == kIac) {
        state_ = Receive::iac;
        return false;
    }
    if (b == kCr) state_ = Receive::afterCr;
    return true;
}

bool TelnetEngine::onAfterCr(uint8_t b) {
    // CR LF and CR NUL are one CR; anything else, IAC included, is read as after any data.
    state_ = Receive::data;
    if (b == kLf || b == kNul) return false;
    return onData(b);
}

bool TelnetEngine::onIac(uint8_t b) {
    state_ = Receive::data;
    switch (b) {
    case kIac: return true;   // the second 0xFF is the data byte: it starts the next run
    case kWill: case kWont: case kDo: case kDont:
        verb_ = b;
        state_ = Receive::option;
        break;
    case kSb:
        state_ = Receive::sb;
        sbKept_ = 0;
        sbTotal_ = 0;
        break;
    case kNop: case kDm: case kBrk: case kIp: case kAo: case kAyt: case kEc: case kEl: case kGa:
        break;
    case kSe: warn(TelnetWarning::strayEndOfSubnegotiation); break;
    default: warn(TelnetWarning::unknownCommand); break;
    }
    return false;
}

bool TelnetEngine::onOption(uint8_t option) {
    state_ = Receive::data;
    negotiate(verb_, option);
    return false;
}

bool TelnetEngine::onSubnegotiation(uint8_t b) {
    if (b == kIac)
        state_ = Receive::sbIac;
    else
        subnegotiationByte(b);
    return false;
}

bool TelnetEngine::onSubnegotiationIac(uint8_t b) {
    if (b == kSe) {
        state_ = Receive::data;
        endSubnegotiation();
        return false;
    }
    state_ = Receive::sb;
    if (b == kIac)
        subnegotiationByte(kIac);
    else
        warn(TelnetWarning::commandInSubnegotiation);
    return false;
}

void TelnetEngine::negotiate(uint8_t verb, uint8_t option) {
    const bool positive = verb == kWill || verb == kDo;
    const bool toUs = verb == kDo || verb == kDont;
    const int slot = slotOf(option);
    if (slot < 0) {
        // An option we never negotiate is off on both sides for good: refuse an offer or a
        // request, and let a refusal pass, since answering it could loop.
        if (positive) reply(toUs ? kWont : kDont, option);
        return;
    }
    Option& o = options_[slot];
    if (toUs)
        received(o.us, positive, true, option, kWill, kWont);
    else
        received(o.him, positive, option != kOptEcho, option, kDo, kDont);
}

// RFC 1143 section 7, on receipt of WILL / WONT (or DO / DONT for our side).
void TelnetEngine::received(Side& side, bool positive, bool agree, uint8_t option, uint8_t yesVerb,
                            uint8_t noVerb) {
    if (positive) {
        switch (side.state) {
        case QState::no:
            if (agree) {
                side.state = QState::yes;
                reply(yesVerb, option);
            } else {
                reply(noVerb, option);
            }
            break;
        case QState::yes: break;
        case QState::wantNo:
            // Our refusal was answered by an offer.
            warn(TelnetWarning::negotiationOutOfTurn);
            side.state = side.queueOpposite ? QState::yes : QState::no;
            side.queueOpposite = false;
            break;
        case QState::wantYes:
            if (side.queueOpposite) {
                side.state = QState::wantNo;
                side.queueOpposite = false;
                reply(noVerb, option);
            } else {
                side.state = QState::yes;
            }
            break;
        }
    } else {
        switch (side.state) {
        case QState::no: break;
        case QState::yes:
            side.state = QState::no;
            reply(noVerb, option);
            break;
        case QState::wantNo:
            if (side.queueOpposite) {
                side.state = QState::wantYes;
                side.queueOpposite = false;
                reply(yesVerb, option);
            } else {
                side.state = QState::no;
            }
            break;
        case QState::wantYes:
            side.state = QState::no;
            side.queueOpposite = false;
            break;
        }
    }
}

bool TelnetEngine::requestLocal(uint8_t option, bool enable) {
    const int slot = slotOf(option);
    if (slot < 0) return false;
    return request(options_[slot].us, enable, option, kWill, kWont);
}

bool TelnetEngine::requestRemote(uint8_t option, bool enable) {
    const int slot = slotOf(option);
    if (slot < 0 || (enable && option == kOptEcho)) return false;
    return request(options_[slot].him, enable, option, kDo, kDont);
}

// RFC 1143 section 7, when we decide to ask for an option on or off. A request that is
// already in effect or already on its way changes nothing.
bool TelnetEngine::request(Side& side, bool enable, uint8_t option, uint8_t yesVerb, uint8_t noVerb) {
    if (side.state == (enable ? QState::no : QState::yes)) {
        side.state = enable ? QState::wantYes : QState::wantNo;
        reply(enable ? yesVerb : noVerb, option);
    } else if (side.state == (enable ? QState::wantNo : QState::wantYes)) {
        side.queueOpposite = true;    // asked again once the peer has answered
    } else if (side.state == (enable ? QState::wantYes : QState::wantNo)) {
        side.queueOpposite = false;   // the pending request is what we want after all
    }
    return true;
}

void TelnetEngine::subnegotiationByte(uint8_t byte) {
    if (sbKept_ < kSubnegotiationKept) sbBytes_[sbKept_++] = byte;
    ++sbTotal_;
}

void TelnetEngine::endSubnegotiation() {
    if (sbTotal_ == 0) {
        warn(TelnetWarning::emptySubnegotiation);
        return;
    }
    if (sbTotal_ > kSubnegotiationKept) warn(TelnetWarning::subnegotiationTooLong);
    const int slot = slotOf(sbBytes_[0]);
    if (slot < 0 || (options_[slot].us.state != QState::yes && options_[slot].him.state != QState::yes))
        warn(TelnetWarning::subnegotiationNotEnabled);
    sbKept_ = 0;
    sbTotal_ = 0;
}

TelnetEngine::Escaped TelnetEngine::escapeForSend(const uint8_t* data, size_t length, uint8_t* out,
                                                  size_t capacity) {
    Escaped r;
    const bool binary = binarySend();
    while (r.consumed < length) {
        // A run of bytes that go as they are: no IAC, no CR outside binary mode, and none
        // right after such a CR.
        if (!crSent_) {
            const size_t limit = std::min(length - r.consumed, capacity - r.produced);
            size_t run = 0;
            while (run < limit) {
                const uint8_t b = data[r.consumed + run];
                if (b == kIac || (b == kCr && !binary)) break;
                ++run;
            }
            std::memcpy(out + r.produced, data + r.consumed, run);
            r.produced += run;
            r.consumed += run;
            if (r.consumed == length) break;
        }
        const uint8_t b = data[r.consumed];
        const bool nulFirst = crSent_ && b != kLf && b != kNul;
        const size_t need = 1 + (b == kIac ? 1 : 0) + (nulFirst ? 1 : 0);
        if (capacity - r.produced < need) break;
        if (nulFirst) out[r.produced++] = kNul;
        out[r.produced++] = b;
        if (b == kIac) out[r.produced++] = kIac;
        crSent_ = b == kCr && !binary;
        ++r.consumed;
    }
    return r;
}

void TelnetEngine::send(const uint8_t* data, size_t length) {
    uint8_t buffer[256];
    while (length > 0) {
        const Escaped r = escapeForSend(data, length, buffer, sizeof buffer);
        sink_.telnetSend(buffer, r.produced);
        data += r.consumed;
        length -= r.consumed;
    }
}

}  // namespace platform
