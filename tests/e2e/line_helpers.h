// Remote calls of the real binary: a BBS node with DOOR.SYS naming COM1 at 38400, the door's
// COM1 wired to a socket, a pty or standard input and output, and the sysop's console on a
// pseudo-terminal of its own.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e::line {

inline const std::string kQuestion = " do you want to post a message to all callers?";
inline const std::string kEntry = "Start your 3 line TAVORIN message now.";
inline const std::string kSaveQuestion = "[S]ave or [A]bort?";
inline const std::string kCarrierLost = "Loss of Carrier Detected!  Returning to BBS!";
inline const std::string kCaller = "Jane Caller";
inline const std::string kPosted = "Your message is on the wall!";

// After a save: the confirmation on `side`'s screen, ended with a key as a caller ends it.
inline ::testing::AssertionResult endConfirmation(Terminal& side) {
  if (auto r = side.waitFor(kPosted); !r) return r;
  if (!side.send(" ")) return ::testing::AssertionFailure() << "send failed";
  return ::testing::AssertionSuccess();
}

// At the question: "y", the three lines `typed` (each ended by CR), "S", and the confirmation
// ended.
inline ::testing::AssertionResult postThrough(Terminal& caller, const std::string& typed) {
  if (!caller.send("y")) return ::testing::AssertionFailure() << "send failed";
  if (auto r = caller.waitForRaw(kEntry); !r) return r;
  if (!caller.send(typed)) return ::testing::AssertionFailure() << "send failed";
  if (auto r = caller.waitFor(kSaveQuestion); !r) return r;
  if (!caller.send("S")) return ::testing::AssertionFailure() << "send failed";
  return endConfirmation(caller);
}

// DOOR.SYS of a remote call on COM1 at 38400 with ANSI graphics, 38 lines.
inline std::string remoteDoorSys(const std::string& name = kCaller) {
  std::map<int, std::string> set{{1, "COM1:"}, {2, "38400"}, {4, "1"},  {10, name},
                                 {11, "Town"}, {15, "10"},    {19, "60"}, {20, "GR"}};
  std::string out;
  for (int line = 1; line <= 38; ++line) out += (set.count(line) ? set[line] : "0") + "\r\n";
  return out;
}

// A node: the wall directory (the door's current directory) and the drop directory with
// DOOR.SYS and the GAP configuration.
struct Node {
  TempDir wall;
  TempDir drop;
  std::string config;

  // `reach`: Reach::AllUsers when the door runs as another user.
  explicit Node(Reach reach = Reach::Owner) : wall(reach), drop(reach) {
    drop.write("node/DOOR.SYS", remoteDoorSys());
    drop.write("door.cfg", "GAP\r\n" + drop.file("node") + "\r\n\r\n\r\n0\r\n");
    config = drop.file("door.cfg");
  }

  // The door with COM1 wired as `wiring`, the sysop's console on a pty of its own.
  PtyOptions options(const std::string& wiring, std::vector<std::pair<std::string, std::string>> env = {}) const {
    env.emplace_back("TAVORIN_COM1", wiring);
    return {.argv = {tavorinBinary(), config}, .env = env, .cwd = wall.path()};
  }
  PtyProcess start(const std::string& wiring) const { return PtyProcess(options(wiring)); }

  // Every file of the wall directory with its content, but TAVORIN.ERR: the door's lines for
  // the sysop go there on a machine without a system log.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(wall.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "TAVORIN.ERR") files[name] = readFile(entry.path().string());
    }
    return files;
  }

  // A wall that two earlier posts left, written through a local call would take a door run;
  // the files only need to be there and stay byte-identical.
  void seedWall() const {
    wall.write("TAVORIN.Dat", "\x1b[0;1m old ANSI block\r\n");
    wall.write("TAVORIN.ASC", " old plain block\r\n");
    wall.write("TAVORI.CLR", "\x1b[0m\x1b[2J old wall\r\n");
    wall.write("TAVORI.BBS", " old wall\r\n");
  }
};

// Names in `after` that were not in `before` and are not the lock file.
inline std::vector<std::string> newFiles(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [name, content] : after) {
    if (!before.count(name) && name != "TAVORIN.Lck") out.push_back(name);
  }
  return out;
}

// Waits until something listens on 127.0.0.1:port, without taking the door's one call.
inline bool waitListening(int port, Millis timeout = kTimeout) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The sysop's terminal after the door: line discipline back to cooked with echo (ncurses
// had it raw), the normal screen, a visible cursor.
inline ::testing::AssertionResult terminalRestored(PtyProcess& door) {
  termios t{};
  if (::tcgetattr(door.fd(), &t) != 0) return ::testing::AssertionFailure() << "tcgetattr failed";
  if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO)) {
    return ::testing::AssertionFailure() << "the sysop's terminal was left raw (lflag " << std::hex << t.c_lflag << ")";
  }
  if (door.screen().altScreen()) return ::testing::AssertionFailure() << "left on the alternate screen";
  if (!door.screen().cursorVisible()) return ::testing::AssertionFailure() << "cursor left hidden";
  return ::testing::AssertionSuccess();
}

inline std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace e2e::line
