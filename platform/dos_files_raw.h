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

// The host's reason for the failure a raw service is about to return: an errno value, or
// kNotRegularFile. The wrapper takes it once the service has returned.
constexpr int kNotRegularFile = -1;
void noteHostError(int err);

// Forgets every failure kept (the machine's reset).
void resetFileFailures();

}  // namespace platform
