#include "door/store/text_input.h"

namespace door::store {

using platform::FileHandle;
using platform::Text;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;

}  // namespace

int openInput(InputFile& file, const Text& name) { return openLineSource(file.source, name); }

int openInputIn(InputFile& file, platform::FolderHandle folder, const Text& name) {
    file.source = LineSource{};
    FileHandle handle = platform::kNoFile;
    const int error = platform::folderOpen(folder, name, platform::OpenMode::ReadOnly, handle);
    if (error == 0) file.source.handle = handle;
    return error;
}

int readLine(InputFile& file, Text& line) {
    line.clear();
    for (;;) {
        const int byte = peekByte(file.source);
        // A Ctrl-Z that begins a line is the DOS end of the text. One inside a line (a name
        // stored before names were kept as text) is left out, so the lines after it, the older
        // posts of the wall, are not lost.
        if (byte < 0 || (byte == kCtrlZ && line.empty())) break;
        takeByte(file.source);
        if (byte == kCtrlZ) continue;
        if (byte == kCr) {
            // The LF may sit at the start of the next buffer load.
            if (peekByte(file.source) == kLf) takeByte(file.source);
            break;
        }
        line += static_cast<uint8_t>(byte);  // past 255 bytes the text drops the rest of the line
    }
    return file.source.error;
}

int closeInput(InputFile& file) {
    const FileHandle handle = file.source.handle;
    file.source = LineSource{};
    if (handle == platform::kNoFile) return 0;
    return platform::dosClose(handle);
}

}  // namespace door::store
