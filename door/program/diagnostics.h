// The door's word to the sysop beside the screens. A message the door shows on the local screen
// at an end (a set-up error, a limit reached, a file error) also goes, as one plain line, to the
// platform's diagnostic channel: standard error and the system log on the host.
#pragma once

#include <climits>
#include <initializer_list>
#include <string_view>

#include "platform/pc.h"

namespace door {

// The pieces joined as one line, without the "■ " a local-screen message begins with and
// without control bytes (bells, line ends).
void tellSysop(std::initializer_list<std::string_view> pieces,
               platform::Severity severity = platform::Severity::Error);

// A line of the door's own in its log file and, as a notice, in the system log. The file is
// the one doorSetLogFile names, else the one the setting TAVORIN_DOOR_LOG names (a DOS or host
// path), else none. Each line reads "2027-01-03 14:05:09 node 1 Ann Caller: text"; nodes that
// share the file take turns on it, and a file that cannot be written costs only its line.
void doorLog(std::string_view text);
void doorSetLogFile(const platform::Text& path);
void resetDoorLog();  // back to the setting's file (for tests)

// " (HOST PATH: reason)" for the newest failed operation on the file a DOS path names, or
// " (HOST PATH)" when none failed there: what the sysop needs beside a message that names the
// file the DOS way.
struct FileNote {
    char text[4200] = {};
    std::string_view view() const { return text; }
};
FileNote fileNote(const platform::Text& dosPath);

// "open TAVORIN.Dat in /srv/bbs/wall: is a symbolic link": the newest failed file operation
// that returned `code` (-1: any), what, where and why; empty when none did.
struct FailureLine {
    char text[3 * PATH_MAX] = {};
    std::string_view view() const { return text; }
};
FailureLine fileFailureLine(int code);

// The line the caller and the local screen get on row 23 when a file error ends the door;
// a door sets its own ("The wall could not be saved. Please tell the sysop.").
extern platform::Text fileErrorNotice;
inline void doorSetFileErrorNotice(const platform::Text& notice) { fileErrorNotice = notice; }
extern const platform::Text kAnyFileErrorNotice;  // the notice a door has not set its own
extern bool fileErrorTold;  // the notice is on row 23 and the sysop knows: the end tells none

// At a file-error end (the exit code is the error of a failed file operation): what failed,
// where and why for the sysop, and the notice on row 23 for the caller. Called by the exit
// handler while the line is still open; nothing when the error was told already.
void tellFileError();
// The same for the DOS error `code` of a failed file operation before the end, for a door that
// lets the caller read the notice first; the end then tells it no more.
void tellFileError(int code);

}  // namespace door
