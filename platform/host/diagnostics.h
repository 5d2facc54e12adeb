// The lines for the sysop beside the screens: standard error and the system log.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "platform/pc.h"

namespace platform::host {

// True when descriptors `a` and `b` are the same open file, or the same terminal or device.
bool sameFile(int a, int b);
// The same for a descriptor and a path.
bool sameFile(int fd, const char* path);

// "tavorin: " and `line` (control bytes shown as '?') as one line on standard error when
// `toStandardError`, and always to syslog (ident tavorin, facility user). Where nothing takes
// the system log's lines (no /dev/log, as in many containers), the line, with its date, time
// and process, is also appended to TAVORIN.ERR in the folder keepDiagnosticFolder kept.
void writeDiagnostic(std::string_view line, Severity severity, bool toStandardError);

// The door's folder (the current directory at start-up: the wall's) for TAVORIN.ERR.
void keepDiagnosticFolder();
// The same in a child that closed the door's descriptors and runs in that folder.
void keepDiagnosticFolderAnew();

// The file where the lines go when syslog cannot take them; it is kept to its last 64 KiB
// once it grows past 128 KiB, a whole line first.
constexpr const char* kErrorFileName = "TAVORIN.ERR";
constexpr off_t kErrorFileBound = 128 * 1024;
constexpr off_t kErrorFileKept = 64 * 1024;

}  // namespace platform::host
