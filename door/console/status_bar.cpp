// The sysop's status bar on screen rows 24 and 25. It writes to the console directly, never
// through the ANSI interpreter, so a half-received sequence of the door's output is left alone
// and the bar's own text is never interpreted.
#include "door/console/status_bar.h"

#include "door/io/cursor_shape.h"
#include "door/io/door_clock.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

bool helpPageShown = false;

namespace {

using platform::Text;

constexpr uint8_t kBarAttribute = 0x70;  // black on light grey
constexpr int kLastColumn = 79;
constexpr int kTimeLabelColumn = 66;
constexpr int kTimeValueWidth = 3;

// Writes a field at (column, row) of the bar. Column 80 is never written: writing it moves the
// cursor on to the next row, and on the bar's bottom row that scrolls the two-row window. So a
// field is cut at column 79, and one that would start left of column 1 starts there.
void putField(int column, int row, const Text& text) {
    if (column < 1) column = 1;
    platform::conGotoXY(column, row);
    int room = kLastColumn - column + 1;
    for (int i = 0; i < text.length() && i < room; ++i) platform::conWriteByte(text[i]);
}

// A time value right-aligned in the three columns after its label. A drop file can give far
// more (WWIV writes seconds where minutes are meant): the value shown is held to what the three
// columns take, 999 at most and -99 at least, so the label keeps its place.
void putTimeField(int row, const char* label, int16_t minutes) {
    constexpr int16_t kMost = 999, kLeast = -99;
    const int16_t shown = minutes > kMost ? kMost : minutes < kLeast ? kLeast : minutes;
    putField(kTimeLabelColumn, row, Text(label) + Text::padded(shown, kTimeValueWidth));
}

void drawCallerPage() {
    putField(2, 1, session.userName + " ");
    putField(40 - session.doorTitle.length() / 2, 1, session.doorTitle);
    putTimeField(1, "Time On  : ", elapsedMinutes());
    putField(2, 2, "Security Level: " + Text::number(session.securityLevel));
    putField(33, 2, "[HOME] For Help");
    Text rate = session.baudRate != 0 ? "(" + Text::number(session.baudRate) + ")" : Text("(LOCAL)");
    putField(55 - rate.length() / 2, 2, rate);
    putTimeField(2, "Time Left :", minutesRemaining());
}

void drawHelpPage() {
    putField(2, 1, "[F6] Take 5 Minutes");
    putField(30, 1, "[ALT]+[D] Drop To DOS");
    putField(65, 1, "[F9] Quit Door");
    putField(2, 2, "[F7] Give 5 Minutes");
    putField(30, 2, "[F10] Chat Mode");
}

}  // namespace

void drawStatusBar(bool clearFirst) {
    hideCursor();
    int column = platform::conWhereX();
    int row = platform::conWhereY();
    uint8_t attribute = platform::conTextAttr();

    platform::conWindow(1, 24, 80, 25);
    platform::conSetTextAttr(kBarAttribute);
    if (clearFirst) platform::conClrScr();
    if (helpPageShown) {
        drawHelpPage();
    } else {
        drawCallerPage();
    }

    platform::conWindow(1, 1, 80, 23);
    platform::conGotoXY(column, row);
    platform::conSetTextAttr(attribute);
    restoreCursor();
}

void doorSetTitle(const Text& title) { session.doorTitle = title; }

}  // namespace door
