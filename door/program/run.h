// A door's whole life on the runtime: the machine, the runtime's start-up, the door's own code,
// the end. A door's main() is one line: `return door::run(argc, argv, myDoor);`
#pragma once

namespace door {

// The door's own code: it runs once the runtime is up (configuration and drop file read, the
// line opened, the status bar drawn). Returning ends the door with exit code 0; so does
// platform::endProgram(0) from anywhere, which also runs the runtime's shut-down.
using DoorMain = void (*)();

// Starts the Linux machine from the command line (files, clock, the sysop's terminal, the
// wires of the COM ports, signals), then runOnMachine. Never returns: the process ends through
// the exit-handler chain, which puts the line and the sysop's terminal back.
[[noreturn]] int run(int argc, char** argv, DoorMain doorMain);

// The runtime's start-up, doorMain, and the end with exit code 0, on the machine already
// installed: the simulated one in a door's unit tests (platform/sim.h), where the end is thrown
// as platform::ProgramEnd.
[[noreturn]] void runOnMachine(DoorMain doorMain);

}  // namespace door
