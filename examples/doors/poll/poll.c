/* The poll door. POLL.TXT, the sysop's: the question on its first line, then one answer a
 * line (blank lines passed over). POLL.DAT, the door's: the answers callers added ("A text")
 * and every vote ("V number name"), in the order they came. POLL.DAT is read and written only
 * under the store's node lock and replaced through its commit, so two nodes voting at once
 * both count and a door killed half-way loses nothing. */
#include "poll.h"

#include <ctype.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavorin/door_c.h"

#define MAX_ANSWERS 9   /* hot keys 1 to 9 */
#define ANSWER_BYTES 60 /* an answer's length, sysop's or caller's */
#define LINE_BYTES 256
#define BAR_COLUMNS 40

static const char kVotesFile[] = "POLL.DAT";
static const char kVotesTemp[] = "POLL.TMP";
static const struct tavorin_save_names kPollFiles = {
    "POLL.LCK", "POLL.JNL", "POLLJNL.TMP", "POLL.BAD", {{"POLL.DAT", "POLL.TMP"}}, ""};
static const char kBusy[] = "The poll is busy. Please try again later.";

struct poll {
    char question[LINE_BYTES];
    char answers[MAX_ANSWERS][ANSWER_BYTES + 1];
    int answer_count;
    int sysop_answers; /* the first ones, from the question file */
    int votes[MAX_ANSWERS];
    int total;
    int voted; /* the caller's answer (1 on), or 0 */
};

static int same_name(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return 0;
    return *a == *b;
}

/* `from` cut to fit `size` bytes with its NUL. */
static void copy_text(char *to, const char *from, size_t size) {
    size_t length = strlen(from);
    if (length >= size) length = size - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}

static void add_answer(struct poll *poll, const char *text) {
    if (poll->answer_count == MAX_ANSWERS || text[0] == '\0') return;
    copy_text(poll->answers[poll->answer_count], text, sizeof poll->answers[0]);
    poll->votes[poll->answer_count] = 0;
    ++poll->answer_count;
}

static int read_question(struct poll *poll, const char *name) {
    tavorin_text_file *file = tavorin_text_open(name);
    char line[LINE_BYTES];
    if (file == NULL) return 0;
    if (!tavorin_text_read_line(file, poll->question, sizeof poll->question)) poll->question[0] = '\0';
    while (tavorin_text_read_line(file, line, sizeof line)) add_answer(poll, line);
    tavorin_text_close(file);
    poll->sysop_answers = poll->answer_count;
    return poll->question[0] != '\0' && poll->answer_count > 0;
}

/* The callers' answers and the votes, on top of the sysop's answers: `in_save` inside a save,
 * through its set, else as the file stands. */
static void read_votes(struct poll *poll, int in_save) {
    tavorin_text_file *file = in_save ? tavorin_save_open_saved(kVotesFile) : tavorin_text_open(kVotesFile);
    char line[LINE_BYTES];
    poll->answer_count = poll->sysop_answers;
    memset(poll->votes, 0, sizeof poll->votes);
    poll->total = 0;
    poll->voted = 0;
    if (file == NULL) return;
    while (tavorin_text_read_line(file, line, sizeof line)) {
        if (line[0] == 'A' && line[1] == ' ') {
            add_answer(poll, line + 2);
        } else if (line[0] == 'V' && line[1] == ' ') {
            char *name = NULL;
            long answer = strtol(line + 2, &name, 10);
            /* A number out of range, or no name after it, is a line no door wrote: passed over. */
            if (answer < 1 || answer > poll->answer_count || *name != ' ') continue;
            ++poll->votes[answer - 1];
            ++poll->total;
            if (same_name(name + 1, tavorin_user_name())) poll->voted = (int)answer;
        }
    }
    tavorin_text_close(file);
}

static void show_results(const struct poll *poll) {
    int most = 1;
    int i;
    for (i = 0; i < poll->answer_count; ++i)
        if (poll->votes[i] > most) most = poll->votes[i];
    tavorin_print("\r\n|15%s|07\r\n\r\n", poll->question);
    for (i = 0; i < poll->answer_count; ++i) {
        const int columns = poll->votes[i] * BAR_COLUMNS / most;
        const int percent = poll->total > 0 ? poll->votes[i] * 100 / poll->total : 0;
        tavorin_print("|11%d|07 ", i + 1);
        tavorin_write(poll->answers[i]); /* a caller's text: no colour codes of its own */
        tavorin_writeln("");
        tavorin_print("   |%02d", poll->voted == i + 1 ? 14 : 10);
        tavorin_repeat(0xDB, columns);
        tavorin_print("|07 %d (%d%%)\r\n", poll->votes[i], percent);
    }
    tavorin_print("\r\n%d vote%s in all.\r\n", poll->total, poll->total == 1 ? "" : "s");
}

