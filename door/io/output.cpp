// Output to the caller and the console. The console side is driven only through the ANSI
// interpreter, by the very bytes the caller receives, so both screens show the same thing.
#include "door/io/output.h"

#include "door/console/status_bar.h"
#include "door/io/ansi_console.h"
#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "platform/pc.h"
#include "platform/pc_colors.h"

namespace door {

namespace {

uint8_t attributeOf(int foreground, int background) {
    return static_cast<uint8_t>(foreground | (background * 16));
}

}  // namespace

bool isRemote() { return session.baudRate != 0; }

Text ansiColorSequence(uint8_t attribute) {
    Text seq("\x1b[0");
    if (attribute & 0x80) seq += ";5";
    if (attribute & 0x08) seq += ";1";
    seq += ";3";
    seq += static_cast<char>('0' + platform::ansiColorOf(attribute & 0x07));
    seq += ";4";
    seq += static_cast<char>('0' + platform::ansiColorOf((attribute >> 4) & 0x07));
    seq += 'm';
    return seq;
}

void localWrite(const Text& text) {
    // A run of glyphs outside an escape sequence goes to the screen in one call, and a whole
    // colour sequence is applied at once, as localPutChar would put them byte by byte.
    const auto glyph = [](uint8_t b) { return b >= ' ' && b != 127; };
    int i = 0;
    while (i < text.length()) {
        if (!glyph(text[i]) || !ansiState.pendingSequence.empty()) {
            const int sequence = localPutColourSequence(text, i);
            if (sequence > 0) {
                i += sequence;
            } else {
                localPutChar(text[i++]);
            }
            continue;
        }
        int end = i + 1;
        while (end < text.length() && glyph(text[end])) ++end;
        platform::conWriteGlyphs(reinterpret_cast<const uint8_t*>(text.data()) + i, end - i);
        i = end;
    }
}

void localSetColor(int foreground, int background) {
    localWrite(ansiColorSequence(attributeOf(foreground, background)));
}

namespace {

constexpr uint8_t kFormFeed = 12;
constexpr char kClear[] = "\x1b[2J";
constexpr char kHome[] = "\x1b[H";
constexpr int kClearLength = sizeof kClear - 1;
constexpr int kHomeLength = sizeof kHome - 1;

bool holdsAt(const Text& text, int at, const char* piece, int length) {
    if (at + length > text.length()) return false;
    for (int k = 0; k < length; ++k)
        if (text[at + k] != static_cast<uint8_t>(piece[k])) return false;
    return true;
}

void writeBoth(const Text& text) {
    localWrite(text);
    if (isRemote()) comSendText(text);
}

}  // namespace

// A clear homes the cursor on a BBS terminal, not on a VT-style one (xterm, PuTTY, telnet
// clients), so every ESC [ 2 J goes out with ESC [ H after it, unless one follows already; on
// an ANSI call a form feed, which such terminals take as a line feed, goes out as both.
void doorWrite(const Text& text) {
    int from = 0;
    for (int i = 0; i < text.length(); ++i) {
        if (text[i] != kFormFeed && text[i] != static_cast<uint8_t>(kClear[0])) continue;  // the common byte
        if (text[i] == kFormFeed && session.graphicsMode) {
            writeBoth(text.sub(from, i - from));
            writeBoth(Text(kClear) + kHome);
            from = i + 1;
        } else if (holdsAt(text, i, kClear, kClearLength) && !holdsAt(text, i + kClearLength, kHome, kHomeLength)) {
            writeBoth(text.sub(from, i + kClearLength - from));
            writeBoth(kHome);
            from = i + kClearLength;
            i = from - 1;
        }
    }
    writeBoth(from == 0 ? text : text.sub(from));
}

void doorWriteLn(const Text& text) {
    doorWrite(text);
    uint8_t previous = platform::conTextAttr();
    doorSetColor(7, 0);
    localWrite("\r\n");
    if (isRemote()) comSendText("\r\n");
    doorSetColor(previous & 15, previous / 16);
}

void doorSetColor(int16_t foreground, int16_t background) {
    if (!session.graphicsMode) return;
    localSetColor(foreground, background);
    if (isRemote()) comSendText(ansiColorSequence(attributeOf(foreground, background)));
}

int currentForeground() { return platform::conTextAttr() & 0x0F; }

int currentBackground() { return platform::conTextAttr() >> 4; }

void doorGotoXY(int16_t column, int16_t row) {
    if (!session.graphicsMode) return;
    doorWrite("\x1b[" + Text::number(row) + ";" + Text::number(column) + "H");
}

void doorClearScreen() {
    doorWrite(session.graphicsMode ? "\x1b[2J\x1b[H" : "\f");
    drawStatusBar(false);
}

void doorBell() {
    if (isRemote()) {
        comSendText("\a");
    } else {
        localWrite("\a");
    }
}

}  // namespace door
