// The journal of a save, the one commit point of a set of files: on the disk as CR LF lines a
// sysop can read, in the order the files are put in place.
//   TAVORIN JOURNAL 2
//   R 1234 8c1f02a7         a file replaced: its temporary's size and checksum; then the
//   TAVORIN.Tmp             temporary's name and the file's own
//   TAVORIN.Dat
//   A 1234 1300 402         text appended: where it goes, the file's size before, its length;
//   TAVORIN.LOG             then the file's name, the text itself and CR LF
//   ...402 bytes...
//   D                       a file deleted: its name
//   TAVORIN.Dat
//   E 8c1f02a7              the FNV-1a checksum of everything before the "E"
// A journal found on the disk is input like any other: the folder may be shared with other
// users, and any of them (or a crashed node) may have left one. It is checked whole before
// anything is done: the names only from the set's own (a file of the set, its own temporary),
// every number within the files and buffers it touches, at most one entry for each file.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace door::store {

constexpr int kMaxSetFiles = 8;
constexpr int kAppendCapacity = 4096;  // bytes appended by one save, all files together
constexpr int kBypassNames = 9;        // ".T01" to ".T09" for a ".Tmp" in the way
constexpr int kJournalCapacity = kAppendCapacity + kMaxSetFiles * 2 * 300 + 64;

// A file a set may save, and the temporary it is written under.
struct SetFile {
    const char* name = nullptr;
    const char* tempName = nullptr;
};

// The fixed names a door gives its set, all inside one folder: the lock file (never renamed),
// the journal, the journal's temporary, where a journal that fails its checks is set aside,
// and every file the set may save. `folder` is a DOS path, "" the current directory.
struct SaveNames {
    const char* lock = "";
    const char* journal = "";
    const char* journalTemp = "";
    const char* badJournal = "";
    SetFile files[kMaxSetFiles] = {};
    const char* folder = "";
};

// One step of a journal.
struct JournalEntry {
    bool appended = false;
    bool removed = false;  // deleted: only its name
    platform::Text name;
    platform::Text tempName;  // replaced: the temporary put in its place
    int32_t size = 0;         // replaced: the temporary's size and checksum
    uint32_t sum = 0;
    int32_t at = 0;  // appended: where the text goes, the file's size before, the text
    int32_t oldSize = 0;
    uint16_t textAt = 0;  // in the staged bytes while a save writes, in the journal once read
    uint16_t length = 0;
};

struct JournalPlan {
    int count = 0;
    JournalEntry entries[kMaxSetFiles];
};

struct Journal {
    uint16_t length = 0;
    uint8_t bytes[kJournalCapacity] = {};
};

uint32_t checksum(const uint8_t* bytes, int count, uint32_t from = 2166136261u);

// "NAME.Tmp" passed by as "NAME.T01" to "NAME.T09".
platform::Text bypassName(const platform::Text& tempName, int n);

// The journal of `plan`, the appended texts taken from `staged`.
void buildJournal(Journal& journal, const JournalPlan& plan, const uint8_t* staged);

// Reads a journal found on the disk into `plan`; nullptr when every check holds, else the
// reason it is not acted on.
const char* readJournal(const Journal& journal, const SaveNames& names, JournalPlan& plan);

}  // namespace door::store
