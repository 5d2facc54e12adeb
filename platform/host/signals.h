// Signals on the host: SIGTERM, SIGINT and SIGQUIT end the program through the exit-handler chain at the
// next platform call (never inside the handler, where the door's state may be half written);
// SIGHUP is the BBS's hang-up: every line loses its carrier; SIGPIPE is ignored, so that a
// vanished caller shows as a failed write, not a dead process.
//
// The end has a bound of its own: what is still to go to the callers when the program begins to
// end gets a short time, then it is dropped, so a caller who stopped reading never holds an end.
// A second end request while the program ends drops it at once.
#pragma once

#include <cstdint>

namespace platform::host {

void installSignalHandlers();
// While a child program has the sysop's terminal, the SIGINT and SIGQUIT its keys raise are the
// child's; those sent by another program (a BBS's kill) still end the door.
void passTerminalSignals(bool toChild);

// The moment (monotonicMs) by which the end's output is over, or -1 while the program is not
// ending.
int64_t endOutputDeadline();
// The end's output gets at most `ms` more from now.
void boundEndOutput(int ms);
// A wait of `ms` (-1: no limit) cut to what the end's output has left.
int withinEndOutput(int ms);

// The SIGTERM, SIGINT or SIGQUIT that asked the program to end and has not been acted on, or 0.
int pendingSignal();
// Ends the program with exit code 0 through platform::endProgram when pendingSignal() is set,
// its output bounded; clears it first, so that the platform calls of the exit-handler chain do
// not end it again. One that comes while the program ends (with the exit code it has) ends it
// at once. The back end's own waits, key polls and clock reads call it.
void endOnSignal();
// True once SIGHUP has come: the tty and stdio lines have lost their carrier.
bool hangupSeen();

// Becomes readable when one of these signals arrives, so that a poll() wakes for it.
int signalWakeDescriptor();
void drainSignalWake();

}  // namespace platform::host
