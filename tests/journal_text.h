// Journals of the wall's save as anyone who read the door's format could write them, with a
// checksum that matches: what a member of the nodes' group can plant in a shared wall folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace journal_text {

inline uint32_t fnv(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
    return hash;
}

// The title, the entries, and the checksum line.
inline std::string journal(const std::string& entries) {
    const std::string text = "TAVORIN JOURNAL 2\r\n" + entries;
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", fnv(text));
    return text + "E " + sum + "\r\n";
}

// `temp` put in place of `name`, with the size and checksum of `bytes`.
inline std::string replaced(const std::string& temp, const std::string& name, const std::string& bytes) {
    char line[64];
    std::snprintf(line, sizeof line, "R %zu %08x\r\n", bytes.size(), fnv(bytes));
    return line + temp + "\r\n" + name + "\r\n";
}

// `text` appended to `name`; `at` is "WHERE OLDSIZE".
inline std::string appended(const std::string& at, const std::string& name, const std::string& text) {
    return "A " + at + " " + std::to_string(text.size()) + "\r\n" + name + "\r\n" + text + "\r\n";
}

}  // namespace journal_text
