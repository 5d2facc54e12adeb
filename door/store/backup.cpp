#include "door/store/file_set.h"

namespace door::store {

using platform::FileHandle;
using platform::FolderHandle;
using platform::Text;
namespace dosError = platform::dosError;

namespace {

constexpr char kManifestTitle[] = "TAVORIN BACKUP 1";
constexpr char kManifestName[] = "BACKUP.TXT";
constexpr char kManifestTemp[] = "BACKUP.Tmp";
constexpr int kCopyBytes = 4096;

uint8_t copyBuffer[kCopyBytes];

Text slotName(int slot, const char* name) { return Text::number(slot) + "-" + name; }

// The backup folder, beside the save's files (or in the current directory outside a save),
// never reached through a link.
int openBackups(const BackupPlan& plan, FolderHandle& folder, bool make) {
    if (saveSet.open) return platform::folderOpenFolder(saveSet.folder, plan.folder, make, folder);
    FolderHandle here = platform::kNoFolder;
    int error = platform::dosOpenFolder(Text(), here);
    if (error == 0) error = platform::folderOpenFolder(here, plan.folder, make, folder);
    platform::dosCloseFolder(here);
    return error;
}

int closeKeeping(FileHandle handle, int error) {
    const int closed = platform::dosClose(handle);
    return error != 0 ? error : closed;
}

// A whole copy of the set's `name` under `copy` in the backup folder, flushed to the disk; 2
// when the set has no such file.
int copyFile(FolderHandle backups, const Text& name, const Text& copy) {
    bool exists = false;
    int error = platform::folderCheck(saveSet.folder, name, exists);
    if (error != 0) return error;
    if (!exists) return dosError::kFileNotFound;
    FileHandle source = platform::kNoFile;
    error = platform::folderOpen(saveSet.folder, name, platform::OpenMode::ReadOnly, source);
    if (error != 0) return error;
    FileHandle target = platform::kNoFile;
    error = platform::folderCreate(backups, copy, target);
    if (error != 0) return closeKeeping(source, error);
    for (;;) {
        uint16_t got = 0;
        uint16_t written = 0;
        error = platform::dosRead(source, copyBuffer, kCopyBytes, got);
        if (error != 0 || got == 0) break;
        error = platform::dosWrite(target, copyBuffer, got, written);
        if (error == 0 && written != got) error = dosError::kDiskFull;
        if (error != 0) break;
    }
    if (error == 0) error = platform::dosCommit(target);
    error = closeKeeping(target, error);
    return closeKeeping(source, error);
}

Text twoDigits(int value) { return Text::of(uint8_t('0' + value / 10 % 10)) + Text::of(uint8_t('0' + value % 10)); }

Text timeStamp() {
    platform::DosDate date;
    platform::DosTime time;
    platform::getDateAndTime(date, time);
    return Text::number(date.year) + "-" + twoDigits(date.month) + "-" + twoDigits(date.day) + " " +
           twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

int writeAll(FileHandle handle, const Text& text) {
    uint16_t written = 0;
    const int error = platform::dosWrite(handle, text.bytes(), static_cast<uint16_t>(text.length()), written);
    return error == 0 && written != text.length() ? dosError::kDiskFull : error;
}

int writeManifest(const BackupPlan& plan, FolderHandle backups, const Backup& backup) {
    Text present;
    for (int i = 0; i < plan.fileCount; ++i) present += backup.present[i] ? '1' : '0';
    const Text temp = slotName(backup.slot, kManifestTemp);
    FileHandle handle = platform::kNoFile;
    int error = platform::folderCreate(backups, temp, handle);
    if (error != 0) return error;
    for (const Text& line : {Text(kManifestTitle), Text::number(backup.number), backup.taken, backup.what, present}) {
        if (error == 0) error = writeAll(handle, line + "\r\n");
    }
    if (error == 0) error = platform::dosCommit(handle);
    error = closeKeeping(handle, error);
    if (error == 0) error = platform::folderRenameOver(backups, temp, slotName(backup.slot, kManifestName));
    if (error == 0) error = platform::folderCommit(backups);
    if (error != 0) platform::folderDelete(backups, temp);
    return error;
}

// The manifest of `slot`, when it is intact and belongs to this plan.
bool readManifest(const BackupPlan& plan, FolderHandle backups, int slot, Backup& backup) {
    InputFile input;
    if (openInputIn(input, backups, slotName(slot, kManifestName)) != 0) return false;
    Text lines[5];
    bool ok = true;
    for (Text& line : lines) ok = ok && readLine(input, line) == 0;
    closeInput(input);
    if (!ok || lines[0] != kManifestTitle || lines[4].length() != plan.fileCount) return false;
    int32_t number = 0;
    if (lines[1].empty() || lines[1].length() > 9) return false;
    for (int i = 0; i < lines[1].length(); ++i) {
        if (lines[1][i] < '0' || lines[1][i] > '9') return false;
        number = number * 10 + (lines[1][i] - '0');
    }
    if (number % plan.keep != slot) return false;
    backup = Backup{};
    backup.number = number;
    backup.slot = slot;
    backup.taken = lines[2].sub(0, 19);
    backup.what = lines[3].sub(0, 80);
    for (int i = 0; i < plan.fileCount; ++i) {
        if (lines[4][i] != '0' && lines[4][i] != '1') return false;
        backup.present[i] = lines[4][i] == '1';
    }
    return true;
}

int listIn(const BackupPlan& plan, FolderHandle backups, Backup (&found)[kMaxBackups]) {
    int count = 0;
    for (int slot = 0; slot < plan.keep && slot < kMaxBackups; ++slot) {
        Backup one;
        if (!readManifest(plan, backups, slot, one)) continue;
        int at = count++;
        for (; at > 0 && found[at - 1].number < one.number; --at) found[at] = found[at - 1];
        found[at] = one;
    }
    return count;
}

// A backup cut short takes no room: its copies go (best effort). Only copies that are there are
// deleted, so the failure that stopped the backup stays among the kept ones for the sysop's
// line. Gives `error`.
int dropCopies(const BackupPlan& plan, FolderHandle& backups, int slot, int error) {
    for (int i = 0; i < plan.fileCount; ++i) {
        const Text copy = slotName(slot, plan.files[i].name);
        bool there = false;
        if (platform::folderCheck(backups, copy, there) == 0 && there) platform::folderDelete(backups, copy);
    }
    platform::dosCloseFolder(backups);
    return error;
}

}  // namespace

int keepBackup(const BackupPlan& plan, const Text& what) {
    FolderHandle backups = platform::kNoFolder;
    int error = openBackups(plan, backups, true);
    if (error != 0) return error;
    Backup found[kMaxBackups];
    const int count = listIn(plan, backups, found);
    Backup backup;
    backup.number = count > 0 && found[0].number < 999999999 ? found[0].number + 1 : 1;
    backup.slot = backup.number % plan.keep;
    backup.taken = timeStamp();
    backup.what = what.sub(0, 80);
    // The slot's old manifest goes first: copies half overwritten are never taken for it.
    error = platform::folderDelete(backups, slotName(backup.slot, kManifestName));
    if (error != 0 && error != dosError::kFileNotFound) return dropCopies(plan, backups, backup.slot, error);
    for (int i = 0; i < plan.fileCount; ++i) {
        const Text copy = slotName(backup.slot, plan.files[i].name);
        error = copyFile(backups, plan.files[i].name, copy);
        backup.present[i] = error == 0;
        if (error == dosError::kFileNotFound) {
            error = platform::folderDelete(backups, copy);
            if (error == dosError::kFileNotFound) error = 0;
        }
        if (error != 0) return dropCopies(plan, backups, backup.slot, error);
    }
    error = writeManifest(plan, backups, backup);
    if (error != 0) return dropCopies(plan, backups, backup.slot, error);
    platform::dosCloseFolder(backups);
    return 0;
}

int listBackups(const BackupPlan& plan, Backup (&backups)[kMaxBackups]) {
    FolderHandle folder = platform::kNoFolder;
    if (openBackups(plan, folder, false) != 0) return 0;
    const int count = listIn(plan, folder, backups);
    platform::dosCloseFolder(folder);
    return count;
}

void restoreBackup(const BackupPlan& plan, const Backup& backup) {
    FolderHandle backups = platform::kNoFolder;
    int error = openBackups(plan, backups, false);
    if (error != 0) abandonSave(error);
    for (int i = 0; i < plan.fileCount; ++i) {
        const SetFile& file = plan.files[i];
        if (!backup.present[i]) {
            removeFile(file.name);
            continue;
        }
        FileHandle source = platform::kNoFile;
        error = platform::folderOpen(backups, slotName(backup.slot, file.name), platform::OpenMode::ReadOnly, source);
        if (error != 0) {
            platform::dosCloseFolder(backups);
            abandonSave(error);
        }
        OutputFile& output = replaceFile(file.name, file.tempName);
        for (;;) {
            uint16_t got = 0;
            error = platform::dosRead(source, copyBuffer, Text::kCapacity, got);
            if (error != 0 || got == 0) break;
            writeText(output, Text(std::string_view(reinterpret_cast<const char*>(copyBuffer), got)));
        }
        error = closeKeeping(source, error);
        if (error != 0) {
            platform::dosCloseFolder(backups);
            abandonSave(error);
        }
        closeFile(output);
    }
    platform::dosCloseFolder(backups);
}

void dropBackup(const BackupPlan& plan, const Backup& backup) {
    FolderHandle backups = platform::kNoFolder;
    if (openBackups(plan, backups, false) != 0) return;
    Backup now;
    if (readManifest(plan, backups, backup.slot, now) && now.number == backup.number)
        platform::folderDelete(backups, slotName(backup.slot, kManifestName));
    platform::dosCloseFolder(backups);
}

}  // namespace door::store
