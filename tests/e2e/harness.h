// End-to-end harness: runs real programs on pseudo-terminals and sockets and judges what
// each side sees with libvterm, an emulator independent of the door's own ANSI interpreter.
//
// Coordinates are 1-based (column 1..cols, row 1..rows), as ANSI cursor positions are.
// Colours are PC palette numbers 0-15 (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, +8 bright), the numbers the door's attributes are made of.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Default for every wait: long enough for a loaded 2-core machine, since a wait that succeeds
// ends when what it waits for comes, and one that fails reports the screen anyway.
inline constexpr Millis kTimeout{30000};

// The built door and the source tree (set by tests/CMakeLists.txt).
std::string tavorinBinary();
std::string sourceDir();

struct Pos {
  int col = 0;
  int row = 0;
  bool operator==(const Pos&) const = default;
};

// How a Screen turns bytes 128-255 into characters. A BBS caller's terminal shows CP437
// glyphs; the sysop's terminal (ncursesw) and a `,utf8` line send UTF-8.
enum class Encoding { Utf8, Cp437 };

// The Unicode character of a CP437 byte (0x80-0xFF; bytes below 0x80 are ASCII).
char32_t cp437ToUnicode(unsigned char byte);
std::string utf8(char32_t cp);

struct Cell {
  char32_t ch = U' ';   // first code point; an empty cell reads as a space
  std::string text;     // the cell's characters (combining marks included) as UTF-8
  int width = 1;        // 2 for the left half of a wide character, 0 for its right half
  int fg = 7;           // colour as set, PC number; the default foreground reads as 7
  int bg = 0;           // the default background reads as 0
  bool defaultFg = true;
  bool defaultBg = true;
  bool bold = false;
  bool blink = false;
  bool reverse = false;  // reported only: fg/bg are not swapped
  bool underline = false;
  bool italic = false;

  // The foreground as a PC shows it: bold lifts colours 0-7 to their bright half.
  int pcForeground() const { return (bold && fg < 8) ? fg + 8 : fg; }
  // The PC attribute byte: blink bit, background 0-7, foreground 0-15.
  int pcAttribute() const { return (blink ? 0x80 : 0) | ((bg & 7) << 4) | pcForeground(); }
};

// Keys as a terminal sends them; Terminal::press encodes them for the terminal's current
// modes (an ncurses program switches the cursor keys to application mode: ESC O A).
enum class Key {
  Enter, Tab, Backspace, Escape,
  Up, Down, Left, Right,
  Insert, Delete, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10,
};

// Fixed xterm byte strings (cursor keys in normal mode), for raw `send`. An ncurses program
// in keypad mode does not recognise ESC [ A: use Terminal::press for the sysop's console.
namespace keys {
inline const std::string Enter = "\r";
inline const std::string Backspace = "\x7f";
inline const std::string Esc = "\x1b";
inline const std::string Up = "\x1b[A", Down = "\x1b[B", Right = "\x1b[C", Left = "\x1b[D";
inline const std::string Home = "\x1b[H", End = "\x1b[F";
inline const std::string Insert = "\x1b[2~", Delete = "\x1b[3~";
inline const std::string PageUp = "\x1b[5~", PageDown = "\x1b[6~";
std::string F(int n);                   // F1..F10 (F1-F4 ESC O P..S, F5 ESC [ 1 5 ~ ...)
inline std::string alt(char letter) { return std::string("\x1b") + letter; }
}  // namespace keys

// An independent terminal of cols x rows. Thread-safe: every query locks; hold() keeps the
// screen still across several queries while a pump thread feeds it.
class Screen {
 public:
  explicit Screen(int cols = 80, int rows = 25, Encoding encoding = Encoding::Utf8);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(std::string_view bytes);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  Encoding encoding() const { return encoding_; }

  // Row `row` as UTF-8, one character per column (empty cells as spaces; a wide character
  // covers two columns but appears once).
  std::string text(int row, bool trimTrailing = true) const;
  // Every row, trimmed, joined with '\n' (trailing empty rows dropped).
  std::string allText() const;
  Cell cell(int col, int row) const;
  Pos cursor() const;
  bool cursorVisible() const;
  bool altScreen() const;  // the program switched to the alternate screen (ESC [ ? 1049 h)
  int bells() const;

  // First occurrence (scanning rows top-down) of `needle` within one row.
  std::optional<Pos> find(std::string_view needle) const;
  bool contains(std::string_view needle) const { return find(needle).has_value(); }

  // What the terminal answers to queries (ESC [ 6 n, ESC [ c ...) since the last call.
  std::string takeReplies();
  // The bytes this terminal sends for a key in its current modes.
  std::string keyBytes(Key key, bool alt = false, bool ctrl = false, bool shift = false);

  std::unique_lock<std::recursive_mutex> hold() const { return std::unique_lock(mutex_); }

