// Signals on the host: SIGTERM, SIGINT and SIGQUIT end the program through the exit-handler chain at the
// next platform call (never inside the handler, where the door's state may be half written);
// SIGHUP drops carrier on the lines that share the caller's terminal (tty and stdio wires);
// SIGPIPE is ignored, so that a vanished caller shows as a failed write, not a dead process.
#pragma once

namespace platform::host {

void installSignalHandlers();

// The SIGTERM, SIGINT or SIGQUIT that asked the program to end and has not been acted on, or 0.
int pendingSignal();
// Ends the program with exit code 0 through platform::endProgram when pendingSignal() is set;
// clears it first, so that the platform calls of the exit-handler chain do not end it again.
// The back end's own waits, key polls and clock reads call it.
void endOnSignal();
// True once SIGHUP has come: the tty and stdio lines have lost their carrier.
bool hangupSeen();

// Becomes readable when one of these signals arrives, so that a poll() wakes for it.
int signalWakeDescriptor();
void drainSignalWake();

}  // namespace platform::host
