// Copies between text-mode video memory and screen buffers, and the replay of a saved screen
// to the caller; the DOS shell and the chat share them.
#include "door/console/sysop_keys.h"

#include "door/io/output.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

using platform::Text;

// Ports of the CGA: the status register's bit 3 is the vertical retrace, and mode-control
// value 25h keeps 80-column text but switches the picture off, so touching video memory
// makes no snow.
constexpr uint16_t kCgaStatusPort = 0x3DA;
constexpr uint16_t kCgaModePort = 0x3D8;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kDisplayOff = 0x25;

void blankDisplay() {
    if (!platform::conSnowCheck()) return;
    while ((platform::inPort(kCgaStatusPort) & kVerticalRetrace) == 0) {
    }
    platform::outPort(kCgaModePort, kDisplayOff);
}

void unblankDisplay() {
    if (!platform::conSnowCheck()) return;
    platform::outPort(kCgaModePort, platform::biosCgaModeByte());
}

constexpr int kRowBytes = platform::kScreenColumns * 2;

int cellOffset(int column, int row) { return (row - 1) * kRowBytes + (column - 1) * 2; }

}  // namespace

void saveScreenRect(int left, int top, int right, int bottom, uint8_t* buffer) {
    const uint8_t* video = platform::videoMemory(videoSegment);
    int rowBytes = (right - left + 1) * 2;
    blankDisplay();
    for (int row = top; row <= bottom; ++row) {
        const uint8_t* from = video + cellOffset(left, row);
        for (int i = 0; i < rowBytes; ++i) *buffer++ = from[i];
    }
    unblankDisplay();
}

void restoreScreenRect(int left, int top, int right, int bottom, const uint8_t* buffer) {
    uint8_t* video = platform::videoMemory(videoSegment);
    int rowBytes = (right - left + 1) * 2;
    blankDisplay();
    for (int row = top; row <= bottom; ++row) {
        uint8_t* to = video + cellOffset(left, row);
        for (int i = 0; i < rowBytes; ++i) to[i] = *buffer++;
    }
    unblankDisplay();
}

void replayScreen(const uint8_t* buffer) {
    // Rows 1 to 22 are sent without line ends: both screens wrap after column 80. Row 23 stops
    // at column 78, short of the bottom right corner, where a terminal that wraps at once
    // would scroll the whole screen up by a row.
    uint8_t last = 0;
    for (int row = 1; row <= 23; ++row) {
        int lastColumn = row == 23 ? 78 : 80;
        for (int column = 1; column <= lastColumn; ++column) {
            const uint8_t* cell = buffer + cellOffset(column, row);
            uint8_t attribute = cell[1];
            if (session.graphicsMode && attribute != last) {
                last = attribute;
                doorWrite(ansiColorSequence(attribute));
            }
            doorWrite(Text::of(cell[0]));
        }
    }
}

}  // namespace door
