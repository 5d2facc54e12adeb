// The message door's conversation with the caller: the wall, the question, the end.
#pragma once

namespace app {

// The whole program after the console layer is up: start-up, the wall, the question, the end.
[[noreturn]] void runDoor();
void askToPost();
[[noreturn]] void quitDoor();

// Every process-wide record of the message door back to its initial values (for tests).
void resetAppState();

}  // namespace app
