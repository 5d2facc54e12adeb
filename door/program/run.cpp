#include "door/program/run.h"

#include "platform/host/host.h"

namespace door {

int run(int argc, char** argv, DoorMain doorMain) {
    platform::host::start(argc, argv);
    runOnMachine(doorMain);
}

}  // namespace door
