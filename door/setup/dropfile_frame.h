// The frame the text drop files are read in: existence test, read-only open, the lines of the
// file's line map in order, close, one error check at the close. A line map lists only the
// lines that are read, by number; the lines between them are passed over.
#pragma once

#include <cstdint>
#include <span>

#include "platform/text.h"

namespace door {

enum class LineRead : uint8_t { Text, Number };

struct LineMapEntry {
    int16_t line = 0;  // counted from 1
    LineRead read = LineRead::Text;
    void (*onText)(const platform::Text&) = nullptr;
    void (*onNumber)(int32_t) = nullptr;
    // When given and false, the line is passed over unread and onNumber is given 0.
    bool (*readWhen)() = nullptr;
};

constexpr LineMapEntry textLine(int16_t line, void (*store)(const platform::Text&)) {
    return {line, LineRead::Text, store, nullptr, nullptr};
}
constexpr LineMapEntry numberLine(int16_t line, void (*store)(int32_t)) {
    return {line, LineRead::Number, nullptr, store, nullptr};
}
constexpr LineMapEntry numberLineWhen(int16_t line, bool (*when)(), void (*store)(int32_t)) {
    return {line, LineRead::Number, nullptr, store, when};
}

template <size_t N>
constexpr bool linesAscend(const LineMapEntry (&map)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (map[i].line < 1 || (i > 0 && map[i].line <= map[i - 1].line)) return false;
    return true;
}

struct DropFileFormat {
    const char* existsName;       // the name the existence test asks for
    const char* openName;         // the name opened (DOS matches names without regard to case)
    const char* messageName;      // the upper-case name in the messages
    const char* readErrorPrefix;  // the read-error message differs from file to file
    const char* readErrorSuffix;
    std::span<const LineMapEntry> lines;
    // Number lines written with decimals ("15280.00") are read as their whole part.
    bool decimalsReadWhole = false;
};

// Runs the frame; returns with the lines stored, or ends the program through dropFileFail.
void readDropFile(const DropFileFormat& format);

// A 16-bit field keeps the low 16 bits of the number read.
constexpr int16_t low16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

}  // namespace door
