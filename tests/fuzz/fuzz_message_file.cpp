// The message-file reader that rebuilds the wall, on arbitrary files, against a model of its
// rules: a line is the bytes up to a CR (an LF right after it passed over), at most 255 kept;
// a Ctrl-Z that begins a line is the end of the text (every later line is empty), one inside a
// line is left out and the line goes on, so a Ctrl-Z in an older post never cuts off the posts
// below it. The first 40 lines of a file of up to 4 KiB are compared.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/store/text_input.h"
#include "platform/pc.h"
#include "platform/sim.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr int kLines = 40;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string modelLine(const uint8_t* bytes, size_t size, size_t& pos, bool& atEnd) {
    std::string line;
    bool taken = false;
    while (!atEnd) {
        if (pos == size || (bytes[pos] == kCtrlZ && !taken)) {
            atEnd = true;
            break;
        }
        const uint8_t b = bytes[pos++];
        if (b == kCr) {
            if (pos < size && bytes[pos] == kLf) ++pos;
            break;
        }
        if (b == kCtrlZ) continue;
        taken = true;
        if (line.size() < 255) line += static_cast<char>(b);
    }
    return line;
}

}  // namespace

static char scratchDir[] = "/tmp/tavorin-fuzz-message-file-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enterScratchDir(scratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 4096) return 0;
    const int fd = ::open("TAVORIN.Dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0);
    check(::write(fd, bytes, size) == static_cast<ssize_t>(size));
    ::close(fd);

    platform::sim::reset();
    door::store::InputFile file;
    check(door::store::openInput(file, "TAVORIN.Dat") == 0);
    size_t pos = 0;
    bool atEnd = false;
    for (int i = 0; i < kLines; ++i) {
        platform::Text line;
        check(door::store::readLine(file, line) == 0);
        check(line.str() == modelLine(bytes, size, pos, atEnd));
    }
    check(door::store::closeInput(file) == 0);
    return 0;
}
