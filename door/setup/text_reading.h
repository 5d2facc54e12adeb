// Reading text files the way the door's configuration and drop files are read: lines end in
// CR LF (or a bare LF), a Ctrl-Z ends the file, a line over 4 KiB or a file over 1 MiB is a read
// error, and after the first error every later read of the file does nothing until the error
// is checked.
#pragma once

#include <cstdint>

#include "door/setup/line_source.h"
#include "platform/pc.h"

namespace door {

using platform::Text;

// An open text file: a bounded line source with its sticky error.
using TextFile = LineSource;

// The bounds of a configuration or drop file: a longer line or a longer file is a read error.
constexpr int32_t kTextLineBound = 4096;
constexpr int32_t kTextFileBound = 1024 * 1024;

// Opens `path` read-only as a text file; returns 0 or the DOS error.
int openTextFile(TextFile& file, const Text& path);
// Closes the file; returns the first error of the file (reads or the close), and clears it.
int closeTextFile(TextFile& file);

// The bytes up to, not including, the next CR (or LF) or Ctrl-Z, at most 255; the position
// stays on the line end.
Text readTextLine(TextFile& file);
// Moves past the next line end (CR, an LF right after it; or a bare LF).
void skipLine(TextFile& file);
// Passes over bytes 0 to 32, then takes the token of bytes above 32 (at most 32 bytes): an
// optional sign and decimal digits, or "$" and hexadecimal digits, in the signed 32-bit range.
// Any other token is a read error and gives 0. The end of the file or a Ctrl-Z gives 0.
int32_t readNumber(TextFile& file);
// As readNumber, and a token of decimal digits, a point and decimal digits ("15280.00") gives
// its whole part; its digits before the point must be in range as for readNumber.
int32_t readWholeNumber(TextFile& file);

// Leading blanks passed over, the rest must be a number by the token rule of readNumber;
// anything else gives 0.
int32_t textToNumber(const Text& text);
uint8_t upperCase(uint8_t byte);  // ASCII letters only
Text upperCaseText(const Text& text);
// Opens the file for reading and closes it again; false for an empty path. Drop files are only
// read, so one the BBS made read-only for the door is there.
bool fileExists(const Text& path);

}  // namespace door
