// Start-up of the host machine: the Linux back end behind the virtual PC.
#pragma once

namespace platform::host {

// Installs the host back end: command line, environment and drive settings, the sysop's
// terminal (TAVORIN_CONSOLE=tty or none), the wires of the COM ports (opened on first use),
// and the signal handling. Call once, first thing in main().
void start(int argc, char** argv);

}  // namespace platform::host