/* Under the lock: the votes as other nodes left them, this caller's vote (and answer) on top,
 * all committed at once. Gives the answer the vote went to, 0 when the caller had voted
 * meanwhile (on another node) or the answer list filled up. */
static int save_vote(struct poll *poll, int answer, const char *new_answer) {
    tavorin_text_file *old;
    char line[LINE_BYTES + 16]; /* a vote's line; the store cuts what passes 255 bytes */
    tavorin_save_file *file;
    tavorin_save_begin(&kPollFiles, kBusy);
    read_votes(poll, 1);
    if (poll->voted != 0) {
        tavorin_save_commit(); /* nothing staged: the lock is let go */
        return 0;
    }
    if (new_answer != NULL) {
        int i;
        answer = 0;
        for (i = 0; i < poll->answer_count; ++i)
            if (same_name(poll->answers[i], new_answer)) answer = i + 1;
        if (answer == 0 && poll->answer_count == MAX_ANSWERS) {
            tavorin_save_commit();
            return 0;
        }
    }
    file = tavorin_save_replace(kVotesFile, kVotesTemp);
    old = tavorin_save_open_saved(kVotesFile);
    if (old != NULL) {
        while (tavorin_text_read_line(old, line, sizeof line)) tavorin_save_write_line(file, line);
        tavorin_text_close(old);
    }
    if (new_answer != NULL && answer == 0) {
        snprintf(line, sizeof line, "A %s", new_answer);
        tavorin_save_write_line(file, line);
        answer = poll->answer_count + 1;
    }
    snprintf(line, sizeof line, "V %d %s", answer, tavorin_user_name());
    tavorin_save_write_line(file, line);
    tavorin_save_close(file);
    tavorin_save_commit();
    return answer;
}

static void show_choices(const struct poll *poll) {
    int i;
    tavorin_clear_screen();
    tavorin_print("|14TAVORIN Poll|07\r\n\r\n|15%s|07\r\n\r\n", poll->question);
    for (i = 0; i < poll->answer_count; ++i) {
        tavorin_print("  |11%d|07) ", i + 1);
        tavorin_writeln(poll->answers[i]);
    }
    tavorin_writeln("");
    if (poll->answer_count < MAX_ANSWERS) tavorin_print("  |11A|07) Add an answer of your own\r\n");
    tavorin_print("  |11Q|07) Quit without voting\r\n\r\nYour vote: ");
}

/* The hot keys of the choices: the answers' numbers, A when there is room, Q. */
static int ask_choice(const struct poll *poll) {
    char keys[MAX_ANSWERS + 3];
    int n = 0;
    int i;
    for (i = 0; i < poll->answer_count; ++i) keys[n++] = (char)('1' + i);
    if (poll->answer_count < MAX_ANSWERS) keys[n++] = 'A';
    keys[n++] = 'Q';
    keys[n] = '\0';
    return tavorin_get_answer(keys);
}

static void vote(struct poll *poll) {
    char typed[ANSWER_BYTES + 1];
    int answer = 0;
    const char *new_answer = NULL;
    const int key = ask_choice(poll);
    tavorin_writeln("");
    if (key == 'Q') return;
    if (key == 'A') {
        tavorin_write("Your answer: ");
        if (tavorin_input_line(typed, ANSWER_BYTES, NULL) == 0) return;
        tavorin_writeln("");
        new_answer = typed;
    } else {
        answer = key - '0';
    }
    answer = save_vote(poll, answer, new_answer);
    read_votes(poll, 0);
    if (answer == 0)
        tavorin_print("|12Your vote could not be counted: you have voted already, or the list is full.|07\r\n");
    else
        tavorin_log(new_answer != NULL ? "voted for an answer of their own" : "voted");
}

void poll_door(void) {
    struct poll poll;
    const char *question_file = tavorin_arg_count() >= 3 ? tavorin_arg(3) : "POLL.TXT";
    memset(&poll, 0, sizeof poll);
    tavorin_set_title("TAVORIN Poll");
    if (!read_question(&poll, question_file)) {
        tavorin_print("|12The poll is not set up yet (%s).|07\r\n", question_file);
        tavorin_log("the question file is missing or empty");
        tavorin_delay_ms(2000);
        return;
    }
    tavorin_save_settle(&kPollFiles);
    read_votes(&poll, 0);
    if (poll.voted == 0) {
        show_choices(&poll);
        vote(&poll);
    } else {
        tavorin_clear_screen();
        tavorin_print("|14You have voted already|07, ");
        tavorin_write(tavorin_first_name());
        tavorin_writeln(".");
    }
    show_results(&poll);
    tavorin_write("\r\nPress any key to return to the BBS...");
    tavorin_read_key();
}
