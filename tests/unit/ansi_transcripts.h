// The local ANSI interpreter's transcripts: bytes in (in one or several writes), then the
// cursor, the attribute and the text of one row that came out on the console. The interpreter's
// tests check what each shows; the port bus seam sends them to a caller as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door {

using namespace std::string_literals;

struct Transcript {
    const char* name;
    std::string before;               // brings the console into the case's starting state
    std::vector<std::string> writes;  // the bytes under test, write by write
    int column, row;                  // the cursor afterwards, in the window
    uint8_t attribute;
    int checkedRow;
    std::string rowText;  // trimmed
};

inline const std::string kEsc = "\x1b";
inline const std::string kRed = kEsc + "[1;31m";  // bright red, attribute 0x0C

inline const Transcript kTranscripts[] = {
    {"m without parameter is dropped", kRed, {kEsc + "[m"}, 1, 1, 0x0C, 1, ""},
    {"0m resets", kRed, {kEsc + "[0m"}, 1, 1, 0x07, 1, ""},
    {"1;m sets bright then resets", kEsc + "[31m", {kEsc + "[1;m"}, 1, 1, 0x07, 1, ""},
    {"colour parameters", "", {kEsc + "[5;1;33;44m"}, 1, 1, 0x9E, 1, ""},
    {"colour keeps the other half", kEsc + "[1;5;31;42m", {kEsc + "[36m" + kEsc + "[41m"}, 1, 1, 0xCB, 1, ""},
    {"unknown colour parameter ignored", kRed, {kEsc + "[7;38;48m"}, 1, 1, 0x0C, 1, ""},
    {"2J clears", "hello", {kEsc + "[2J"}, 1, 1, 0x07, 1, ""},
    {"J, 0J and 1J do nothing", "hello", {kEsc + "[J" + kEsc + "[0J" + kEsc + "[1J"}, 6, 1, 0x07, 1, "hello"},
    {"form feed clears", "hello", {"\f"}, 1, 1, 0x07, 1, ""},
    {"K clears to the end of the line", "hello" + kEsc + "[3D", {kEsc + "[K"}, 3, 1, 0x07, 1, "he"},
    {"0K and 2K do nothing", "hello" + kEsc + "[3D", {kEsc + "[0K" + kEsc + "[2K"}, 3, 1, 0x07, 1, "hello"},
    {"r;cH moves", "", {kEsc + "[5;10H"}, 10, 5, 0x07, 1, ""},
    {"F acts like H", "", {kEsc + "[5;10F"}, 10, 5, 0x07, 1, ""},
    {"lower-case f is not recognised", "", {kEsc + "[5;10f"}, 1, 1, 0x07, 1, ""},
    {"rH goes to column 1", kEsc + "[3;3H", {kEsc + "[5H"}, 1, 5, 0x07, 1, ""},
    {"H alone homes", kEsc + "[3;3H", {kEsc + "[H"}, 1, 1, 0x07, 1, ""},
    {"r;H does not move", kEsc + "[3;3H", {kEsc + "[5;H"}, 3, 3, 0x07, 1, ""},
    {";5H is dropped at the semicolon", "", {kEsc + "[;5H"}, 3, 1, 0x07, 1, "5H"},
    {"?25h is dropped at the question mark", "", {kEsc + "[?25h"}, 4, 1, 0x07, 1, "25h"},
    {"0;0H does not move", kEsc + "[3;3H", {kEsc + "[0;0H"}, 3, 3, 0x07, 1, ""},
    {"row 24 lies outside the window", kEsc + "[3;3H", {kEsc + "[24;1H"}, 3, 3, 0x07, 1, ""},
    {"0A does not move", kEsc + "[3;3H", {kEsc + "[0A"}, 3, 3, 0x07, 1, ""},
    {"99A above the window does not move", kEsc + "[5;1H", {kEsc + "[99A"}, 1, 5, 0x07, 1, ""},
    {"counted moves", kEsc + "[10;10H", {kEsc + "[3A" + kEsc + "[2B" + kEsc + "[5C" + kEsc + "[4D"}, 11, 9, 0x07, 1, ""},
    {"moves without a count", kEsc + "[5;5H", {kEsc + "[A" + kEsc + "[D" + kEsc + "[B" + kEsc + "[B" + kEsc + "[C" + kEsc + "[C"}, 6, 6, 0x07, 1, ""},
    // Parameters wrap at 16 bits: 65536 is 0, 65537 is 1.
    {"65536C is no move", "", {kEsc + "[65536C"}, 1, 1, 0x07, 1, ""},
    {"65537C is one column", "", {kEsc + "[65537C"}, 2, 1, 0x07, 1, ""},
    {"save and restore", kEsc + "[3;7H" + kEsc + "[s" + kEsc + "[10;20H", {kEsc + "[u"}, 7, 3, 0x07, 1, ""},
    {"restore before any save", kEsc + "[5;5H", {kEsc + "[u"}, 1, 1, 0x07, 1, ""},
    {"6n is swallowed", "", {kEsc + "[6n"}, 1, 1, 0x07, 1, ""},
    {"ESC x shows both", "", {kEsc + "x"}, 3, 1, 0x07, 1, "\x1bx"},
    {"ESC ESC [1m shows one ESC and sets bright", "", {kEsc + kEsc + "[1m"}, 2, 1, 0x0F, 1, "\x1b"},
    {"split after ESC", "ab", {kEsc, "[2J"}, 1, 1, 0x07, 1, ""},
    {"split in the parameters", "", {kEsc + "[", "1;3", "1m"}, 1, 1, 0x0C, 1, ""},
    {"split between the numbers", "", {kEsc + "[5;1", "0H"}, 10, 5, 0x07, 1, ""},
    {"NUL is ignored", "", {"a\0b"s}, 3, 1, 0x07, 1, "ab"},
    {"backspace in column 1", "", {"\b"}, 1, 1, 0x07, 1, ""},
    {"backspace erases", "", {"ab\b"}, 2, 1, 0x07, 1, "a"},
    {"DEL erases", "", {"ab\x7f"}, 2, 1, 0x07, 1, "a"},
    {"tab from column 1", "", {"\tx"}, 10, 1, 0x07, 1, "        x"},
    {"tab from column 8", "1234567", {"\tx"}, 10, 1, 0x07, 1, "1234567 x"},
    {"tab from column 73 wraps", kEsc + "[1;73H", {"\t"}, 1, 2, 0x07, 1, ""},
    // The first 255 bytes are kept; the lost "5" would have set blink, and the final byte
    // still counts, so the empty parameters reset the colour and the X after it is text.
    {"overlong sequence", kRed, {kEsc + "[1" + std::string(300, ';') + "5m" + "X"}, 2, 1, 0x07, 1, "X"},
};

}  // namespace door
