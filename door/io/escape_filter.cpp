#include "door/io/escape_filter.h"

namespace door {

namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kBell = 7;
constexpr uint8_t kDelete = 127;
constexpr int kColourParametersMax = 32;

bool isColourParameter(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

bool opensString(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

}  // namespace

EscapeReader::Step EscapeReader::take(uint8_t byte) {
    switch (state_) {
        case State::Ground: return ground(byte);
        case State::Escape: return escape(byte);
        case State::EscapeIntermediate:
            if (byte >= 0x20 && byte <= 0x2F) return Step::Pending;
            if (byte >= 0x30 && byte <= 0x7E) return complete(byte, false);
            break;
        case State::Csi:
            if (byte >= 0x20 && byte <= 0x3F) {
                if (!isColourParameter(byte)) colour_ = false;
                if (++parameters_ > kColourParametersMax) colour_ = false;
                return pending(byte);
            }
            if (byte >= 0x40 && byte <= 0x7E) return complete(byte, colour_ && byte == 'm');
            break;
        case State::Ss3:
            if (byte >= 0x30 && byte <= 0x3F) return Step::Pending;
            if (byte >= 0x40 && byte <= 0x7E) return complete(byte, false);
            break;
        case State::String:
            if (byte == kBell) return complete(byte, false);
            if (byte == kEscape) {
                state_ = State::StringEscape;
                return Step::Pending;
            }
            if (byte >= 0x20) return Step::Pending;
            break;
        case State::StringEscape:
            if (byte == '\\') return complete(byte, false);
            // The ESC ended the string and begins the next sequence.
            state_ = State::Escape;
            sequence_ = Text::of(kEscape);
            return escape(byte);
    }
    state_ = State::Ground;
    return ground(byte);
}

EscapeReader::Step EscapeReader::ground(uint8_t byte) {
    if (byte == kEscape) {
        state_ = State::Escape;
        sequence_ = Text::of(kEscape);
        colour_ = false;
        return Step::Pending;
    }
    return byte < 0x20 || byte == kDelete ? Step::Control : Step::Text;
}

EscapeReader::Step EscapeReader::escape(uint8_t byte) {
    if (byte == '[') {
        state_ = State::Csi;
        parameters_ = 0;
        colour_ = true;
        return pending(byte);
    }
    if (byte == 'O') {
        state_ = State::Ss3;
        return Step::Pending;
    }
    if (opensString(byte)) {
        state_ = State::String;
        return Step::Pending;
    }
    if (byte >= 0x20 && byte <= 0x2F) {
        state_ = State::EscapeIntermediate;
        return Step::Pending;
    }
    if ((byte >= 0x30 && byte <= 0x7E) || byte == kEscape) return complete(byte, false);
    state_ = State::Ground;
    return ground(byte);
}

EscapeReader::Step EscapeReader::pending(uint8_t byte) {
    // Only a colour setting is ever kept, so the bytes of a longer sequence are not.
    if (colour_) sequence_ += byte;
    return Step::Pending;
}

EscapeReader::Step EscapeReader::complete(uint8_t byte, bool colour) {
    state_ = State::Ground;
    colour_ = colour;
    if (colour) sequence_ += byte;
    return Step::Sequence;
}

Text filterText(const Text& text, bool keepColour) {
    Text kept;
    EscapeReader reader;
    for (int i = 0; i < text.length(); ++i) {
        const uint8_t byte = text[i];
        switch (reader.take(byte)) {
            case EscapeReader::Step::Text: kept += byte; break;
            case EscapeReader::Step::Sequence:
                if (keepColour && reader.colourSetting()) kept += reader.sequence();
                break;
            case EscapeReader::Step::Control:
            case EscapeReader::Step::Pending: break;
        }
    }
    return kept;
}

}  // namespace door