 private:
  static void onOutput(const char* s, size_t len, void* user);
  static int onTermProp(VTermProp prop, VTermValue* val, void* user);
  static int onBell(void* user);
  int pcColour(const VTermColor& colour) const;

  int cols_, rows_;
  Encoding encoding_;
  // An ESC, ESC [, UTF-8 character or telnet command cut off at the end of the last feed.
  std::string pendingEscape_;
  VTerm* vt_ = nullptr;
  VTermScreen* vs_ = nullptr;
  VTermState* state_ = nullptr;
  mutable std::recursive_mutex mutex_;
  std::string replies_;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  int bells_ = 0;
};

// The whole screen for failure messages: a ruler, each row numbered, and the cursor.
std::string screenDump(const Screen& screen);
// Bytes with control and non-ASCII bytes escaped (\x1b, \r, \n ...), for messages.
std::string escapeBytes(std::string_view bytes, size_t maxLen = 400);

// One end of a byte stream whose incoming bytes drive a Screen, like a terminal window.
// A pump thread reads continuously (so the peer never blocks on a full buffer unless
// reading is paused), feeds the Screen, keeps the raw log and, like a real terminal,
// answers queries such as the cursor position report.
class Terminal {
 public:
  virtual ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  std::string dump() const { return screenDump(screen_); }

  // Everything received so far, byte-exact.
  std::string raw() const;

  // Writes all of `bytes`; false if the stream is closed or stays full for kTimeout.
  bool send(std::string_view bytes);
  bool press(Key key, int times = 1);
  bool pressAlt(char letter) { return send(keys::alt(letter)); }

  // Waits until the screen shows `text` somewhere on one row.
  ::testing::AssertionResult waitFor(std::string_view text, Millis timeout = kTimeout);
  // Waits until `pred` holds; `what` names it in the failure message.
  ::testing::AssertionResult waitFor(const std::function<bool(const Screen&)>& pred,
                                     Millis timeout = kTimeout,
                                     std::string_view what = "the condition");
  // Waits until the raw log contains `bytes` (received after byte `from`).
  ::testing::AssertionResult waitForRaw(std::string_view bytes, Millis timeout = kTimeout,
                                        size_t from = 0);
  // Waits until nothing arrives for `quiet`; for checking that something does NOT appear.
  ::testing::AssertionResult waitQuiet(Millis quiet = 200ms, Millis timeout = kTimeout);
  // Waits until the stream ends (peer closed or hung up).
  ::testing::AssertionResult waitEnd(Millis timeout = kTimeout);
  bool ended() const;

  // A real terminal answers ESC [ 6 n; switch off to play a caller whose terminal does not.
  void answerQueries(bool on) { answerQueries_ = on; }
  // While paused nothing is read, so the peer's writes back up (a caller that stops reading).
  void pauseReading();
  void resumeReading();

  int fd() const { return fd_; }

 protected:
  Terminal(int cols, int rows, Encoding encoding);
  // Takes ownership of `fd` and starts pumping it.
  void attach(int fd);
  // Stops the pump and closes the descriptor (idempotent).
  void detach();
  // Names this end in failure messages.
  virtual std::string describe() const = 0;

 private:
  void pump();
  bool writeAll(std::string_view bytes);
  ::testing::AssertionResult failure(std::string_view what, Millis timeout) const;

  Screen screen_;
  int fd_ = -1;
  bool isSocket_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> answerQueries_{true};
  mutable std::mutex mutex_;  // guards raw_, eof_, generation_
  std::condition_variable changed_;
  std::string raw_;
  bool eof_ = false;
  uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point lastInput_;
  std::mutex writeMutex_;
};

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no '/'
  std::vector<std::pair<std::string, std::string>> env;  // added, or replacing inherited
  std::vector<std::string> unsetEnv;
  std::string cwd;  // empty: the test's own working directory
  int cols = 80;
  int rows = 25;
  std::string term = "xterm-256color";
  // LC_ALL for the child, so ncursesw draws Unicode whatever the test's environment says;
  // empty keeps the inherited locale.
  std::string locale = "C.UTF-8";
  // Descriptors the child inherits under the same numbers (their FD_CLOEXEC is cleared in
  // the child only); every descriptor the harness makes is close-on-exec otherwise.
  std::vector<int> inheritFds;
  Encoding encoding = Encoding::Utf8;  // Cp437 to watch a raw line, e.g. through `telnet`
};

// A program whose stdin, stdout and stderr are a new pseudo-terminal (its controlling
// terminal, in a session of its own). Inherited COLUMNS, LINES and TAVORIN_* variables are
// dropped, so the developer's shell cannot change what a test sees.
class PtyProcess : public Terminal {
 public:
  explicit PtyProcess(PtyOptions options);  // throws std::runtime_error if it cannot start
  ~PtyProcess() override;                   // kills (SIGKILL, whole process group) and reaps

