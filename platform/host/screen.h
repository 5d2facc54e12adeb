// The sysop's terminal as the PC's local screen: video memory drawn with ncursesw at the top
// left, only the cells that changed, at most every few milliseconds of output. When the door
// ends, the terminal keeps showing its last screen, as a PC's monitor did.
#pragma once

#include <cstdint>

namespace platform::host {

class SysopScreen {
public:
    // Starts curses on the terminal `inFd` / `outFd`; false when it cannot (no terminal
    // description), and then nothing is ever drawn.
    bool open(int inFd, int outFd);
    bool isOpen() const { return open_; }
    // The terminal was unknown to terminfo (or TERM unset) and is driven as an ANSI terminal.
    bool fellBack() const { return fellBack_; }
    // The terminal's width when the screen opened.
    int columns() const;
    // The terminal the screen is drawn on.
    int outputDescriptor() const { return outFd_; }
    // False on a terminal without colour, the host's monochrome console.
    bool hasColors() const;

    // Draws video memory (80 x 25 cells of character and attribute) and the cursor (column and
    // row from 1). Without `force`, a drawing only a moment after the last one is put off
    // until the next call or drawPending().
    void present(const uint8_t* video, int cursorColumn, int cursorRow, bool cursorVisible,
                 bool force);
    // Draws what present() put off, and redraws after the terminal was resized.
    void drawPending();
    void bell();

    // Hands the terminal to a child program and takes it back; the screen is drawn anew.
    void suspend();
    void resume();

    // Ends curses and leaves the last screen on the terminal's normal screen with the cursor on
    // row 24; the terminal's modes are as they were before open().
    void close();

private:
    void draw();
    void paintNormalScreen(int lines, int columns, int cursorRow, int cursorColumn);

    bool open_ = false;
    bool fellBack_ = false;
    int shownTop_ = 0;  // the PC's rows left out at the top in the last drawing
    bool pending_ = false;
    bool fullRedraw_ = true;
    bool cursorShown_ = true;
    bool cursorKnown_ = false;
    int outFd_ = -1;
    int64_t lastDrawMs_ = -1000;
    const uint8_t* video_ = nullptr;
    int cursorColumn_ = 1;
    int cursorRow_ = 1;
    bool cursorVisible_ = true;
    int drawnColumn_ = 0;  // the cursor as last drawn
    int drawnRow_ = 0;
    uint8_t shown_[80 * 25 * 2] = {};
};

}  // namespace platform::host
