// The lines for the sysop beside the screens: standard error and the system log.
#pragma once

#include <string_view>

#include "platform/pc.h"

namespace platform::host {

// True when descriptors `a` and `b` are the same open file, or the same terminal or device.
bool sameFile(int a, int b);
// The same for a descriptor and a path.
bool sameFile(int fd, const char* path);

// "tavorin: " and `line` (control bytes shown as '?') as one line on standard error when
// `toStandardError`, and always to syslog (ident tavorin, facility user).
void writeDiagnostic(std::string_view line, Severity severity, bool toStandardError);

}  // namespace platform::host
