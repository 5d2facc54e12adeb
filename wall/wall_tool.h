// tavorin-wall: the sysop's care of a wall, on the machine the program installed, in the wall's
// folder (the current directory). Every change is one save of the runtime's file store under
// the node lock, so a crash or a full disk leaves the old wall or the new one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace wall {

// Exit codes besides 0 (done) and the DOS error of a failed file operation (2, 3, 5, 101, ...).
constexpr int kCannot = 1;   // not done as asked: usage, no such post, nothing to undo
constexpr int kBusy = 33;    // another node held the wall's lock for 30 seconds

enum class Format { Text, Json, Html };

struct Command {
    std::string name;          // list, remove, undo, backups, close, open, export
    int post = 0;              // remove N
    std::string closedText;    // close [TEXT], UTF-8 as typed
    bool withLog = false;      // --log
    Format format = Format::Text;
    std::string directory;     // --dir, else TAVORIN_WALL_DIR; empty: the current directory
    bool help = false;
    bool version = false;
};

// The command line after the program's name; false with `problem` set when it is not one.
bool parseCommandLine(const std::vector<std::string>& arguments, Command& command, std::string& problem);

// Runs the command on the wall in the current directory. What it did goes to `out` (one line,
// or the listing or export), why not to `err` as "tavorin-wall: ..."; `utf8` says whether text
// for a terminal is UTF-8 (else code page 437 bytes). Ends the program with the exit code.
[[noreturn]] void runCommand(const Command& command, std::FILE* out, std::FILE* err, bool utf8);

extern const char kUsage[];

}  // namespace wall
