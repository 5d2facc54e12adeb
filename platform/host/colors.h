// The PC text attribute (blink bit, background 0-7, foreground 0-15) in terminal terms: curses
// colour pairs for drawing, and ANSI SGR for the last screen left on the terminal at exit.
#pragma once

#include <cstdint>

namespace platform::host {

enum class ColorMode : uint8_t {
    None,     // a terminal without colour: brightness as bold, a coloured background reversed
    Eight,    // 8 colours: the bright half of the foreground as bold
    Sixteen,  // 16 colours: the bright half as colours 8-15
};

// The curses colour of a PC colour. The PC counts blue = 1, green = 2, red = 4; curses (and
// ANSI) count red = 1, green = 2, blue = 4. Bit 3 (bright) stays.
int cursesColor(int pcColor);

struct CellStyle {
    short pair = 0;  // colour pair number; 0 is the terminal's default colours
    short foreground = 0;
    short background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};
CellStyle cellStyle(uint8_t attribute, ColorMode mode);
// The number of colour pairs cellStyle uses, 1 + the highest pair number.
int colorPairsUsed(ColorMode mode);

// Writes "ESC [ 0 ; ... m" for the attribute into `out` (room for 24 bytes) and returns its length.
int sgrFor(uint8_t attribute, ColorMode mode, char* out);

}  // namespace platform::host
