// The caller's screen size, asked of an ANSI caller's terminal at start-up when no drop file
// says it: the cursor is sent to the far corner and its position asked for (ESC [ 6 n). The
// answer (ESC [ rows ; columns R) is taken out of the caller's bytes wherever it arrives (in
// the half second start-up waits for it, later, or in the middle of a typed line), so it is
// never taken as typing and never counts as a key for the inactivity limit.
#pragma once

#include <cstdint>

namespace door {

// Fills the session's screen size: what the drop file said (80 columns where it gave the rows
// only), else for a remote ANSI caller the answer to the probe (80 x 24 when none comes within
// 500 ms), else 80 x 25. Called once by start-up, with the port open.
void takeScreenSize();

// The caller's bytes with the probe's answer taken out: what the key wait and chat read in
// place of comCharReady and comReadByte.
bool callerByteReady();
uint8_t takeCallerByte();
// True while a start of the answer is held back to see whether the rest follows (given up
// after 250 ms): a wait then wakes at the next timer tick.
bool callerBytesHeld();
// Drops the bytes held back for the key wait (the type-ahead discard's part).
void discardCallerBytes();

// Back to the state before start-up, for tests.
void resetScreenProbe();

}  // namespace door
