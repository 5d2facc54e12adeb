#include "app/main_flow.h"
#include "app/usage.h"
#include "door/door.h"

int main(int argc, char** argv) {
    if (app::answerInfoOption(argc, argv)) return 0;
    return door::run(argc, argv, app::wallDoor);
}
