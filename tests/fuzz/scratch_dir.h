// A directory of its own for a fuzz target whose files the door opens by bare name: made and
// entered before the first input, removed with everything in it when the run ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace fuzz {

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
