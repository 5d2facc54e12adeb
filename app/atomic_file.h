// Writing the wall's files so that a crash, a kill or a full disk leaves each one wholly old or
// wholly new: the new content goes to a temporary file beside it, which is committed, closed
// and then put in the old file's place in one step. The same buffered line writer also appends
// to files in place (the post log). Every failure ends the program with its DOS error number.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace app {

struct OutputFile {
    platform::FileHandle handle = platform::kNoFile;
    platform::Text tempName;  // empty when the file is written in place
    uint16_t used = 0;
    uint8_t buffer[1024] = {};
    // A file appended to in place: where its text ended, its old size and the bytes between
    // them (a Ctrl-Z and what followed it), so that a failed append can be taken back.
    int32_t oldTextEnd = -1;
    int32_t oldSize = 0;
    uint16_t oldTailLength = 0;
    uint8_t oldTail[128] = {};
};

// Creates `tempName` (a stale temporary left by an earlier failure is truncated).
void beginReplacement(OutputFile& file, const platform::Text& tempName);
// Writes in place to a file the caller has opened.
void beginInPlace(OutputFile& file, platform::FileHandle handle);

void writeText(OutputFile& file, const platform::Text& text);
void writeLine(OutputFile& file, const platform::Text& text);  // the text, then CR LF

// Commits the temporary, closes it and replaces `finalName` by it.
void finishReplacement(OutputFile& file, const platform::Text& finalName);
// Commits and closes a file written in place.
void finishInPlace(OutputFile& file);

// Closes the file, deletes it when it is a temporary (the old file it would have replaced stays
// as it was) and ends the program with `error`.
[[noreturn]] void abandonOutput(OutputFile& file, int error);

// A text file read line by line: a line is the bytes up to its CR (an LF right after the CR is
// passed over), at most 255 of them, the rest of a longer line skipped; at the end of the file
// or at a Ctrl-Z every further line is empty.
struct InputFile {
    platform::FileHandle handle = platform::kNoFile;
    uint16_t length = 0;
    uint16_t pos = 0;
    bool atEnd = false;
    uint8_t buffer[512] = {};
};

// Returns 0 or the DOS error of the open.
int openInput(InputFile& file, const platform::Text& name);
// Returns 0 or the DOS error of a failed read.
int readLine(InputFile& file, platform::Text& line);
int closeInput(InputFile& file);

}  // namespace app
