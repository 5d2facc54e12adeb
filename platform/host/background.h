// A program started beside the door and left to run: a hook the sysop names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::host {

// Starts `program` (looked up on PATH when it has no "/"; no arguments, no shell) in the current
// directory, in a session of its own that outlives the door, with `input` on its standard input
// and its output, line by line, in the system log. None of the door's descriptors (the caller's
// line, the sysop's terminal, locks) reaches it. Waits at most `waitMs` for it to end. False
// when it could not be started.
bool runInBackground(const char* program, const uint8_t* input, size_t length, int waitMs);

}  // namespace platform::host
