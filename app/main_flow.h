// The message door's conversation with the caller: the wall, the question, the end.
#pragma once

namespace app {

// The message door on the runtime: the clear screen, the wall, the question, the end.
[[noreturn]] void wallDoor();
// The whole program on the machine already installed: the runtime's start-up, then wallDoor.
[[noreturn]] void runDoor();
void askToPost();
[[noreturn]] void quitDoor();

// Every process-wide record of the message door back to its initial values (for tests).
void resetAppState();

}  // namespace app