  pid_t pid() const { return pid_; }
  // Exit code, or -signal if a signal ended it; nullopt if still running at the timeout.
  // Also lets the pump read the program's last output first.
  std::optional<int> waitExit(Millis timeout = kTimeout);
  bool running();
  void signal(int sig);
  void kill();  // SIGKILL to the process group, then reaps

 protected:
  std::string describe() const override;

 private:
  bool reap(bool block);

  PtyOptions options_;
  pid_t pid_ = -1;
  mutable std::mutex statusMutex_;
  std::optional<int> exitCode_;
};

// The caller's end of a socket line: connects to the door, or adopts a descriptor that is
// already connected (from listenOnce, Listener::accept or SocketPair::takeCallerFd).
// By default its Screen shows bytes 128-255 as CP437 glyphs, as a BBS terminal does.
class TcpCaller : public Terminal {
 public:
  explicit TcpCaller(int cols = 80, int rows = 25, Encoding encoding = Encoding::Cp437);
  ~TcpCaller() override;

  // Retries until the door listens or `timeout` passes.
  ::testing::AssertionResult connect(int port, Millis timeout = kTimeout,
                                     const std::string& host = "127.0.0.1");
  void adopt(int fd);

  void shutdownWrite();  // half-close: the door reads end of stream, we still read
  void hangUp();         // orderly close
  void reset();          // abortive close: the door sees a connection reset (TCP only)

 protected:
  std::string describe() const override;

 private:
  std::string peer_ = "socket";
};

// A pseudo-terminal pair standing in for a serial line: the door opens path() (as
// TAVORIN_COMn=tty:PATH), the test plays the caller on the other side. The line starts raw
// (no echo, no newline translation), as a serial line to a modem would look.
class PtyLine : public Terminal {
 public:
  explicit PtyLine(int cols = 80, int rows = 25, Encoding encoding = Encoding::Cp437);
  ~PtyLine() override;
  const std::string& path() const { return path_; }
  void hangUp();  // closes our side: the door's side sees the hang-up

 protected:
  std::string describe() const override;

 private:
  std::string path_;
  int slave_ = -1;  // kept open so the line does not read as hung up before the door opens it
};

// A listening socket for a door that connects out (TAVORIN_COMn=tcp:127.0.0.1:PORT).
// Create it before starting the door; port 0 picks a free port.
class Listener {
 public:
  explicit Listener(int port = 0, const std::string& host = "127.0.0.1");
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }
  int accept(Millis timeout = kTimeout);  // connected fd (close-on-exec), or -1 at timeout

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Listens on 127.0.0.1:port and waits for one connection; -1 at timeout.
int listenOnce(int port, Millis timeout = kTimeout);
// A port that was free a moment ago, for a door told to listen (TAVORIN_COMn=listen:PORT).
int freePort();

// A connected AF_UNIX stream pair for handing a line to the door as TAVORIN_COMn=fd:N:
//   SocketPair line;
//   PtyProcess door({.argv = {...}, .env = {{"TAVORIN_COM1", "fd:" + std::to_string(line.doorFd())}},
//                    .inheritFds = {line.doorFd()}});
//   line.closeDoorEnd();             // else the door's hang-up never reads as end of stream
//   TcpCaller caller; caller.adopt(line.takeCallerFd());
class SocketPair {
 public:
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int doorFd() const { return door_; }
  int callerFd() const { return caller_; }
  int takeCallerFd();
  void closeDoorEnd();

 private:
  int door_ = -1;
  int caller_ = -1;
};

// Who may reach a scratch directory: its owner only as TMPDIR allows (the default), or every
// user (0755, under TMPDIR, /tmp, /var/tmp or /dev/shm, the first that every user may search).
enum class Reach { Owner, AllUsers };

// A scratch directory, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(Reach reach = Reach::Owner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view relative) const;  // path()/relative
  void write(std::string_view relative, std::string_view data) const;  // makes parent dirs
  std::string read(std::string_view relative) const;
  bool exists(std::string_view relative) const;

 private:
  std::string path_;
};

// Tests that run something as another user (nobody, 65534, when the tests run as root, so that
// file permissions count) have "AnotherUser" in their names: the test command runs them once
// more from a copy in a folder only root may enter, as a clone in root's home folder is. What
// that user runs or reads must lie where it can reach: TempDir(Reach::AllUsers) and the copy
// of the door below, never the build folder or the source tree.
inline constexpr uid_t kAnotherUser = 65534;
// Why another user cannot be acted as here ("" as root): the reason a test skips with.
std::string anotherUserMissing();
// The door's binary, copied once into a folder every user may reach.
const std::string& tavorinForAnotherUser();

// Binary-exact whole-file helpers; throw std::runtime_error on failure.
void writeFile(const std::string& path, std::string_view data);
std::string readFile(const std::string& path);

}  // namespace e2e
