// Typed or stored bytes read the way a terminal takes them: text, control bytes and whole
// escape sequences. The door keeps text it shows to every later caller (a name from a drop
// file, a posted line) free of anything that could reprogram or query that caller's terminal.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

using platform::Text;

// One byte at a time, so that a line editor can act on each key as it arrives. A sequence is
// ESC "[" parameters and intermediates (20h-3Fh) and a final byte (40h-7Eh); ESC "O" and one
// more (a cursor key in application mode); ESC "]", "P", "X", "^" or "_" and a string ended by
// BEL or ESC "\"; ESC, intermediates (20h-2Fh) and a final byte (30h-7Eh); or ESC ESC. A byte
// that cannot go on the sequence begun abandons it and is taken on its own: a control byte, or
// an ESC that begins the next one.
class EscapeReader {
public:
    enum class Step : uint8_t {
        Text,      // a printable byte (20h-7Eh, and 80h-FFh, which are code page 437 glyphs)
        Control,   // a byte below 20h other than ESC, or DEL
        Pending,   // part of a sequence not yet complete
        Sequence,  // the last byte of a sequence
    };

    Step take(uint8_t byte);

    // After Step::Sequence: whether it was a colour setting, ESC "[" then at most 32 digits and
    // semicolons then "m", and its bytes.
    bool colourSetting() const { return colour_; }
    const Text& sequence() const { return sequence_; }

private:
    enum class State : uint8_t { Ground, Escape, EscapeIntermediate, Csi, Ss3, String, StringEscape };

    Step ground(uint8_t byte);
    Step escape(uint8_t byte);
    Step pending(uint8_t byte);
    Step complete(uint8_t byte, bool colour);

    State state_ = State::Ground;
    Text sequence_;
    int parameters_ = 0;
    bool colour_ = false;
};

// `text` without control bytes and escape sequences; colour settings are kept when
// `keepColour` is set. A sequence cut off at the end is left out.
Text filterText(const Text& text, bool keepColour);

// The PC text attribute after the colour setting ESC "[" `parameters` "m" is applied to
// `attribute` (0 resets to grey on black, 1 bright, 5 blink, 30-37 and 40-47 the colours), as
// the interpreter applies it.
void applyColourParameters(const Text& parameters, uint8_t& attribute);

}  // namespace door
