#include "app/atomic_file.h"

namespace app {

using platform::FileHandle;
using platform::Text;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;

void flush(OutputFile& file) {
    if (file.used == 0) return;
    uint16_t written = 0;
    int error = platform::dosWrite(file.handle, file.buffer, file.used, written);
    if (error == 0 && written != file.used) error = platform::dosError::kDiskFull;
    file.used = 0;
    if (error != 0) abandonOutput(file, error);
}

void put(OutputFile& file, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (file.used == sizeof file.buffer) flush(file);
        file.buffer[file.used++] = bytes[i];
    }
}

// Commits and closes; the handle is gone afterwards whatever happened.
void commitAndClose(OutputFile& file) {
    flush(file);
    int error = platform::dosCommit(file.handle);
    if (error != 0) abandonOutput(file, error);
    FileHandle handle = file.handle;
    file.handle = platform::kNoFile;
    error = platform::dosClose(handle);
    if (error != 0) abandonOutput(file, error);
}

// The next buffer load; at the end of the file it is empty and the file is at its end.
int refill(InputFile& file) {
    uint16_t got = 0;
    int error = platform::dosRead(file.handle, file.buffer, sizeof file.buffer, got);
    if (error != 0) return error;
    file.pos = 0;
    file.length = got;
    if (got == 0) file.atEnd = true;
    return 0;
}

}  // namespace

void beginReplacement(OutputFile& file, const Text& tempName) {
    file.tempName = tempName;
    file.used = 0;
    file.handle = platform::kNoFile;
    int error = platform::dosCreate(tempName, file.handle);
    if (error != 0) {
        file.handle = platform::kNoFile;
        file.tempName.clear();  // nothing of ours to delete
        platform::endProgram(error);
    }
}

void beginInPlace(OutputFile& file, FileHandle handle) {
    file.tempName.clear();
    file.used = 0;
    file.handle = handle;
}

void writeText(OutputFile& file, const Text& text) { put(file, text.bytes(), text.length()); }

void writeLine(OutputFile& file, const Text& text) {
    static constexpr uint8_t kLineEnd[2] = {kCr, kLf};
    writeText(file, text);
    put(file, kLineEnd, 2);
}

void finishReplacement(OutputFile& file, const Text& finalName) {
    commitAndClose(file);
    int error = platform::dosReplace(file.tempName, finalName);
    if (error != 0) abandonOutput(file, error);
    file.tempName.clear();
}

void finishInPlace(OutputFile& file) { commitAndClose(file); }

namespace {

// Puts a file appended to in place back as it was: its old tail rewritten where the new text
// began (within its old size, so it needs no room), and the file cut at its old size.
void takeBackAppend(OutputFile& file) {
    int32_t position = 0;
    uint16_t written = 0;
    if (platform::dosSeek(file.handle, file.oldTextEnd, platform::SeekFrom::Start, position) != 0) return;
    if (file.oldTailLength > 0
        && platform::dosWrite(file.handle, file.oldTail, file.oldTailLength, written) != 0) {
        return;
    }
    if (platform::dosSeek(file.handle, file.oldSize, platform::SeekFrom::Start, position) != 0) return;
    if (platform::dosWrite(file.handle, nullptr, 0, written) != 0) return;
    platform::dosCommit(file.handle);
}

}  // namespace

void abandonOutput(OutputFile& file, int error) {
    // Best effort only: the error that ends the program is the one that stopped the save.
    if (file.handle != platform::kNoFile && file.tempName.empty() && file.oldTextEnd >= 0) takeBackAppend(file);
    if (file.handle != platform::kNoFile) platform::dosClose(file.handle);
    file.handle = platform::kNoFile;
    if (!file.tempName.empty()) platform::dosDelete(file.tempName);
    file.tempName.clear();
    platform::endProgram(error);
}

int openInput(InputFile& file, const Text& name) {
    file.length = 0;
    file.pos = 0;
    file.atEnd = false;
    file.handle = platform::kNoFile;
    int error = platform::dosOpen(name, platform::OpenMode::ReadOnly, file.handle);
    if (error != 0) file.handle = platform::kNoFile;
    return error;
}

int readLine(InputFile& file, Text& line) {
    line.clear();
    while (!file.atEnd) {
        if (file.pos == file.length) {
            int error = refill(file);
            if (error != 0) return error;
            if (file.atEnd) break;
        }
        uint8_t byte = file.buffer[file.pos];
        if (byte == kCtrlZ) {
            file.atEnd = true;
            break;
        }
        ++file.pos;
        if (byte == kCr) {
            // The LF may sit at the start of the next buffer load.
            if (file.pos == file.length) {
                int error = refill(file);
                if (error != 0) return error;
            }
            if (file.pos < file.length && file.buffer[file.pos] == kLf) ++file.pos;
            break;
        }
        line += byte;  // past 255 bytes the text drops the rest of the line
    }
    return 0;
}

int closeInput(InputFile& file) {
    if (file.handle == platform::kNoFile) return 0;
    FileHandle handle = file.handle;
    file.handle = platform::kNoFile;
    return platform::dosClose(handle);
}

}  // namespace app
