// The local ANSI interpreter: renders on the local console the escape sequences the door and
// its screen files use, and writes every other byte as text. It only renders; it never answers.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

struct AnsiConsoleState {
    platform::Text pendingSequence;  // its length is the interpreter's state
    int16_t savedRow = 1;
    int16_t savedColumn = 1;
};

extern AnsiConsoleState ansiState;

void localPutChar(uint8_t byte);
// A whole colour sequence (ESC [, a digit, digits and semicolons, m) at `at` of `text` while no
// sequence is pending: applied as localPutChar would apply it byte by byte; its length, or 0
// (nothing done) when there is none there.
int localPutColourSequence(const platform::Text& text, int at);
// Removes the leading decimal digits of `text` and returns their value (16-bit arithmetic);
// a text that does not begin with a digit is left alone and gives 0.
uint16_t takeNumber(platform::Text& text);

}  // namespace door
