/* The door runtime for C doors, and for any language that calls C (an FFI).
 *
 * A door's main() is one line:
 *
 *     int main(int argc, char **argv) { return tavorin_run(argc, argv, my_door); }
 *
 * and my_door() talks to the caller with tavorin_write / tavorin_print / tavorin_read_key /
 * tavorin_input_line / tavorin_show_file. The runtime does the rest: it reads the configuration
 * file and the BBS's drop file, drives the caller's line, mirrors everything on the sysop's
 * screen with a status bar, and watches carrier, the time limit and inactivity inside every
 * call that waits (a caller who hangs up ends the door there; the door is not asked).
 *
 * Texts are NUL-terminated code page 437 bytes. Colours are the PC's: foreground 0 to 15,
 * background 0 to 7 (8 to 15 blink). Screen positions count from 1. Nothing here allocates
 * for the door to free; a text the runtime gives stays valid until the next call of the same
 * function. Every function here ends the door through the runtime when the call's limits are
 * reached; none of them reports an error the door must check, except where said.
 *
 * Build: cc mydoor.c $(pkg-config --cflags --libs tavorin-door), or tavorin-door-shared for
 * the shared library. C99 and later, C++ alike.
 */
#ifndef TAVORIN_DOOR_C_H
#define TAVORIN_DOOR_C_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- the door's life */

typedef void (*tavorin_door_fn)(void);

/* Starts the machine and the runtime from the command line (CONFIG [/L | IRQ | -] and any
 * arguments of the door's own), runs `door`, and ends the program with exit code 0 when it
 * returns. Never returns. */
int tavorin_run(int argc, char **argv, tavorin_door_fn door);
/* Ends the door now with `code`; the runtime puts the line and the sysop's screen back. */
void tavorin_exit(int code);
/* The door's name on the sysop's status bar. */
void tavorin_set_title(const char *title);
/* Argument `index` of the command line (0: the program), "" past the last; tavorin_arg_count
 * gives how many there are beyond the program. */
const char *tavorin_arg(int index);
int tavorin_arg_count(void);

/* ---------------------------------------------------------------- output */

/* Text as it is, to the caller and the sysop's screen. */
void tavorin_write(const char *text);
/* The same, then the end of the line. */
void tavorin_writeln(const char *text);
/* printf-style formatting, then pipe colour codes: "|00" to "|15" set the foreground, "|16"
 * to "|23" the background (0 to 7), "||" is one "|". Without ANSI the codes are left out.
 * The codes act in the arguments too: write a caller's text with tavorin_write. */
