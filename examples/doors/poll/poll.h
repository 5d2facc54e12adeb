/* A one-liner poll door on the TAVORIN runtime's C API. The sysop's question, and the answers
 * to choose from, are a text file; callers vote with a hot key or add an answer of their own,
 * once per caller name, and see the results as a bar chart. */
#ifndef TAVORIN_POLL_H
#define TAVORIN_POLL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The door: tavorin_run(argc, argv, poll_door). Its command line is
 * CONFIG [/L | IRQ | -] [QUESTION-FILE]; the question file is POLL.TXT by default, in the
 * door's current directory, where the votes are kept too (POLL.DAT, with POLL.LCK and the
 * journal POLL.JNL beside it). */
void poll_door(void);

#ifdef __cplusplus
}
#endif

#endif
