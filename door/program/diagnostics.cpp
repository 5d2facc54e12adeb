/*
 * Turns messages and failed file operations into one plain line for the sysop, and puts a
 * file-error notice on the caller's screen. fileNote and fileFailureLine read the failure the
 * platform layer keeps and only build text, while tellFileError sends such a line through
 * tellSysop and then shows fileErrorNotice. fileErrorTold links the two forms of tellFileError:
 * the one with a code sets it, and the one without does nothing once it is set.
 */
#include "door/program/diagnostics.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "door/io/output.h"
#include "door/setup/session.h"

namespace door {

namespace {

constexpr size_t kLineBytes = 1024;
constexpr char kBox = '\xFE';

}  // namespace

// Bytes below 0x20 are skipped before they are counted, so only kept bytes fill the 1024; what
// comes after that is cut without a sign.
void tellSysop(std::initializer_list<std::string_view> pieces, platform::Severity severity) {
    char line[kLineBytes];
    size_t length = 0;
    for (std::string_view piece : pieces) {
        for (char c : piece) {
            if (length == sizeof line) break;
            if (static_cast<unsigned char>(c) < 0x20) continue;
            line[length++] = c;
        }
    }
    std::string_view text(line, length);
    // Tested on the joined line, so the box and its blank go even when they came in separate
    // pieces.
    if (text.size() >= 2 && text[0] == kBox && text[1] == ' ') text.remove_prefix(2);
    platform::diagnostic(text, severity);
}

FileNote fileNote(const platform::Text& dosPath) {
    FileNote note;
    char host[PATH_MAX];
    if (!platform::hostPathOf(dosPath, host, sizeof host))
        std::snprintf(host, sizeof host, "%.*s", dosPath.length(), dosPath.data());
    const platform::FileFailure failure = platform::fileFailure();
    // The newest failure may belong to another file, so its reason is used only when the paths
    // match exactly.
    if (failure.error != 0 && std::strcmp(failure.path, host) == 0)
        std::snprintf(note.text, sizeof note.text, " (%s: %s)", host, failure.reason);
    else
        std::snprintf(note.text, sizeof note.text, " (%s)", host);
    return note;
}

// Must stand above fileErrorNotice, which starts as a copy of it.
const platform::Text kAnyFileErrorNotice = "A file could not be written. Please tell the sysop.";
platform::Text fileErrorNotice = kAnyFileErrorNotice;
bool fileErrorTold = false;

namespace {

// "rename TAVORIN.Tmp -> TAVORIN.Dat in /srv/bbs/wall": the names alone when both files are in
// one directory.
std::string_view directoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return {};
    return std::string_view(path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

}  // namespace

void tellFileError() {
    if (!fileErrorTold) tellFileError(platform::endingCode());
}

FailureLine fileFailureLine(int code) {
    FailureLine out;
    const platform::FileFailure failure = platform::fileFailure(code);
    if (failure.error == 0) return out;
    char* line = out.text;
    const size_t size = sizeof out.text;
    const std::string_view directory = directoryOf(failure.path);
    const bool oneDirectory = failure.otherPath[0] == '\0' || directoryOf(failure.otherPath) == directory;
    // The added 1 skips the slash after the directory: /srv/a.dat gives 4 + 1, but the root
    // already holds its slash, so /a.dat gives 1 + 0.
    const char* name = directory.empty() ? failure.path : failure.path + directory.size() + (directory.size() > 1);
    if (failure.otherPath[0] == '\0' && !directory.empty()) {
        std::snprintf(line, size, "%s %s in %.*s: %s", failure.operation, name,
                      static_cast<int>(directory.size()), directory.data(), failure.reason);
    } else if (oneDirectory && !directory.empty()) {
        const char* other = failure.otherPath + directory.size() + (directory.size() > 1);
        std::snprintf(line, size, "%s %s -> %s in %.*s: %s", failure.operation, name, other,
                      static_cast<int>(directory.size()), directory.data(), failure.reason);
    } else if (failure.otherPath[0] != '\0') {
        std::snprintf(line, size, "%s %s -> %s: %s", failure.operation, failure.path, failure.otherPath,
                      failure.reason);
    } else {
        std::snprintf(line, size, "%s %s: %s", failure.operation, failure.path, failure.reason);
    }
    return out;
}

void tellFileError(int code) {
    if (code == 0) return;
    const FailureLine line = fileFailureLine(code);
    if (line.text[0] == '\0') return;  // not an end a file operation made
    tellSysop({line.view()});
    // Set before the screen is written: should a wait to send end the door there, the exit
    // handler's tellFileError() does not tell it again.
    fileErrorTold = true;

    // Row 23 in yellow, what stood there cleared first; a plain caller gets it on a line of
    // its own.
    if (session.graphicsMode) {
        doorGotoXY(1, 23);
        doorSetColor(14, 0);
        doorWrite("\x1b[K");
    } else {
        doorWriteLn(platform::Text());
    }
    doorWrite(fileErrorNotice);
}

}  // namespace door
