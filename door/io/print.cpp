// The door's text calls beyond doorWrite: texts of any length, pipe colour codes, formats.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "door/io/output.h"
#include "door/io/serial_port.h"
#include "door/setup/session.h"
#include "platform/pc.h"

namespace door {

namespace {

// Where a piece of a long text may end: never inside the first bytes of an escape sequence,
// so that a clear (ESC [ 2 J) is seen whole by doorWrite.
size_t pieceEnd(std::string_view text, size_t from) {
    const size_t capacity = Text::kCapacity;
    if (text.size() - from <= capacity) return text.size();
    size_t end = from + capacity;
    for (size_t i = end - 4; i < end; ++i)
        if (text[i] == '\x1b') return i > from ? i : end;
    return end;
}

}  // namespace

void doorWrite(std::string_view text) {
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = pieceEnd(text, from);
        doorWrite(Text(text.substr(from, end - from)));
        from = end;
    }
}

void doorWriteLn(std::string_view text) {
    doorWrite(text);
    doorWriteLn(Text());
}

void doorSendToCaller(std::string_view bytes) {
    if (!isRemote() || !session.graphicsMode) return;
    for (size_t from = 0; from < bytes.size(); from += Text::kCapacity)
        comSendText(Text(bytes.substr(from, Text::kCapacity)));
}

PipeCode pipeCodeAt(std::string_view text) {
    if (text.size() < 2 || text[0] != '|') return {};
    if (text[1] == '|') return {PipeCode::Kind::pipe, 0};
    if (text.size() < 3 || text[1] < '0' || text[1] > '9' || text[2] < '0' || text[2] > '9') return {};
    const int number = (text[1] - '0') * 10 + (text[2] - '0');
    if (number <= 15) return {PipeCode::Kind::foreground, static_cast<uint8_t>(number)};
    if (number <= 23) return {PipeCode::Kind::background, static_cast<uint8_t>(number - 16)};
    return {};
}

void doorPrint(std::string_view text) {
    size_t from = 0;
    for (size_t i = text.find('|'); i != std::string_view::npos; i = text.find('|', i)) {
        const PipeCode code = pipeCodeAt(text.substr(i));
        if (code.kind == PipeCode::Kind::none) {
            ++i;
            continue;
        }
        doorWrite(text.substr(from, i - from));
        if (code.kind == PipeCode::Kind::pipe) {
            doorWrite("|");
            i += 2;
        } else {
            const bool foreground = code.kind == PipeCode::Kind::foreground;
            doorSetColor(foreground ? code.colour : static_cast<int16_t>(currentForeground()),
                         foreground ? static_cast<int16_t>(currentBackground()) : code.colour);
            i += kPipeCodeLength;
        }
        from = i;
    }
    doorWrite(text.substr(from));
}

void doorVPrintf(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
        doorPrint(text);
    }
    va_end(again);
}

void doorPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    doorVPrintf(format, args);
    va_end(args);
}

void doorRepeat(uint8_t character, int count) {
    while (count > 0) {
        const int piece = count < Text::kCapacity ? count : Text::kCapacity;
        doorWrite(Text::repeat(character, piece));
        count -= piece;
    }
}

void doorClearLine() {
    if (session.graphicsMode) {
        doorWrite("\x1b[K");
        return;
    }
    // Without ANSI: blanks to the last column but one (a blank in the last column would wrap),
    // and back again.
    const int blanks = platform::kScreenColumns - platform::conWhereX();
    doorRepeat(' ', blanks);
    doorRepeat('\b', blanks);
}

}  // namespace door
