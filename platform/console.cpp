// The text console (video memory, window, cursor, the writing rules), the video BIOS bits the
// door reads, and the BIOS keyboard buffer with the line editor of the local log-on.
#include <cstring>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace platform {

namespace {

constexpr int kRowBytes = kScreenColumns * 2;
constexpr uint8_t kBlankAttr = 0x07;
constexpr uint16_t kCursorShapeAtBoot = 0x0607;
constexpr uint16_t kCursorHidden = 0x2000;  // bit 5 of the start line
constexpr uint8_t kCgaModeByte = 0x29;       // what the BIOS stores at 0040:0065h for modes 3 and 7

struct Console {
    uint8_t video[kVideoBytes] = {};
    uint8_t mode = 3;
    int left = 1;
    int top = 1;
    int right = kScreenColumns;
    int bottom = kScreenRows;
    int x = 1;  // cursor, within the window
    int y = 1;
    uint8_t attr = kBlankAttr;
    bool snowCheck = true;
    uint16_t cursorShape = kCursorShapeAtBoot;
};

// The BIOS buffer holds (character, scan code) pairs; an extended key has character 0.
constexpr int kKeyBufferSize = 16;
struct Keyboard {
    uint8_t chars[kKeyBufferSize] = {};
    uint8_t scans[kKeyBufferSize] = {};
    int head = 0;
    int count = 0;
    // The scan code readKey gives after the 0 of an extended key.
    bool scanPending = false;
    uint8_t pendingScan = 0;
};

Console con;
Keyboard kb;

uint8_t* cell(int column, int row) { return con.video + (row - 1) * kRowBytes + (column - 1) * 2; }

int windowWidth() { return con.right - con.left + 1; }
int windowHeight() { return con.bottom - con.top + 1; }

void scrollWindowUp() {
    const size_t bytes = static_cast<size_t>(windowWidth()) * 2;
    if (bytes == kRowBytes) {
        // A window as wide as the screen is one block of rows.
        std::memmove(cell(1, con.top), cell(1, con.top + 1), static_cast<size_t>(con.bottom - con.top) * kRowBytes);
    } else {
        for (int row = con.top; row < con.bottom; ++row)
            std::memmove(cell(con.left, row), cell(con.left, row + 1), bytes);
    }
    uint8_t* c = cell(con.left, con.bottom);
    for (int column = con.left; column <= con.right; ++column, c += 2) {
        c[0] = ' ';
        c[1] = con.attr;
    }
}

void lineFeed() {
    if (con.y < windowHeight()) {
        ++con.y;
    } else {
        scrollWindowUp();
    }
}

void pullKeys() {
    uint8_t character = 0;
    uint8_t scanCode = 0;
    while (kb.count < kKeyBufferSize && backend().pollKey(character, scanCode)) {
        const int at = (kb.head + kb.count) % kKeyBufferSize;
        kb.chars[at] = character;
        kb.scans[at] = scanCode;
        ++kb.count;
    }
}

// How long one wait for a key may last before the machine looks again; the back end wakes
// earlier for a key or a line byte.
constexpr int kKeyWaitMs = 1000;

bool keyWaiting() { return kb.scanPending || kb.count > 0; }

}  // namespace

void resetConsole(uint8_t videoMode) {
    con = Console{};
    for (int i = 0; i < kVideoBytes; i += 2) {
        con.video[i] = ' ';
        con.video[i + 1] = kBlankAttr;
    }
    setVideoModeFound(videoMode);
}

void setVideoModeFound(uint8_t mode) {
    con.mode = mode;
    // Snow is a colour CGA's trouble; the console checks for it unless told otherwise.
    con.snowCheck = mode != 7;
}

void resetKeyboard() { kb = Keyboard{}; }

void presentScreen(bool force) {
    backend().present(con.video, con.left + con.x - 1, con.top + con.y - 1,
                      (con.cursorShape & kCursorHidden) == 0, force);
}

// ---------------------------------------------------------------- video

// Both segments name the same memory: the door uses the one its video mode implies.
uint8_t* videoMemory(uint16_t) { return con.video; }
uint8_t videoMode() { return con.mode; }

uint16_t biosCursorShape() { return con.cursorShape; }
void biosSetCursorShape(uint16_t shape) { con.cursorShape = shape; }
uint8_t biosCgaModeByte() { return kCgaModeByte; }

bool conSnowCheck() { return con.snowCheck; }
void conSetSnowCheck(bool on) { con.snowCheck = on; }

// ---------------------------------------------------------------- console

void conWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
        top > bottom)
        return;
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    con.x = 1;
    con.y = 1;
}

int conWhereX() { return con.x; }
int conWhereY() { return con.y; }

