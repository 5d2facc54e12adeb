#include "app/main_flow.h"
#include "platform/host/host.h"

int main(int argc, char** argv) {
    platform::host::start(argc, argv);
    app::runDoor();
}