void tavorin_print(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* Colour and cursor: ANSI sequences, sent only when the caller takes ANSI. */
void tavorin_set_color(int foreground, int background);
void tavorin_goto_xy(int column, int row);
void tavorin_clear_screen(void);
/* Clears from the cursor to the end of the line. */
void tavorin_clear_line(void);
/* `count` copies of one character. */
void tavorin_repeat(int character, int count);
void tavorin_bell(void);
/* Shows a text or ANSI file; with `paging` not 0 the caller is asked at each screen (Stop,
 * Nonstop, Enter). Returns 0 when shown, or not 0 when the file cannot be opened. */
int tavorin_show_file(const char *name, int paging);

/* ---------------------------------------------------------------- keys */

/* A key is a character (0 to 255), or for an extended key TAVORIN_KEY_EXTENDED plus its PC
 * scan code: the caller's cursor, Home/End, Insert/Delete, PgUp/PgDn and function keys arrive
 * as these whatever the caller's terminal sent (VT100, ANSI-BBS, xterm), and so do the
 * sysop's. TAVORIN_NO_KEY: none came in the time given. */
#define TAVORIN_NO_KEY (-1)
#define TAVORIN_KEY_EXTENDED 0x100
#define TAVORIN_KEY_F1 (TAVORIN_KEY_EXTENDED + 0x3B)
#define TAVORIN_KEY_F2 (TAVORIN_KEY_EXTENDED + 0x3C)
#define TAVORIN_KEY_F3 (TAVORIN_KEY_EXTENDED + 0x3D)
#define TAVORIN_KEY_F4 (TAVORIN_KEY_EXTENDED + 0x3E)
#define TAVORIN_KEY_F5 (TAVORIN_KEY_EXTENDED + 0x3F)
#define TAVORIN_KEY_F6 (TAVORIN_KEY_EXTENDED + 0x40)
#define TAVORIN_KEY_F7 (TAVORIN_KEY_EXTENDED + 0x41)
#define TAVORIN_KEY_F8 (TAVORIN_KEY_EXTENDED + 0x42)
#define TAVORIN_KEY_F9 (TAVORIN_KEY_EXTENDED + 0x43)
#define TAVORIN_KEY_F10 (TAVORIN_KEY_EXTENDED + 0x44)
#define TAVORIN_KEY_HOME (TAVORIN_KEY_EXTENDED + 0x47)
#define TAVORIN_KEY_UP (TAVORIN_KEY_EXTENDED + 0x48)
#define TAVORIN_KEY_PAGE_UP (TAVORIN_KEY_EXTENDED + 0x49)
#define TAVORIN_KEY_LEFT (TAVORIN_KEY_EXTENDED + 0x4B)
#define TAVORIN_KEY_RIGHT (TAVORIN_KEY_EXTENDED + 0x4D)
#define TAVORIN_KEY_END (TAVORIN_KEY_EXTENDED + 0x4F)
#define TAVORIN_KEY_DOWN (TAVORIN_KEY_EXTENDED + 0x50)
#define TAVORIN_KEY_PAGE_DOWN (TAVORIN_KEY_EXTENDED + 0x51)
#define TAVORIN_KEY_INSERT (TAVORIN_KEY_EXTENDED + 0x52)
#define TAVORIN_KEY_DELETE (TAVORIN_KEY_EXTENDED + 0x53)

/* Waits for the next key. */
int tavorin_read_key(void);
/* Not 0 when a key from either side is waiting; never waits. A real-time door loops on it. */
int tavorin_key_waiting(void);
/* The next key, or TAVORIN_NO_KEY once `milliseconds` have passed without one. */
int tavorin_read_key_for(long milliseconds);
/* Not 0 when the last key read came from the caller, 0 when from the sysop's keyboard. */
int tavorin_key_from_caller(void);
/* Waits for one of the characters of `answers` (letters in either case) and returns it as
 * `answers` spells it. */
int tavorin_get_answer(const char *answers);

/* How tavorin_input_line takes a line. */
struct tavorin_input_options {
    const char *initial; /* shown first and editable as if typed; NULL for none */
    char mask;           /* echoed instead of each character (a password); 0 for none */
    int colour_codes;    /* not 0: keep the ANSI colour settings the caller types */
};
/* A line typed at the cursor, ended by Enter: printable characters, each echoed; backspace
 * (BS or DEL) takes the last one back, Ctrl-X or Ctrl-Y the whole line; at most `max_length`
 * bytes. `buffer` must hold max_length + 1 bytes; the line goes there NUL-terminated and its
 * length is returned. `options` may be NULL. */
int tavorin_input_line(char *buffer, int max_length, const struct tavorin_input_options *options);

/* ---------------------------------------------------------------- the caller and the call */

const char *tavorin_user_name(void);   /* as the drop file names the caller */
const char *tavorin_first_name(void);
const char *tavorin_user_alias(void);
const char *tavorin_user_location(void);
const char *tavorin_bbs_name(void);    /* "" when the drop file does not say */
int tavorin_security_level(void);
int tavorin_node_number(void);
/* Minutes the caller has left, and has been on the BBS (as far as the drop file tells). */
int tavorin_minutes_left(void);
int tavorin_minutes_on(void);
/* Not 0 when the caller's terminal takes ANSI (the drop file says so, or tavorin_detect_ansi
 * found it). */
int tavorin_is_ansi(void);
/* Asks the caller's terminal whether it takes ANSI; not 0 when it does (tavorin_is_ansi is
 * then not 0 too). */
int tavorin_detect_ansi(void);
/* The caller's screen in character cells: from the drop file (BBSDEV.DRP, DOOR.SYS line 21),
 * else asked of an ANSI caller's terminal at start-up (80 x 24 when it does not answer), else
 * 80 x 25. */
int tavorin_screen_columns(void);
int tavorin_screen_rows(void);
/* 0 in a local call (the sysop at the keyboard), not 0 with a caller on the line. */
int tavorin_is_remote(void);

/* ---------------------------------------------------------------- time */

/* Milliseconds of a clock that only runs forward: for a door's own timers. */
long long tavorin_steady_ms(void);
/* Waits; the line and the sysop's screen are kept serviced. */
void tavorin_delay_ms(int milliseconds);

/* ---------------------------------------------------------------- the sysop */

/* A line in the door's own log file (named by TAVORIN_DOOR_LOG or tavorin_set_log_file;
 * none by default) and in the system log. */
void tavorin_log(const char *text);
void tavorin_set_log_file(const char *path);

/* ---------------------------------------------------------------- saving files
 * Several files saved all or nothing, under the lock the BBS's nodes take turns on: after
 * tavorin_save_commit every file is new, before it every file is old, whatever ends the door.
 * A save that cannot be written ends the door with the DOS error number and leaves every file
 * as it was. Texts written are cut at 255 bytes. */

#define TAVORIN_SAVE_MAX_FILES 8
struct tavorin_save_set_file {
    const char *name;      /* a file the set may save */
    const char *temp_name; /* the temporary it is written under until the commit */
};
/* The fixed names of a door's set of files, all in one folder. The save touches no other
 * file: a name read back from a journal that is not one of these is refused. */
struct tavorin_save_names {
    const char *lock;         /* the lock file, never renamed */
    const char *journal;      /* the journal the commit writes */
    const char *journal_temp; /* the journal's temporary */
    const char *bad_journal;  /* where a journal that fails its checks is set aside */
    struct tavorin_save_set_file files[TAVORIN_SAVE_MAX_FILES]; /* the rest NULL */
    const char *folder;       /* the folder, a DOS or host path; NULL or "" the current one */
};
typedef struct tavorin_save_file tavorin_save_file;

/* Takes the node lock (at most 30 seconds; `busy_message` is what both sides read when it
 * could not be had, and the door ends) and completes a save an earlier run left. Read the
 * files after this, to see every other node's save. */
void tavorin_save_begin(const struct tavorin_save_names *names, const char *busy_message);
/* A file of the set that the save replaces whole, written under its temporary until the
 * commit. */
tavorin_save_file *tavorin_save_replace(const char *name, const char *temp_name);
/* A text file the save appends to. */
tavorin_save_file *tavorin_save_append(const char *name, const char *temp_name);
void tavorin_save_write(tavorin_save_file *file, const char *text);
void tavorin_save_write_line(tavorin_save_file *file, const char *text); /* then CR LF */
void tavorin_save_close(tavorin_save_file *file);
/* The commit point; then the files are in place and the lock is let go. */
void tavorin_save_commit(void);
/* For a door that only reads the files: completes a save an earlier run left, when no other
 * node holds the lock. Never waits. */
void tavorin_save_settle(const struct tavorin_save_names *names);

/* ---------------------------------------------------------------- reading text files
 * Line by line, the runtime's way: a line ends at CR LF, a bare CR or LF; at most 255 bytes
 * of it are kept; a Ctrl-Z at a line's start ends the file. At most 4 files open at once. */

typedef struct tavorin_text_file tavorin_text_file;

/* Opens a text file (a DOS or host path) for reading; NULL when it cannot be opened. */
tavorin_text_file *tavorin_text_open(const char *name);
/* Inside a save (after tavorin_save_begin): a file of the set as it stands before the save,
 * read through the set's folder, so a name another user planted there as a link is not
 * followed; NULL when it is not there. */
tavorin_text_file *tavorin_save_open_saved(const char *name);
/* The next line into `buffer` (`size` bytes with its NUL; a longer line is cut); 1, or 0 at
 * the end of the file (or after a read error). */
int tavorin_text_read_line(tavorin_text_file *file, char *buffer, int size);
void tavorin_text_close(tavorin_text_file *file);

#ifdef __cplusplus
}
#endif

#endif /* TAVORIN_DOOR_C_H */
