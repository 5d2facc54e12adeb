// A directory of its own for a fuzz target whose files the door opens by bare name: made and
// entered before the first input, removed with everything in it when the run ends.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace fuzz {

// A property the target checks beyond the sanitizers: false is a finding.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The input's bytes as the file `name` in the scratch directory.
inline void writeFile(const char* name, const uint8_t* bytes, size_t size) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0);
    check(::write(fd, bytes, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

// `pattern` ends in XXXXXX and lives as long as the run (a static array).
inline void enterScratchDir(char* pattern) {
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) __builtin_trap();
    static char* dir = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
}

}  // namespace fuzz
