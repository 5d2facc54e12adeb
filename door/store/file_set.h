// A save of several files that is all or nothing, for doors whose files must agree with one
// another (a wall kept in two forms, the screens built from it, a log of every post).
//
// How one save goes, every step under the node lock (node_lock.h), so that saves of several
// nodes are taken one after the other:
//  1. Settle: a journal left by an earlier run is rolled forward (see below) before anything is
//     read, so every save starts from the set as the last commit left it.
//  2. Write: every file that is replaced is written whole under a temporary name beside it,
//     flushed to the disk and closed. Text appended to a file (a log) is kept in memory, and
//     room for it is set aside on the disk behind the file's end (its size and content stay),
//     so that putting it in place later cannot find the disk full; appended to a file that does
//     not exist yet, it is written as a new file under a temporary name instead. Nothing the
//     callers read has changed yet. Any failure here deletes the temporaries and ends the door
//     with the DOS error number: the old files stay byte for byte.
//  3. Commit: a journal is written under a temporary name, flushed, and renamed to its own
//     name, and the directory is flushed. That rename is the one commit point: before it the
//     save never happened, after it the save is done, whatever happens next. The journal
//     names each temporary (with its size and checksum) and the file it replaces, and holds
//     the appended text with the offset where it goes, behind a checksum (journal.h).
//  4. Roll forward: each temporary is renamed over its file, the appended text is written at
//     its offset, flushed, and the file cut after it; then the directory is flushed once for
//     all the renames, and the journal deleted.
//     Every step can be done again with the same result (a temporary that is gone was renamed
//     already, when its file holds the temporary's bytes; text found in place is not written
//     twice), so a run that is killed or fails
//     part-way leaves a journal that the next run completes in step 1. A failure here does not
//     fail the save: it is committed and the next run finishes it.
//
// The set lives in one folder that other users may share (the node users of a group), so the
// folder is input: every file of it is reached relative to the folder, never through a symbolic
// link, and only when it is a regular file (platform's folder services); a link or anything else
// where a file of the set should be ends the save before the commit with 5 and the failure kept
// for the sysop. What the save creates is rw-rw---- whatever the umask. A journal found there
// is checked whole (journal.h) and its temporaries too (each one's size and checksum are in the
// journal): one that fails is never acted on in part but set aside under `badJournal`, the
// sysop is told why, and the files stay as they are.
//
// Temporaries never block a save: one left by any earlier run (a link or a pipe included) is
// deleted and made anew, or, if that is not allowed (another user's, in a sticky directory),
// passed by for a name of its own (".T01" to ".T09" for ".Tmp"); the journal names the ones
// used. All files of one set, the journal and the temporaries live in one directory, so
// flushing that directory makes every name in it durable.
//
// A run that only shows the files settles a journal it finds when the lock is free
// (settleEarlierSave), so a caller is never shown the half of a save an earlier run left.
#pragma once

#include <cstdint>

#include "door/store/journal.h"
#include "door/store/text_input.h"
#include "platform/pc.h"

