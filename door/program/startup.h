// The door runtime's start-up step and its exit handler.
#pragma once

#include <cstdint>

namespace door {

void doorStartUp();
void doorShutDown();

// Every process-wide record of the door runtime back to its initial values (for tests).
void resetDoorState();

}  // namespace door
