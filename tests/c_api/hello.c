/* A first C door: greets the caller, asks a line, spins until a key. */
#include <stddef.h>

#include "tavorin/door_c.h"

static void hello(void) {
    static const char spinner[] = "|/-\\";
    char answer[41];
    int turn = 0;

    tavorin_set_title("HELLO DOOR");
    tavorin_clear_screen();
    tavorin_print("|14Hello, ");
    tavorin_write(tavorin_user_name()); /* a caller's text: its "|" stays a "|" */
    tavorin_print("|07, from %s.\r\n", tavorin_bbs_name()[0] != '\0' ? tavorin_bbs_name() : "this BBS");
    tavorin_write("What is your favourite colour? ");
    tavorin_input_line(answer, 40, NULL);
    tavorin_print("\r\n|11");
    tavorin_write(answer);
    tavorin_print("|07 it is. Press a key to leave ");

    /* A real-time loop: the runtime still ends the call on a hang-up or at the time limit. */
    while (!tavorin_key_waiting()) {
        tavorin_repeat(spinner[turn++ % 4], 1);
        tavorin_write("\b");
        tavorin_delay_ms(100);
    }
    tavorin_read_key();
    tavorin_print("\r\n%d minutes left. Bye!\r\n", tavorin_minutes_left());
    tavorin_log("said hello");
}

int main(int argc, char **argv) { return tavorin_run(argc, argv, hello); }
