#include "door/door.h"
#include "viewer.h"

int main(int argc, char** argv) { return door::run(argc, argv, viewer::viewerDoor); }
