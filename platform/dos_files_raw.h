// The DOS file services as the host's file system gives them, before the failures are kept for
// the sysop (file_failures.cpp wraps each one). Internal to platform/.
#pragma once

#include "platform/pc.h"

namespace platform {

int rawDosOpen(const Text& path, OpenMode mode, FileHandle& handle);
int rawDosCreate(const Text& path, FileHandle& handle);
int rawDosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got);
int rawDosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written);
int rawDosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position);
int rawDosClose(FileHandle handle);
int rawDosRename(const Text& from, const Text& to);
int rawDosDelete(const Text& path);
int rawDosCommit(FileHandle handle);
int rawDosReplace(const Text& from, const Text& to);
int rawDosRenameOver(const Text& from, const Text& to);
int rawDosCommitDirectory(const Text& path);
int rawDosReserve(FileHandle handle, int32_t offset, int32_t length);
int rawDosOpenLockFile(const Text& path, FileHandle& handle);
int rawDosLockFile(FileHandle handle);
int rawDosChangeDir(const Text& path);

// The folder services (dos_folders.cpp), as the raw file services above.
int rawDosOpenFolder(const Text& path, FolderHandle& folder);
int rawFolderOpen(FolderHandle folder, const Text& name, OpenMode mode, FileHandle& handle);
int rawFolderCreate(FolderHandle folder, const Text& name, FileHandle& handle);
int rawFolderCheck(FolderHandle folder, const Text& name, bool& exists);
int rawFolderRenameOver(FolderHandle folder, const Text& from, const Text& to);
int rawFolderDelete(FolderHandle folder, const Text& name);
int rawFolderCommit(FolderHandle folder);
int rawFolderOpenLockFile(FolderHandle folder, const Text& name, FileHandle& handle);
int rawFolderOpenFolder(FolderHandle folder, const Text& name, bool make, FolderHandle& inner);
void resetFolders();  // closes every folder (the machine's reset)

// What the folder services share with the path services (dos_files.cpp): an open descriptor
// kept as a DOS handle, a host error as the DOS error of an open, rename or delete, a DOS path
// as the host's, and the spelling of an entry of an open directory matched without regard to
// case (the same length; false when there is none).
int keepHostFile(int fd, FileHandle& handle);
int dosErrorOfHost(int err, bool directoryMissing = false);
bool translatePath(const Text& dosPath, char* out, size_t size);
bool matchIgnoringCase(int directory, char* name);

// The host's reason for the failure a raw service is about to return: an errno value, or
// kNotRegularFile or kSymbolicLink. The wrapper takes it once the service has returned.
constexpr int kNotRegularFile = -1;
constexpr int kSymbolicLink = -2;
void noteHostError(int err);

// Forgets every failure kept (the machine's reset).
void resetFileFailures();

}  // namespace platform
