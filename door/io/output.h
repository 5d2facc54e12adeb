// Every text the door shows: first to the local console through the ANSI interpreter, then,
// in a remote call, unchanged to the caller.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>
#if __has_include(<format>)
#include <format>
#endif

#include "platform/text.h"

namespace door {

using platform::Text;

bool isRemote();  // baudRate is not 0

void doorWrite(const Text& text);
void doorWriteLn(const Text& text);
// Texts of any length, written as the Text forms write theirs.
void doorWrite(std::string_view text);
void doorWriteLn(std::string_view text);
inline void doorWrite(const char* text) { doorWrite(std::string_view(text)); }
inline void doorWriteLn(const char* text) { doorWriteLn(std::string_view(text)); }

// Text with pipe colour codes: "|00" to "|15" set the foreground, "|16" to "|23" the background
// (0 to 7), "||" is one "|"; any other "|" is itself. In a call without ANSI the codes are
// left out.
void doorPrint(std::string_view text);
// doorPrint of a printf-style format; the codes act in the arguments too (a caller's text goes
// through doorWrite).
void doorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void doorVPrintf(const char* format, va_list args);
#if defined(__cpp_lib_format)
// doorPrint of a std::format format, where the compiler's library has std::format.
template <class... Args>
void doorPrintFormat(std::format_string<Args...> format, Args&&... args) {
    doorPrint(std::format(format, std::forward<Args>(args)...));
}
#endif
void doorRepeat(uint8_t character, int count);
// Clears from the cursor to the end of the line; the cursor stays.
void doorClearLine();

// The pipe code at the start of `text`, if one is there.
struct PipeCode {
    enum class Kind : uint8_t { none, foreground, background, pipe };
    Kind kind = Kind::none;
    uint8_t colour = 0;
};
PipeCode pipeCodeAt(std::string_view text);
constexpr int kPipeCodeLength = 3;  // "|" and two digits; "||" is 2
void doorSetColor(int16_t foreground, int16_t background);
int currentForeground();
int currentBackground();
void doorGotoXY(int16_t column, int16_t row);
void doorClearScreen();
void doorBell();
// Bytes for the caller's terminal alone, in an ANSI call (a terminal mode the sysop's screen
// has no use for); nothing in a local call or without ANSI.
void doorSendToCaller(std::string_view bytes);
Text ansiColorSequence(uint8_t attribute);
void localWrite(const Text& text);
void localSetColor(int foreground, int background);

}  // namespace door
