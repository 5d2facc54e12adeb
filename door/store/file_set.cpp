#include "door/store/file_set.h"

#include "door/program/diagnostics.h"
#include "door/store/node_lock.h"

namespace door::store {

using platform::FileHandle;
using platform::Text;
namespace dosError = platform::dosError;

SaveSet saveSet;

namespace {

constexpr uint8_t kCtrlZ = 26;
constexpr int kTextTail = 128;  // a Ctrl-Z this near the end of a text file ends its text

Journal journal;  // the one being written, or the one found and rolled forward
JournalPlan plan;  // what it says
// A temporary's bytes read for their checksum, an appended text's for comparing.
uint8_t fileBuffer[kAppendCapacity];
SaveFailedHook saveFailedHook = nullptr;

// ---------------------------------------------------------------- writing the set's files

void flush(OutputFile& file) {
    if (file.used == 0) return;
    file.sum = checksum(file.buffer, file.used, file.sum);
    file.written += file.used;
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

// A file of the set under its own temporary; any other is refused, as the journal would refuse
// it at the next run.
OutputFile& newFile(const Text& name, const Text& tempName) {
    if (!saveSet.open || saveSet.fileCount == kMaxSetFiles) abandonSave(dosError::kTooManyOpenFiles);
    bool own = false;
    for (const SetFile& file : saveSet.names.files) own = own || (file.name != nullptr && name == file.name && tempName == file.tempName);
    if (!own) {
        tellSysop({"a save names a file that is not one of its set: ", name.view()});
        abandonSave(dosError::kAccessDenied);
    }
    OutputFile& file = saveSet.files[saveSet.fileCount++];
    file = OutputFile{};
    file.name = name;
    return file;
}

// Creates a temporary for writing; whatever a name holds is deleted first, and a name that
// cannot be freed is passed by. Gives the error of the first name when every name is refused.
int createTemporary(const Text& tempName, Text& used, FileHandle& handle) {
    int firstError = 0;
    for (int n = 0; n <= kBypassNames; ++n) {
        const Text name = n == 0 ? tempName : bypassName(tempName, n);
        const int error = platform::folderCreate(saveSet.folder, name, handle);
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

// What the save's journal says, the appended texts as they stand in the staged bytes.
void planSave() {
    plan.count = saveSet.fileCount;
    for (int i = 0; i < saveSet.fileCount; ++i) {
        const OutputFile& file = saveSet.files[i];
        JournalEntry& entry = plan.entries[i];
        entry = JournalEntry{};
        entry.name = file.name;
        if (file.removed) {
            entry.removed = true;
        } else if (file.appended && file.tempName.empty()) {
            entry.appended = true;
            entry.at = file.appendAt;
            entry.oldSize = file.oldSize;
            entry.textAt = file.appendStart;
            entry.length = file.appendLength;
        } else {
            entry.tempName = file.tempName;
            entry.size = file.written;
            entry.sum = file.sum;
        }
    }
}

int deleteJournal() {
    const int error = platform::folderDelete(saveSet.folder, saveSet.names.journal);
    return error == dosError::kFileNotFound ? 0 : error;
}

// A journal that is not acted on: moved aside (over an older one), the sysop told why; the
// files stay as they are. Returns 0 or the DOS error of the move.
int setAside(std::string_view reason) {
    const SaveNames& names = saveSet.names;
    char path[4096];
    const Text journalPath = platform::folderPath(saveSet.folder, names.journal);
    if (!platform::hostPathOf(journalPath, path, sizeof path)) path[0] = '\0';
    int error = names.badJournal[0] != '\0' ? platform::folderRenameOver(saveSet.folder, names.journal, names.badJournal)
                                             : deleteJournal();
    if (error == 0) error = platform::folderCommit(saveSet.folder);
    tellSysop({"the journal ", path, " is not acted on (", reason, "): ",
               error != 0 ? "it could not be set aside" : "set aside as ", error != 0 ? "" : names.badJournal,
               ", the files stay as they were"});
    return error;
}

// Whether `name` holds `size` bytes with checksum `sum`; a file that is not there or is not a
// regular file holds none. Returns 0 or the DOS error of a failed open or read.
int holds(const Text& name, int32_t size, uint32_t sum, bool& same) {
    same = false;
    bool exists = false;
    if (platform::folderCheck(saveSet.folder, name, exists) != 0 || !exists) return 0;
    FileHandle handle = platform::kNoFile;
    int error = platform::folderOpen(saveSet.folder, name, platform::OpenMode::ReadOnly, handle);
    if (error != 0) return error;
    uint32_t hash = checksum(nullptr, 0);
    int64_t total = 0;
    uint16_t got = 0;
    do {
        error = platform::dosRead(handle, fileBuffer, sizeof fileBuffer, got);
        hash = checksum(fileBuffer, got, hash);
        total += got;
    } while (error == 0 && got == sizeof fileBuffer && total <= size);
    const int closed = platform::dosClose(handle);
    if (error == 0) error = closed;
    same = error == 0 && total == size && hash == sum;
    return error;
}

// Checks the files a journal names before anything is done: each temporary is the journal's
// own (`pending`) or was put in place before (its file holds its bytes); a file of the set that
// is a link or not a regular file stops the save. Returns 0, the DOS error that stops it, or -1
// when the journal is to be set aside, with `why`.
int checkFiles(bool (&pending)[kMaxSetFiles], Text& why) {
    for (int i = 0; i < plan.count; ++i) {
        const JournalEntry& entry = plan.entries[i];
        bool exists = false;
        int error = platform::folderCheck(saveSet.folder, entry.name, exists);
        if (error != 0 || entry.appended || entry.removed) {
            if (error != 0) return error;
            continue;
        }
        error = holds(entry.tempName, entry.size, entry.sum, pending[i]);
        bool done = false;
        if (error == 0 && !pending[i]) error = holds(entry.name, entry.size, entry.sum, done);
        if (error != 0) return error;
        if (!pending[i] && !done) {
            why = "the temporary " + entry.tempName + " is missing or not its own";
            return -1;
        }
    }
    return 0;
}

// Puts appended text in place, once: text already at its place is left alone, and so is a file
// that has grown past it (a later save's text stands there).
int applyAppend(const JournalEntry& entry, const uint8_t* text) {
    FileHandle handle = platform::kNoFile;
    int error = platform::folderOpen(saveSet.folder, entry.name, platform::OpenMode::ReadWrite, handle);
    // Deleted since the commit: the text goes into a new file.
    if (error == dosError::kFileNotFound) error = platform::folderCreate(saveSet.folder, entry.name, handle);
    if (error != 0) return error;
    const uint16_t length = entry.length;
    int32_t at = entry.at;
    int32_t size = 0;
    int32_t position = 0;
    uint16_t done = 0;
    error = platform::dosSeek(handle, 0, platform::SeekFrom::End, size);
    bool inPlace = false;
    if (error == 0 && size >= at && size - at >= length) {
        error = platform::dosSeek(handle, at, platform::SeekFrom::Start, position);
        if (error == 0) error = platform::dosRead(handle, fileBuffer, length, done);
        inPlace = error == 0 && done == length;
        for (uint16_t i = 0; inPlace && i < length; ++i) inPlace = fileBuffer[i] == text[i];
    }
    const int32_t end = at + length > entry.oldSize ? at + length : entry.oldSize;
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

// Does what the journal's plan says, every step again if need be, and deletes it. Returns 0 or
// the DOS error that stopped it; the journal then stays for the next run.
int rollForward() {
    bool pending[kMaxSetFiles] = {};
    Text why;
    int error = checkFiles(pending, why);
    if (error < 0) return setAside(why.view());
    if (error != 0) return error;
    for (int i = 0; i < plan.count; ++i) {
        const JournalEntry& entry = plan.entries[i];
        if (entry.appended) {
            error = applyAppend(entry, journal.bytes + entry.textAt);
        } else if (entry.removed) {
            // Gone already: deleted before.
            error = platform::folderDelete(saveSet.folder, entry.name);
            if (error == dosError::kFileNotFound) error = 0;
        } else if (pending[i]) {
            error = platform::folderRenameOver(saveSet.folder, entry.tempName, entry.name);
        }
        if (error != 0) return error;
    }
    // The renames are on the disk before the journal that would redo them is gone.
    error = platform::folderCommit(saveSet.folder);
    if (error != 0) return error;
    return deleteJournal();
}

// Reads the journal found in the folder, checks it and rolls it forward; one that fails a check
// is set aside. Returns 0 or the DOS error that stopped it.
int settle() {
    FileHandle handle = platform::kNoFile;
    int error = platform::folderOpen(saveSet.folder, saveSet.names.journal, platform::OpenMode::ReadOnly, handle);
    if (error == dosError::kFileNotFound || error == dosError::kPathNotFound) return 0;
    // A link, a pipe, another user's unreadable file: nothing to read, and not to be left there.
    if (error == dosError::kAccessDenied) return setAside(platform::fileFailure(error).reason);
    if (error != 0) return error;
    uint16_t got = 0;
    error = platform::dosRead(handle, journal.bytes, sizeof journal.bytes, got);
    const int closed = platform::dosClose(handle);
    if (error == 0) error = closed;
    if (error != 0) return error;
    journal.length = got;
    const char* wrong = readJournal(journal, saveSet.names, plan);
    if (wrong != nullptr) return setAside(wrong);
    return rollForward();
}

void releaseSet() {
    unlockNode(saveSet.lock);
    platform::dosCloseFolder(saveSet.folder);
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
    int error = platform::dosOpenFolder(names.folder, saveSet.folder);
    if (error != 0) endFailedSave(error);
    saveSet.lock = lockNode(saveSet.folder, names.lock, busyMessage);
    saveSet.open = true;
    error = settle();
    if (error != 0) abandonSave(error);
}

OutputFile& replaceFile(const Text& name, const Text& tempName) {
    OutputFile& file = newFile(name, tempName);
    // A link or anything but a file where the file stands is never replaced: the sysop is told.
    bool exists = false;
    int error = platform::folderCheck(saveSet.folder, name, exists);
    if (error == 0) error = createTemporary(tempName, file.tempName, file.handle);
    if (error != 0) abandonSave(error);
    return file;
}

OutputFile& appendFile(const Text& name, const Text& tempName) {
    OutputFile& file = newFile(name, tempName);
    file.appended = true;
    file.appendStart = saveSet.staged;
    bool exists = false;
    int error = platform::folderCheck(saveSet.folder, name, exists);
    if (error != 0) abandonSave(error);
    if (!exists) {
        error = createTemporary(tempName, file.tempName, file.handle);
        if (error != 0) abandonSave(error);
        return file;
    }
    FileHandle handle = platform::kNoFile;
    error = platform::folderOpen(saveSet.folder, name, platform::OpenMode::ReadWrite, handle);
    if (error != 0) abandonSave(error);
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

void removeFile(const Text& name) {
    const char* tempName = "";
    for (const SetFile& file : saveSet.names.files)
        if (file.name != nullptr && name == file.name) tempName = file.tempName;
    OutputFile& file = newFile(name, tempName);
    // As with a file replaced: a link or anything but a file where it stands stops the save
    // before its journal is written, and the sysop is told.
    bool exists = false;
    const int error = platform::folderCheck(saveSet.folder, name, exists);
    if (error != 0) abandonSave(error);
    file.tempName.clear();
    file.removed = true;
    file.closed = true;
}

void writeText(OutputFile& file, const Text& text) { put(file, text.bytes(), text.length()); }

void writeLine(OutputFile& file, const Text& text) {
    static constexpr uint8_t kLineEnd[2] = {13, 10};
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
    if (!saveSet.open) return openInput(input, name);
    for (int i = 0; i < saveSet.fileCount; ++i) {
        const OutputFile& file = saveSet.files[i];
        if (file.removed && file.name == name) return dosError::kFileNotFound;
        if (!file.appended && file.name == name) return openInputIn(input, saveSet.folder, file.tempName);
    }
    return openInputIn(input, saveSet.folder, name);
}

int openSaved(InputFile& input, const Text& name) {
    if (saveSet.open) return openInputIn(input, saveSet.folder, name);
    platform::FolderHandle here = platform::kNoFolder;
    int error = platform::dosOpenFolder(Text(), here);
    if (error == 0) error = openInputIn(input, here, name);
    platform::dosCloseFolder(here);
    return error;
}

void commitSave() {
    for (int i = 0; i < saveSet.fileCount; ++i) closeFile(saveSet.files[i]);
    planSave();
    buildJournal(journal, plan, saveSet.staging);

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
        platform::folderDelete(saveSet.folder, journalTemp);
        abandonSave(error);
    }

    // The commit point. A rename that failed put no journal in place.
    error = platform::folderRenameOver(saveSet.folder, journalTemp, saveSet.names.journal);
    if (error != 0) {
        platform::folderDelete(saveSet.folder, journalTemp);
        abandonSave(error);
    }
    error = platform::folderCommit(saveSet.folder);
    if (error != 0) {
        // Only the directory's flush failed: a journal that stays would put this failed save
        // in place at the next run, so it goes; one that cannot go stands as the commit.
        const int undone = deleteJournal();
        if (undone == 0) abandonSave(error);
    }

    // Committed: what fails from here on is finished by the next run. The journal is rolled
    // forward as the next run would read it.
    if (readJournal(journal, saveSet.names, plan) == nullptr) rollForward();
    releaseSet();
}

void abandonSave(int error) {
    // Best effort only: the error that ends the program is the one that stopped the save.
    for (int i = 0; i < saveSet.fileCount; ++i) {
        OutputFile& file = saveSet.files[i];
        if (file.handle != platform::kNoFile) platform::dosClose(file.handle);
        file.handle = platform::kNoFile;
        if (!file.tempName.empty()) platform::folderDelete(saveSet.folder, file.tempName);
    }
    releaseSet();
    endFailedSave(error);
}

void onSaveFailed(SaveFailedHook hook) { saveFailedHook = hook; }

void endFailedSave(int error) {
    if (saveFailedHook != nullptr) {
        platform::keepEndingCode(error);
        saveFailedHook(error);
    }
    platform::endProgram(error);
}

void settleEarlierSave(const SaveNames& names) {
    saveSet.names = names;
    if (platform::dosOpenFolder(names.folder, saveSet.folder) != 0) return;
    bool exists = false;
    // A journal, or a link or anything else under its name, is settled when the lock is free.
    if (platform::folderCheck(saveSet.folder, names.journal, exists) != 0 || exists) {
        saveSet.lock = tryLockNode(saveSet.folder, names.lock);
        // Without the lock: its holder finishes the journal itself.
        if (saveSet.lock != platform::kNoFile) settle();
        unlockNode(saveSet.lock);
    }
    platform::dosCloseFolder(saveSet.folder);
}

void resetStore() {
    saveSet.names = SaveNames{};
    saveSet.folder = platform::kNoFolder;
    saveSet.lock = platform::kNoFile;
    saveSet.open = false;
    saveSet.fileCount = 0;
    saveSet.staged = 0;
    journal.length = 0;
    saveFailedHook = nullptr;
}

}  // namespace door::store
