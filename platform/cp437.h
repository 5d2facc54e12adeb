// Code page 437, the PC's character set, as Unicode: what the sysop's terminal and a caller's
// `,utf8` line are shown, and how their UTF-8 input comes back to PC bytes.
#pragma once

#include <cstdint>

namespace platform {

// The character a PC shows for the byte. Bytes 01h-1Fh and 7Fh are the glyphs the video
// adapter draws for them (the smiley, the card suits, the arrows, the house), not control
// codes; 00h shows as a blank.
char32_t cp437ToUnicode(uint8_t byte);

// The byte for a Unicode character, or -1 when code page 437 has none. Characters below 80h
// are their own byte (control codes included), so is every glyph cp437ToUnicode gives.
int unicodeToCp437(char32_t character);

}  // namespace platform