void conGotoXY(int column, int row) {
    // A loop that draws is working, not idling (the key wait redraws the status bar for each
    // byte it takes from the line, which it reads from memory the machine cannot see).
    notePoll(false);
    if (column < 1 || row < 1 || column > windowWidth() || row > windowHeight()) return;
    con.x = column;
    con.y = row;
}

uint8_t conTextAttr() { return con.attr; }
void conSetTextAttr(uint8_t attribute) { con.attr = attribute; }

void conWriteByte(uint8_t byte) {
    switch (byte) {
    case 13:
        con.x = 1;
        return;
    case 10:
        lineFeed();
        return;
    case 8:
        if (con.x > 1) --con.x;
        return;
    case 7:
        backend().bell();
        return;
    default:
        break;
    }
    uint8_t* c = cell(con.left + con.x - 1, con.top + con.y - 1);
    c[0] = byte;
    c[1] = con.attr;
    // The wrap happens as soon as the last column is written, not at the next glyph: the status
    // bar's bottom row scrolls when its last cell is filled.
    if (++con.x > windowWidth()) {
        con.x = 1;
        lineFeed();
    }
}

void conWriteGlyphs(const uint8_t* bytes, int count) {
    const int width = windowWidth();
    while (count > 0) {
        // The glyphs that fit on the cursor's row, then the wrap.
        const int room = width - con.x + 1;
        const int run = count < room ? count : room;
        uint8_t* c = cell(con.left + con.x - 1, con.top + con.y - 1);
        for (int i = 0; i < run; ++i, c += 2) {
            c[0] = bytes[i];
            c[1] = con.attr;
        }
        bytes += run;
        count -= run;
        con.x += run;
        if (con.x > width) {
            con.x = 1;
            lineFeed();
        }
    }
}

void conWrite(const Text& text) {
    for (int i = 0; i < text.length(); ++i) conWriteByte(text[i]);
}

void conClrScr() {
    for (int row = con.top; row <= con.bottom; ++row) {
        for (int column = con.left; column <= con.right; ++column) {
            uint8_t* c = cell(column, row);
            c[0] = ' ';
            c[1] = con.attr;
        }
    }
    con.x = 1;
    con.y = 1;
}

void conClrEol() {
    const int row = con.top + con.y - 1;
    for (int column = con.left + con.x - 1; column <= con.right; ++column) {
        uint8_t* c = cell(column, row);
        c[0] = ' ';
        c[1] = con.attr;
    }
}

// ---------------------------------------------------------------- keyboard

bool keyPressed() {
    serviceDevices();
    pullKeys();
    const bool waiting = keyWaiting();
    // A door that asks for a key has finished what it had to say: the line's batch goes out
    // now, not only when the idle wait begins (an echo reaches the caller sooner).
    if (!waiting) flushWires();
    notePoll(!waiting);
    if (waiting) return true;
    pullKeys();  // the idle wait may have brought one
    return keyWaiting();
}

uint8_t readKey() {
    serviceDevices();
    notePoll(false);
    if (kb.scanPending) {
        kb.scanPending = false;
        return kb.pendingScan;
    }
    pullKeys();
    while (kb.count == 0) {
        idleWait(kKeyWaitMs);
        pullKeys();
    }
    const uint8_t character = kb.chars[kb.head];
    const uint8_t scanCode = kb.scans[kb.head];
    kb.head = (kb.head + 1) % kKeyBufferSize;
    --kb.count;
    if (character == 0) {
        kb.scanPending = true;
        kb.pendingScan = scanCode;
    }
    return character;
}

bool keyboardIsSysops() { return backend().keyboardIsSysops(); }

bool readLine(Text& line, int maxLength) {
    line.clear();
    if (maxLength > Text::kCapacity) maxLength = Text::kCapacity;
    auto eraseLast = [&line] {
        line.setLength(line.length() - 1);
        conWriteByte(8);
        conWriteByte(' ');
        conWriteByte(8);
    };
    for (;;) {
        serviceDevices();
        pullKeys();
        while (!keyWaiting()) {
            if (backend().keyboardEnded()) {
                // The last line of piped input may come without its line end: it still counts.
                if (line.empty()) return false;
                conWriteByte(13);
                conWriteByte(10);
                return true;
            }
            idleWait(kKeyWaitMs);
            pullKeys();
        }
        const uint8_t key = readKey();
        if (key == 0) {
            readKey();  // an extended key has no place in a typed line
            continue;
        }
        switch (key) {
        case 13:
            conWriteByte(13);
            conWriteByte(10);
            return true;
        case 8:
            if (line.length() > 0) eraseLast();
            break;
        case 27:
            while (line.length() > 0) eraseLast();
            break;
        default:
            if (key >= 32 && key != 127 && line.length() < maxLength) {
                line += key;
                conWriteByte(key);
            }
            break;
        }
    }
}

}  // namespace platform
