#include "door/store/text_input.h"

namespace door::store {

using platform::FileHandle;
using platform::Text;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;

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
        // A Ctrl-Z that begins a line is the DOS end of the text. One inside a line (a name
        // stored before names were kept as text) is left out, so the lines after it, the older
        // posts of the wall, are not lost.
        if (byte == kCtrlZ && line.empty()) {
            file.atEnd = true;
            break;
        }
        ++file.pos;
        if (byte == kCtrlZ) continue;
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

}  // namespace door::store
