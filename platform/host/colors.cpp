#include "platform/host/colors.h"

#include <cstdio>

#include "platform/pc_colors.h"

namespace platform::host {

int cursesColor(int pcColor) {
    return ansiColorOf(pcColor) | (pcColor & 8);
}

namespace {

// An 8-colour terminal offers 64 pairs, and pair 0 (the terminal's own default colours) cannot
// be defined: it stands for grey on black, the PC's usual attribute, and every other pair is
// defined as its colours.
constexpr int kGreyOnBlack = 7;
int eightColorPair(int index) {
    if (index == kGreyOnBlack) return 0;
    return index < kGreyOnBlack ? index + 1 : index;
}

}  // namespace

CellStyle cellStyle(uint8_t attribute, ColorMode mode) {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    CellStyle style;
    style.blink = (attribute & 0x80) != 0;
    switch (mode) {
        case ColorMode::Sixteen:
            style.foreground = static_cast<short>(cursesColor(foreground));
            style.background = static_cast<short>(cursesColor(background));
            style.pair = static_cast<short>(1 + foreground + 16 * background);
            break;
        case ColorMode::Eight:
            style.foreground = static_cast<short>(cursesColor(foreground & 7));
            style.background = static_cast<short>(cursesColor(background));
            style.pair = static_cast<short>(eightColorPair((foreground & 7) + 8 * background));
            style.bold = (foreground & 8) != 0;
            break;
        case ColorMode::None:
            style.bold = (foreground & 8) != 0;
            style.reverse = background != 0;
            break;
    }
    return style;
}

int colorPairsUsed(ColorMode mode) {
    return mode == ColorMode::Sixteen ? 129 : mode == ColorMode::Eight ? 64 : 0;
}

int sgrFor(uint8_t attribute, ColorMode mode, char* out) {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    bool bright = (foreground & 8) != 0;
    int n = 0;
    if (mode == ColorMode::Sixteen && bright) {
        n = std::snprintf(out, 24, "\x1b[0;%d;%d", 90 + cursesColor(foreground & 7),
                          40 + cursesColor(background));
    } else {
        n = std::snprintf(out, 24, "\x1b[0;%d;%d%s", 30 + cursesColor(foreground & 7),
                          40 + cursesColor(background), bright ? ";1" : "");
    }
    if (attribute & 0x80) {
        out[n++] = ';';
        out[n++] = '5';
    }
    out[n++] = 'm';
    return n;
}

}  // namespace platform::host
