#include "app/main_flow.h"
#include "door/door.h"

int main(int argc, char** argv) { return door::run(argc, argv, app::wallDoor); }
