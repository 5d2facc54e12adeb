/*
 * Hands the command line and poll_door to the runtime, whose result becomes the exit code.
 */
#include "tavorin/door_c.h"
#include "poll.h"

int main(int argc, char **argv) { return tavorin_run(argc, argv, poll_door); }