namespace door::store {

constexpr int kOutputBufferBytes = 1024;

// A file being written in a save: replaced whole (from a temporary) or appended to.
struct OutputFile {
    platform::FileHandle handle = platform::kNoFile;
    platform::Text name;
    platform::Text tempName;  // empty for a file appended to in place
    bool appended = false;
    bool removed = false;  // the save deletes the file
    bool closed = false;
    int32_t appendAt = 0;  // where the new text begins: the old text's end
    int32_t oldSize = 0;
    uint16_t appendStart = 0;  // the appended text's place among the set's staged bytes
    uint16_t appendLength = 0;
    uint16_t used = 0;
    int32_t written = 0;  // what went to the temporary, and its checksum
    uint32_t sum = 2166136261u;
    uint8_t buffer[kOutputBufferBytes] = {};
};

struct SaveSet {
    SaveNames names;
    platform::FolderHandle folder = platform::kNoFolder;
    platform::FileHandle lock = platform::kNoFile;
    bool open = false;
    int fileCount = 0;
    OutputFile files[kMaxSetFiles];
    uint16_t staged = 0;
    uint8_t staging[kAppendCapacity] = {};
};

// The one save in progress.
extern SaveSet saveSet;

// Takes the node lock (waiting at most 30 seconds, watched like a key wait; `busyMessage` is
// what both sides are told when the time is up) and settles what an earlier run left.
void beginSave(const SaveNames& names, const platform::Text& busyMessage);
// A file that the save replaces whole, written under `tempName` in the meantime; both names
// must be the set's.
OutputFile& replaceFile(const platform::Text& name, const platform::Text& tempName);
// A text file that the save appends to: the new text starts at the end of the old, which is
// the end of the file or a Ctrl-Z within its last 128 bytes. A file that is not there is
// written new under `tempName`. One file appended to at a time.
OutputFile& appendFile(const platform::Text& name, const platform::Text& tempName);
// A file that the save deletes when it is committed (a set going back to before it had the
// file); one that is not there then is left so.
void removeFile(const platform::Text& name);
void writeText(OutputFile& file, const platform::Text& text);
void writeLine(OutputFile& file, const platform::Text& text);  // the text, then CR LF
// The file is complete: flushed to the disk and closed.
void closeFile(OutputFile& file);
// Opens a file of the set as the save will leave it: a file the save has replaced is read from
// its temporary. Returns 0 or the DOS error of the open.
int openPending(InputFile& input, const platform::Text& name);
// Opens a file of the set as it stands before the save (outside a save, in the current
// directory), never through a link. Returns 0 or the DOS error of the open.
int openSaved(InputFile& input, const platform::Text& name);
// The commit point, then every file put in place and the lock let go.
void commitSave();
// Deletes the save's temporaries, lets go of the lock and ends the program with `error`; the
// files are as they were before the save.
[[noreturn]] void abandonSave(int error);

// What a door does once a save has failed with the DOS error it gets, before the door ends
// with that error: the files are as they were and the lock is let go, so the door can tell the
// failure at once (tellFileError) and let the caller read it. Whatever ends the door meanwhile
// (a hang-up, the time, an end signal) ends it with that error too. Without a hook the door
// ends at once and the end tells the failure.
using SaveFailedHook = void (*)(int error);
void onSaveFailed(SaveFailedHook hook);
// The end of a save that failed with `error`, through the door's hook.
[[noreturn]] void endFailedSave(int error);

// Completes a save an earlier run committed and did not finish, when no other node holds the
// lock; never waits and never ends the program.
void settleEarlierSave(const SaveNames& names);

void resetStore();  // for tests

// ---------------------------------------------------------------- backups
// Copies of a set of files as they were before each change, so that a change can be taken back.
// The newest `keep` of them are kept in a folder beside the files, in numbered slots: a backup
// numbered n is in slot n modulo `keep`, so the oldest is overwritten by the next. A slot is its
// files' copies under "SLOT-NAME" and a manifest "SLOT-BACKUP.TXT" written last, in one rename:
//   TAVORIN BACKUP 1
//   17                      the backup's number
//   2027-01-03 12:00:01     when it was taken
//   before a post by Bob    what changed after it
//   11110                   which of the set's files there were (1) and which not (0)
// A slot without an intact manifest (a backup cut short) is no backup. The folder is shared by
// every node and taken as input: only the set's own names are read, every field is bounded.

constexpr int kMaxBackups = 10;

struct BackupPlan {
    const char* folder = "";             // beside the set's files
    const SetFile* files = nullptr;      // the set's files backed up, with their temporaries
    int fileCount = 0;
    int keep = kMaxBackups;
};

struct Backup {
    int32_t number = 0;
    int slot = 0;
    platform::Text taken;  // "YYYY-MM-DD HH:MM:SS"
    platform::Text what;
    bool present[kMaxSetFiles] = {};
};

// Inside a save, before it writes: the set's files as they are now copied into the next slot
// (the folder is made when missing). Returns 0 or the DOS error that stopped it; the slot then
// holds no backup.
int keepBackup(const BackupPlan& plan, const platform::Text& what);
// The backups kept, newest first; gives their count.
int listBackups(const BackupPlan& plan, Backup (&backups)[kMaxBackups]);
// Inside a save (beginSave): every file of the set as `backup` has it; a file it has no copy of
// is deleted. Ends the program through abandonSave when a copy cannot be read.
void restoreBackup(const BackupPlan& plan, const Backup& backup);
// Deletes the backup (once it has been restored); one whose slot has been reused is left alone.
void dropBackup(const BackupPlan& plan, const Backup& backup);

}  // namespace door::store
