// A text file read line by line: a line is the bytes up to its CR (an LF right after the CR is
// passed over), at most 255 of them, the rest of a longer line skipped; at the end of the file
// or at a Ctrl-Z that begins a line every further line is empty. A Ctrl-Z inside a line is
// left out of it.
#pragma once

#include <cstdint>

#include "door/setup/line_source.h"
#include "platform/pc.h"

namespace door::store {

// The file's bytes come through the runtime's one line source, without bounds: the files read
// here are the door's own.
struct InputFile {
    LineSource source;
};

// Returns 0 or the DOS error of the open.
int openInput(InputFile& file, const platform::Text& name);
// The same for a file of a folder others write to (platform's folder services).
int openInputIn(InputFile& file, platform::FolderHandle folder, const platform::Text& name);
// Returns 0 or the DOS error of a failed read.
int readLine(InputFile& file, platform::Text& line);
int closeInput(InputFile& file);

}  // namespace door::store
