#include "door/store/file_set.h"

#include "door/store/node_lock.h"

namespace door::store {

using platform::FileHandle;
using platform::Text;
namespace dosError = platform::dosError;

SaveSet saveSet;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr int kTextTail = 128;  // a Ctrl-Z this near the end of a text file ends its text
constexpr int kBypassNames = 9;

// The journal, as it stands on the disk: CR LF lines a sysop can read, in the order the files
// are put in place.
//   TAVORIN JOURNAL 1
//   R                       a file replaced: its temporary, then its own name
//   TAVORIN.Tmp
//   TAVORIN.Dat
//   A 1234 1300 402         text appended: where it goes, the file's size before, its length;
//   TAVORIN.LOG             then the file's name, the text itself and CR LF
//   ...402 bytes...
//   E 8c1f02a7              the FNV-1a checksum of everything before the "E"
constexpr char kJournalTitle[] = "TAVORIN JOURNAL 1";
constexpr int kJournalCapacity = kAppendCapacity + kMaxSetFiles * 2 * 300 + 64;

struct Journal {
    uint16_t length = 0;
    uint8_t bytes[kJournalCapacity] = {};
};

Journal journal;  // the one being written, or the one found and rolled forward
uint8_t compareBuffer[kAppendCapacity];

uint32_t checksum(const uint8_t* bytes, int count) {
    uint32_t hash = 2166136261u;
    for (int i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// ---------------------------------------------------------------- writing the set's files

void flush(OutputFile& file) {
    if (file.used == 0) return;
    uint16_t written = 0;
    int error = platform::dosWrite(file.handle, file.buffer, file.used, written);
    if (error == 0 && written != file.used) error = dosError::kDiskFull;
    file.used = 0;
    if (error != 0) abandonSave(error);
}

void put(OutputFile& file, const uint8_t* bytes, int count) {
    if (file.appended) {
        if (saveSet.staged + count > kAppendCapacity) abandonSave(dosError::kNotEnoughMemory);
        for (int i = 0; i < count; ++i) saveSet.staging[saveSet.staged++] = bytes[i];
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (file.used == sizeof file.buffer) flush(file);
        file.buffer[file.used++] = bytes[i];
    }
}

OutputFile& newFile(const Text& name) {
    if (!saveSet.open || saveSet.fileCount == kMaxSetFiles) abandonSave(dosError::kTooManyOpenFiles);
    OutputFile& file = saveSet.files[saveSet.fileCount++];
    file = OutputFile{};
    file.name = name;
    return file;
}

// "NAME.Tmp" passed by as "NAME.T01" to "NAME.T09".
Text bypassName(const Text& tempName, int n) {
    int dot = tempName.length();
    for (int i = tempName.length() - 1; i >= 0 && tempName[i] != '\\' && tempName[i] != '/'; --i) {
        if (tempName[i] == '.') {
            dot = i;
            break;
        }
    }
    return tempName.sub(0, dot) + ".T" + Text::of(static_cast<uint8_t>('0' + n / 10)) +
           Text::of(static_cast<uint8_t>('0' + n % 10));
}

// Creates a temporary for writing, truncating one left behind; one that cannot be reused or
// deleted is passed by. Gives the error of the first name when every name is refused.
int createTemporary(const Text& tempName, Text& used, FileHandle& handle) {
    int firstError = 0;
    for (int n = 0; n <= kBypassNames; ++n) {
        const Text name = n == 0 ? tempName : bypassName(tempName, n);
        int error = platform::dosCreate(name, handle);
        if (error == dosError::kAccessDenied && platform::dosDelete(name) == 0)
            error = platform::dosCreate(name, handle);
        if (error == 0) {
            used = name;
            return 0;
        }
        handle = platform::kNoFile;
        if (firstError == 0) firstError = error;
        // Only a name in the way is worth passing by; a full disk or a missing directory is not.
        if (error != dosError::kAccessDenied) break;
    }
    return firstError;
}

// ---------------------------------------------------------------- the journal

void add(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) journal.bytes[journal.length++] = static_cast<uint8_t>(*p);
}
void add(const Text& text) {
    for (int i = 0; i < text.length(); ++i) journal.bytes[journal.length++] = text[i];
}
void addLine(const Text& text) {
    add(text);
    add("\r\n");
}

void buildJournal() {
    journal.length = 0;
    addLine(kJournalTitle);
    for (int i = 0; i < saveSet.fileCount; ++i) {
        const OutputFile& file = saveSet.files[i];
        if (file.appended && file.tempName.empty()) {
            addLine("A " + Text::number(file.appendAt) + " " + Text::number(file.oldSize) + " " +
                    Text::number(file.appendLength));
            addLine(file.name);
            for (int b = 0; b < file.appendLength; ++b) journal.bytes[journal.length++] = saveSet.staging[file.appendStart + b];
            add("\r\n");
        } else {
            addLine("R");
            addLine(file.tempName);
            addLine(file.name);
        }
    }
    const uint32_t sum = checksum(journal.bytes, journal.length);
    char hex[9];
    for (int i = 0; i < 8; ++i) hex[i] = "0123456789abcdef"[(sum >> (28 - 4 * i)) & 0xF];
    hex[8] = '\0';
    add("E ");
    add(hex);
    add("\r\n");
}

// Reads the journal as it was written; every function fails on anything else.
struct JournalReader {
    int at = 0;
    bool ok = true;

    bool line(Text& text) {
        text.clear();
        int end = at;
        while (end + 1 < journal.length && !(journal.bytes[end] == kCr && journal.bytes[end + 1] == kLf)) ++end;
        if (end + 1 >= journal.length || end - at > 255) return ok = false;
        for (int i = at; i < end; ++i) text += journal.bytes[i];
        at = end + 2;
        return true;
    }
    // A decimal number, then a blank or the end of the line.
    static bool number(const Text& text, int& from, int32_t& value) {
        value = 0;
        int digits = 0;
        while (from < text.length() && text[from] >= '0' && text[from] <= '9' && digits < 10) {
            value = value * 10 + (text[from++] - '0');
            ++digits;
        }
        if (from < text.length() && text[from] == ' ') ++from;
        return digits > 0 && value >= 0;
    }
};

// True when the journal's last line is its checksum and matches everything before it.
bool journalIntact() {
    constexpr int kSumLine = 12;  // "E ", 8 digits, CR LF
    if (journal.length < kSumLine) return false;
    const int end = journal.length - kSumLine;
    if (journal.bytes[end] != 'E' || journal.bytes[end + 1] != ' ') return false;
    uint32_t written = 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t c = journal.bytes[end + 2 + i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        written = written << 4 | static_cast<uint32_t>(digit);
    }
    return written == checksum(journal.bytes, end);
}

int deleteJournal() {
    const int error = platform::dosDelete(saveSet.names.journal);
    return error == dosError::kFileNotFound ? 0 : error;
}

// Puts appended text in place, once: text already at its place is left alone, and so is a file
// that has grown past it (a later save's text stands there).
int applyAppend(const Text& name, int32_t at, int32_t oldSize, const uint8_t* text, uint16_t length) {
    FileHandle handle = platform::kNoFile;
    int error = platform::dosOpen(name, platform::OpenMode::ReadWrite, handle);
    // Deleted since the commit: the text goes into a new file.
    if (error == dosError::kFileNotFound) error = platform::dosCreate(name, handle);
    if (error != 0) return error;
    int32_t size = 0;
    int32_t position = 0;
    uint16_t done = 0;
    error = platform::dosSeek(handle, 0, platform::SeekFrom::End, size);
    bool inPlace = false;
    if (error == 0 && size >= at + length) {
        error = platform::dosSeek(handle, at, platform::SeekFrom::Start, position);
        if (error == 0) error = platform::dosRead(handle, compareBuffer, length, done);
        inPlace = error == 0 && done == length;
        for (uint16_t i = 0; inPlace && i < length; ++i) inPlace = compareBuffer[i] == text[i];
    }
    const int32_t end = at + length > oldSize ? at + length : oldSize;
    if (error == 0 && !inPlace && size <= end) {
        // A file cut shorter since gets the text at its end rather than after a gap.
        if (at > size) at = size;
        error = platform::dosSeek(handle, at, platform::SeekFrom::Start, position);
        if (error == 0) error = platform::dosWrite(handle, text, length, done);
        if (error == 0 && done != length) error = dosError::kDiskFull;
        if (error == 0) error = platform::dosWrite(handle, nullptr, 0, done);  // cut after it
        if (error == 0) error = platform::dosCommit(handle);
    }
    const int closed = platform::dosClose(handle);
    return error != 0 ? error : closed;
}

// Does what the journal says, every step again if need be, and deletes it. Returns 0 or the
// DOS error that stopped it; the journal then stays for the next run.
int rollForward() {
    JournalReader reader;
    Text line;
    Text temp;
    Text name;
    if (!reader.line(line) || line != kJournalTitle) return deleteJournal();
    while (reader.line(line) && !(line.length() > 2 && line[0] == 'E' && line[1] == ' ')) {
        if (line == "R") {
            if (!reader.line(temp) || !reader.line(name)) break;
            const int error = platform::dosRenameOver(temp, name);
            // A temporary that is gone was put in place before.
            if (error != 0 && error != dosError::kFileNotFound) return error;
        } else if (line.length() > 2 && line[0] == 'A' && line[1] == ' ') {
            int from = 2;
            int32_t at = 0;
            int32_t oldSize = 0;
            int32_t length = 0;
            if (!JournalReader::number(line, from, at) || !JournalReader::number(line, from, oldSize) ||
                !JournalReader::number(line, from, length) || !reader.line(name) ||
                reader.at + length + 2 > journal.length) {
                break;
            }
            const int error =
                applyAppend(name, at, oldSize, journal.bytes + reader.at, static_cast<uint16_t>(length));
            if (error != 0) return error;
            reader.at += length + 2;
        } else {
            break;
        }
    }
    // The renames are on the disk before the journal that would redo them is gone.
    const int error = platform::dosCommitDirectory(saveSet.names.journal);
    if (error != 0) return error;
    return deleteJournal();
}

// Loads the journal an earlier run left and rolls it forward; one that is not intact was never
// committed (it cannot be, since only a complete one is renamed to the journal's name) and is
// deleted. Returns 0 or the DOS error that stopped it.
int settle() {
    FileHandle handle = platform::kNoFile;
    int error = platform::dosOpen(saveSet.names.journal, platform::OpenMode::ReadOnly, handle);
    if (error == dosError::kFileNotFound || error == dosError::kPathNotFound) return 0;
    if (error != 0) return error;
    uint16_t got = 0;
    error = platform::dosRead(handle, journal.bytes, sizeof journal.bytes, got);
    const int closed = platform::dosClose(handle);
    if (error == 0) error = closed;
    if (error != 0) return error;
    journal.length = got;
    if (got == sizeof journal.bytes || !journalIntact()) return deleteJournal();
    return rollForward();
}

void releaseSet() {
    unlockNode(saveSet.lock);
    saveSet.open = false;
    saveSet.fileCount = 0;
    saveSet.staged = 0;
}

}  // namespace

// ---------------------------------------------------------------- the save

void beginSave(const SaveNames& names, const Text& busyMessage) {
    saveSet.names = names;
    saveSet.fileCount = 0;
    saveSet.staged = 0;
    saveSet.lock = lockNode(names.lock, busyMessage);
    saveSet.open = true;
    const int error = settle();
    if (error != 0) abandonSave(error);
}

OutputFile& replaceFile(const Text& name, const Text& tempName) {
    OutputFile& file = newFile(name);
    const int error = createTemporary(tempName, file.tempName, file.handle);
    if (error != 0) abandonSave(error);
    return file;
}

OutputFile& appendFile(const Text& name, const Text& tempName) {
    OutputFile& file = newFile(name);
    file.appended = true;
    file.appendStart = saveSet.staged;
    FileHandle handle = platform::kNoFile;
    int error = platform::dosOpen(name, platform::OpenMode::ReadWrite, handle);
    if (error != 0) {
        // Only a file that cannot be opened for reading counts as missing.
        FileHandle probe = platform::kNoFile;
        if (platform::dosOpen(name, platform::OpenMode::ReadOnly, probe) == 0) {
            platform::dosClose(probe);
            abandonSave(error);
        }
        error = createTemporary(tempName, file.tempName, file.handle);
        if (error != 0) abandonSave(error);
        return file;
    }
    file.handle = handle;  // kept open to set room aside once the text is known
    int32_t size = 0;
    int32_t position = 0;
    uint8_t tail[kTextTail] = {};
    uint16_t got = 0;
    error = platform::dosSeek(handle, 0, platform::SeekFrom::End, size);
    const int32_t tailStart = size > kTextTail ? size - kTextTail : 0;
    if (error == 0) error = platform::dosSeek(handle, tailStart, platform::SeekFrom::Start, position);
    if (error == 0) error = platform::dosRead(handle, tail, static_cast<uint16_t>(size - tailStart), got);
    if (error != 0) abandonSave(error);
    file.oldSize = size;
    file.appendAt = size;
    for (uint16_t i = 0; i < got; ++i) {
        if (tail[i] == kCtrlZ) {
            file.appendAt = tailStart + i;
            break;
        }
    }
    return file;
}

void writeText(OutputFile& file, const Text& text) { put(file, text.bytes(), text.length()); }

void writeLine(OutputFile& file, const Text& text) {
    static constexpr uint8_t kLineEnd[2] = {kCr, kLf};
    writeText(file, text);
    put(file, kLineEnd, 2);
}

void closeFile(OutputFile& file) {
    if (file.closed) return;
    file.closed = true;
    if (file.appended) {
        file.appendLength = static_cast<uint16_t>(saveSet.staged - file.appendStart);
        if (file.tempName.empty()) {
            const int error = platform::dosReserve(file.handle, file.appendAt, file.appendLength);
            if (error != 0) abandonSave(error);
            const FileHandle handle = file.handle;
            file.handle = platform::kNoFile;
            platform::dosClose(handle);  // only read from: nothing to lose
            return;
        }
        file.appended = false;  // a new file: its text goes to the temporary like any other
        put(file, saveSet.staging + file.appendStart, file.appendLength);
        saveSet.staged = file.appendStart;
    }
    flush(file);
    int error = platform::dosCommit(file.handle);
    if (error != 0) abandonSave(error);
    const FileHandle handle = file.handle;
    file.handle = platform::kNoFile;
    error = platform::dosClose(handle);
    if (error != 0) abandonSave(error);
}

int openPending(InputFile& input, const Text& name) {
    for (int i = 0; saveSet.open && i < saveSet.fileCount; ++i) {
        const OutputFile& file = saveSet.files[i];
        if (!file.appended && file.name == name) return openInput(input, file.tempName);
    }
    return openInput(input, name);
}

void commitSave() {
    for (int i = 0; i < saveSet.fileCount; ++i) closeFile(saveSet.files[i]);
    buildJournal();

    Text journalTemp;
    FileHandle handle = platform::kNoFile;
    int error = createTemporary(saveSet.names.journalTemp, journalTemp, handle);
    if (error != 0) abandonSave(error);
    uint16_t written = 0;
    error = platform::dosWrite(handle, journal.bytes, journal.length, written);
    if (error == 0 && written != journal.length) error = dosError::kDiskFull;
    if (error == 0) error = platform::dosCommit(handle);
    const int closed = platform::dosClose(handle);
    if (error == 0) error = closed;
    if (error != 0) {
        platform::dosDelete(journalTemp);
        abandonSave(error);
    }

    // The commit point.
    error = platform::dosReplace(journalTemp, saveSet.names.journal);
    if (error != 0) {
        // The rename may have been made and only the directory's flush failed: a journal that
        // stays would put this failed save in place at the next run.
        platform::dosDelete(journalTemp);
        const int undone = platform::dosDelete(saveSet.names.journal);
        if (undone == 0 || undone == dosError::kFileNotFound) abandonSave(error);
    }

    // Committed: what fails from here on is finished by the next run.
    rollForward();
    releaseSet();
}

void abandonSave(int error) {
    // Best effort only: the error that ends the program is the one that stopped the save.
    for (int i = 0; i < saveSet.fileCount; ++i) {
        OutputFile& file = saveSet.files[i];
        if (file.handle != platform::kNoFile) platform::dosClose(file.handle);
        file.handle = platform::kNoFile;
        if (!file.tempName.empty()) platform::dosDelete(file.tempName);
    }
    releaseSet();
    platform::endProgram(error);
}

void settleEarlierSave(const SaveNames& names) {
    FileHandle probe = platform::kNoFile;
    if (platform::dosOpen(names.journal, platform::OpenMode::ReadOnly, probe) != 0) return;
    platform::dosClose(probe);
    saveSet.names = names;
    saveSet.lock = tryLockNode(names.lock);
    if (saveSet.lock == platform::kNoFile) return;  // its holder finishes the journal itself
    settle();
    unlockNode(saveSet.lock);
}

void resetStore() {
    saveSet.names = SaveNames{};
    saveSet.lock = platform::kNoFile;
    saveSet.open = false;
    saveSet.fileCount = 0;
    saveSet.staged = 0;
    journal.length = 0;
}

}  // namespace door::store
