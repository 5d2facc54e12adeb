#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// ANSI colour index 0-7 (black red green yellow blue magenta cyan white) to the PC's
// numbering (black blue green cyan red magenta brown grey).
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// libvterm marks the right half of a wide character with this code point.
constexpr uint32_t kWideContinuation = 0xFFFFFFFFu;

void setCloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void setNonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errnoText(int err) { return std::strerror(err); }

// A needle for a message: controls escaped, UTF-8 text left readable.
std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '"' || c == '\\') out += escapeBytes(std::string_view(&c, 1));
    else out += c;
  }
  return out + "\"";
}

}  // namespace

// TAVORIN_BINARY in the environment names a copy to run instead of the built one (the test
// command runs some tests once more from a copy elsewhere).
std::string tavorinBinary() {
  const char* env = std::getenv("TAVORIN_BINARY");
  if (env && *env) return env;
#ifdef TAVORIN_BINARY
  return TAVORIN_BINARY;
#else
  return "tavorin";
#endif
}

std::string sourceDir() {
#ifdef TAVORIN_SOURCE_DIR
  return TAVORIN_SOURCE_DIR;
#else
  return ".";
#endif
}

char32_t cp437ToUnicode(unsigned char byte) {
  return byte < 0x80 ? char32_t(byte) : kCp437High[byte - 0x80];
}

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string keys::F(int n) {
  static const char* const table[] = {
      "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
      "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~",
  };
  if (n < 1 || n > 12) throw std::out_of_range("no function key F" + std::to_string(n));
  return table[n - 1];
}

// ---------------------------------------------------------------- Screen

Screen::Screen(int cols, int rows, Encoding encoding)
    : cols_(cols), rows_(rows), encoding_(encoding) {
  if (cols < 1 || rows < 1) throw std::invalid_argument("screen size must be positive");
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Screen::onOutput, this);
  state_ = vterm_obtain_state(vt_);
  vs_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &Screen::onTermProp,
      .bell = &Screen::onBell,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(vs_, &callbacks, this);
  // Without this libvterm ignores ESC [ ? 1049 h and a program that leaves its last
  // screen on the alternate buffer would look as if it had kept it.
  vterm_screen_enable_altscreen(vs_, 1);
  vterm_screen_reset(vs_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::onOutput(const char* s, size_t len, void* user) {
  static_cast<Screen*>(user)->replies_.append(s, len);
}

int Screen::onTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<Screen*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean;
  if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = val->boolean;
  return 1;
}

int Screen::onBell(void* user) {
  ++static_cast<Screen*>(user)->bells_;
  return 1;
}

void Screen::feed(std::string_view input) {
  auto lock = hold();
  // libvterm 0.1.4 takes CSI s only as the left/right margin setting and ignores CSI u, while
  // BBS terminals (and the door's screen files) use them to save and restore the cursor: turn
  // them into DECSC / DECRC, keeping a sequence cut between two feeds for the next one.
  std::string bytes = pendingEscape_ + std::string(input);
  pendingEscape_.clear();
  if (bytes.size() >= 1 && bytes.back() == '\x1b') {
    pendingEscape_ = "\x1b";
    bytes.pop_back();
  } else if (bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\x1b[") == 0) {
    pendingEscape_ = "\x1b[";
    bytes.resize(bytes.size() - 2);
  }
  for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    if (at + 2 < bytes.size() && (bytes[at + 2] == 's' || bytes[at + 2] == 'u'))
      bytes.replace(at, 3, bytes[at + 2] == 's' ? "\x1b" "7" : "\x1b" "8");
  }
  if (encoding_ == Encoding::Utf8) {
    // A UTF-8 terminal behind a telnet client never sees the negotiation, and byte FF is no
    // UTF-8: drop IAC and its command (and option), which libvterm would take for the lead
    // byte of a long sequence that spoils a character drawn later.
    std::string text, cutCommand;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (static_cast<unsigned char>(bytes[i]) != 0xFF) {
        text += bytes[i];
        continue;
      }
      const bool withOption = i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xFB &&
                              static_cast<unsigned char>(bytes[i + 1]) <= 0xFE;
      const size_t length = withOption ? 3 : 2;
      if (i + length > bytes.size()) {
        cutCommand = bytes.substr(i);
        break;
      }
      i += length - 1;
    }
    // libvterm reads a UTF-8 character cut between two writes as two bad ones: the start of
    // one that is not complete yet waits for the next feed, as does a command cut off.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto byte = static_cast<unsigned char>(text[text.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) {
        pendingEscape_ = text.substr(text.size() - back);
        text.resize(text.size() - back);
      }
      break;
    }
    pendingEscape_ += cutCommand;
    vterm_input_write(vt_, text.data(), text.size());
    return;
  }
  // Escape sequences are pure ASCII, so translating byte by byte cannot split one.
  std::string translated;
  translated.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80) translated += char(b);
    else translated += utf8(cp437ToUnicode(b));
  }
  vterm_input_write(vt_, translated.data(), translated.size());
}

int Screen::pcColour(const VTermColor& colour) const {
  VTermColor c = colour;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    if (c.indexed.idx < 16) return kAnsiToPc[c.indexed.idx & 7] + (c.indexed.idx & 8);
    vterm_state_convert_color_to_rgb(state_, &c);
  }
  // A 256-colour or direct colour: the nearest of the sixteen.
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    VTermColor p;
    vterm_state_get_palette_color(state_, i, &p);
    vterm_state_convert_color_to_rgb(state_, &p);
    const long dr = long(p.rgb.red) - c.rgb.red;
    const long dg = long(p.rgb.green) - c.rgb.green;
    const long db = long(p.rgb.blue) - c.rgb.blue;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return kAnsiToPc[best & 7] + (best & 8);
}

Cell Screen::cell(int col, int row) const {
  if (col < 1 || col > cols_ || row < 1 || row > rows_) {
    throw std::out_of_range("cell (" + std::to_string(col) + "," + std::to_string(row) +
                            ") is outside the " + std::to_string(cols_) + "x" +
                            std::to_string(rows_) + " screen");
  }
  auto lock = hold();
  VTermScreenCell vc;
  vterm_screen_get_cell(vs_, VTermPos{row - 1, col - 1}, &vc);
  Cell out;
  if (vc.chars[0] == kWideContinuation) {
    out.ch = 0;
    out.width = 0;
  } else if (vc.chars[0] == 0) {
    out.ch = U' ';
    out.text = " ";
    out.width = vc.width;
  } else {
    out.ch = vc.chars[0];
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i) out.text += utf8(vc.chars[i]);
    out.width = vc.width;
  }
  out.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg);
  out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg);
  out.fg = out.defaultFg ? 7 : pcColour(vc.fg);
  out.bg = out.defaultBg ? 0 : pcColour(vc.bg);
  out.bold = vc.attrs.bold;
  out.blink = vc.attrs.blink;
  out.reverse = vc.attrs.reverse;
  out.underline = vc.attrs.underline != 0;
  out.italic = vc.attrs.italic;
  return out;
}

std::string Screen::text(int row, bool trimTrailing) const {
  if (row < 1 || row > rows_) throw std::out_of_range("row " + std::to_string(row) + " is off the screen");
  auto lock = hold();
  std::string out;
  for (int col = 1; col <= cols_; ++col) out += cell(col, row).text;
  if (trimTrailing) {
    const size_t end = out.find_last_not_of(' ');
    out.erase(end == std::string::npos ? 0 : end + 1);
  }
  return out;
}

std::string Screen::allText() const {
  auto lock = hold();
  std::string out;
  int lastNonEmpty = 0;
  std::vector<std::string> lines;
  for (int row = 1; row <= rows_; ++row) {
    lines.push_back(text(row));
    if (!lines.back().empty()) lastNonEmpty = row;
  }
  for (int row = 1; row <= lastNonEmpty; ++row) {
    if (row > 1) out += '\n';
    out += lines[row - 1];
  }
  return out;
}

Pos Screen::cursor() const {
  auto lock = hold();
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return Pos{pos.col + 1, pos.row + 1};
}

bool Screen::cursorVisible() const {
  auto lock = hold();
  return cursorVisible_;
}

bool Screen::altScreen() const {
  auto lock = hold();
  return altScreen_;
}

int Screen::bells() const {
  auto lock = hold();
  return bells_;
}

std::optional<Pos> Screen::find(std::string_view needle) const {
  if (needle.empty()) return Pos{1, 1};
  auto lock = hold();
  for (int row = 1; row <= rows_; ++row) {
    std::string line;
    std::vector<int> columnOfByte;
    for (int col = 1; col <= cols_; ++col) {
      const std::string t = cell(col, row).text;
      line += t;
      columnOfByte.insert(columnOfByte.end(), t.size(), col);
    }
    const size_t at = line.find(needle);
    if (at != std::string::npos) return Pos{columnOfByte[at], row};
  }
  return std::nullopt;
}

std::string Screen::takeReplies() {
  auto lock = hold();
  std::string out;
  out.swap(replies_);
  return out;
}

std::string Screen::keyBytes(Key key, bool alt, bool ctrl, bool shift) {
  VTermKey vk = VTERM_KEY_NONE;
  switch (key) {
    case Key::Enter: vk = VTERM_KEY_ENTER; break;
    case Key::Tab: vk = VTERM_KEY_TAB; break;
    case Key::Backspace: vk = VTERM_KEY_BACKSPACE; break;
    case Key::Escape: vk = VTERM_KEY_ESCAPE; break;
    case Key::Up: vk = VTERM_KEY_UP; break;
    case Key::Down: vk = VTERM_KEY_DOWN; break;
    case Key::Left: vk = VTERM_KEY_LEFT; break;
    case Key::Right: vk = VTERM_KEY_RIGHT; break;
    case Key::Insert: vk = VTERM_KEY_INS; break;
    case Key::Delete: vk = VTERM_KEY_DEL; break;
    case Key::Home: vk = VTERM_KEY_HOME; break;
    case Key::End: vk = VTERM_KEY_END; break;
    case Key::PageUp: vk = VTERM_KEY_PAGEUP; break;
    case Key::PageDown: vk = VTERM_KEY_PAGEDOWN; break;
    default:
      vk = VTermKey(VTERM_KEY_FUNCTION(1 + int(key) - int(Key::F1)));
      break;
  }
  const int mod = (alt ? VTERM_MOD_ALT : 0) | (ctrl ? VTERM_MOD_CTRL : 0) | (shift ? VTERM_MOD_SHIFT : 0);
  auto lock = hold();
  const size_t before = replies_.size();
  vterm_keyboard_key(vt_, vk, VTermModifier(mod));
  std::string out = replies_.substr(before);
  replies_.resize(before);
  return out;
}

std::string escapeBytes(std::string_view bytes, size_t maxLen) {
  std::string out;
  if (bytes.size() > maxLen) {
    out = "...";
    bytes.remove_prefix(bytes.size() - maxLen);
  }
  static const char hex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    switch (b) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (b >= 0x20 && b < 0x7f) {
          out += char(b);
        } else {
          out += "\\x";
          out += hex[b >> 4];
          out += hex[b & 15];
        }
    }
  }
  return out;
}

std::string screenDump(const Screen& screen) {
  auto lock = screen.hold();
  std::ostringstream out;
  const Pos cur = screen.cursor();
  out << "screen " << screen.cols() << "x" << screen.rows() << ", cursor at column " << cur.col
      << " row " << cur.row << (screen.altScreen() ? ", alternate screen" : "") << "\n   ";
  for (int col = 1; col <= screen.cols(); ++col) out << char('0' + col % 10);
  out << "\n";
  for (int row = 1; row <= screen.rows(); ++row) {
    out << (row < 10 ? " " : "") << row << "|" << screen.text(row, false) << "|\n";
  }
  return out.str();
}

// ---------------------------------------------------------------- Terminal

Terminal::Terminal(int cols, int rows, Encoding encoding) : screen_(cols, rows, encoding) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2: " + errnoText(errno));
}

Terminal::~Terminal() {
  detach();
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

void Terminal::attach(int fd) {
  detach();
  fd_ = fd;
  setCloexec(fd_);
  setNonblocking(fd_);
  struct stat st{};
  isSocket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  {
    std::lock_guard lock(mutex_);
    eof_ = false;
    lastInput_ = Clock::now();
  }
  stop_ = false;
  thread_ = std::thread(&Terminal::pump, this);
}

void Terminal::detach() {
  if (thread_.joinable()) {
    stop_ = true;
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
  }
  closeFd(fd_);
  {
    std::lock_guard lock(mutex_);
    eof_ = true;
  }
  changed_.notify_all();
}

void Terminal::pump() {
  char buf[4096];
  while (!stop_) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    const int n = paused_ ? 1 : 2;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    if (n < 2 || fds[1].revents == 0) continue;
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      // 0 is a socket's end of stream; a pty master reads EIO once every slave is closed.
      {
        std::lock_guard lock(mutex_);
        eof_ = true;
      }
      changed_.notify_all();
      return;
    }
    screen_.feed(std::string_view(buf, size_t(got)));
    std::string replies = screen_.takeReplies();
    {
      std::lock_guard lock(mutex_);
      raw_.append(buf, size_t(got));
      ++generation_;
      lastInput_ = Clock::now();
    }
    changed_.notify_all();
    if (answerQueries_ && !replies.empty()) writeAll(replies);
  }
}

bool Terminal::writeAll(std::string_view bytes) {
  std::lock_guard lock(writeMutex_);
  const auto deadline = Clock::now() + kTimeout;
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    const ssize_t n = isSocket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                : ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, int(left));
  }
  return true;
}

std::string Terminal::raw() const {
  std::lock_guard lock(mutex_);
  return raw_;
}

bool Terminal::ended() const {
  std::lock_guard lock(mutex_);
  return eof_;
}

bool Terminal::send(std::string_view bytes) { return writeAll(bytes); }

bool Terminal::press(Key key, int times) {
  for (int i = 0; i < times; ++i) {
    if (!writeAll(screen_.keyBytes(key))) return false;
  }
  return true;
}

void Terminal::pauseReading() {
  paused_ = true;
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

void Terminal::resumeReading() {
  paused_ = false;
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
}

::testing::AssertionResult Terminal::failure(std::string_view what, Millis timeout) const {
  const bool eof = ended();
  auto result = ::testing::AssertionFailure();
  result << describe() << ": " << what;
  if (eof) result << " (its output has ended)";
  else result << " not seen within " << timeout.count() << " ms";
  result << "\n" << screenDump(screen_) << "last bytes received: \"" << escapeBytes(raw(), 300) << "\"";
  return result;
}

::testing::AssertionResult Terminal::waitFor(const std::function<bool(const Screen&)>& pred,
                                             Millis timeout, std::string_view what) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    const uint64_t generation = generation_;
    const bool eof = eof_;
    lock.unlock();
    bool ok;
    {
      auto held = screen_.hold();
      ok = pred(screen_);
    }
    if (ok) return ::testing::AssertionSuccess();
    lock.lock();
    if (eof && generation_ == generation) break;
    if (Clock::now() >= deadline) break;
    // Also re-check now and then, for predicates that look beyond the screen.
    changed_.wait_until(lock, std::min(deadline, Clock::now() + 50ms),
                        [&] { return generation_ != generation || eof_ != eof; });
  }
  lock.unlock();
  return failure(what, timeout);
}

::testing::AssertionResult Terminal::waitFor(std::string_view text, Millis timeout) {
  const std::string needle(text);
  return waitFor([&](const Screen& s) { return s.contains(needle); }, timeout, "text " + quotedText(needle));
}

::testing::AssertionResult Terminal::waitForRaw(std::string_view bytes, Millis timeout, size_t from) {
  const std::string needle(bytes);
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (raw_.size() > from && raw_.find(needle, from) != std::string::npos) return ::testing::AssertionSuccess();
    if (eof_) break;
    if (!changed_.wait_until(lock, deadline, [&, g = generation_] { return generation_ != g || eof_; })) break;
  }
  lock.unlock();
  return failure("bytes " + quotedText(needle), timeout);
}

::testing::AssertionResult Terminal::waitQuiet(Millis quiet, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (eof_ || Clock::now() - lastInput_ >= quiet) return ::testing::AssertionSuccess();
    if (Clock::now() >= deadline) break;
    changed_.wait_until(lock, std::min(deadline, lastInput_ + quiet));
  }
  lock.unlock();
  return failure("a pause of " + std::to_string(quiet.count()) + " ms in the output", timeout);
}

::testing::AssertionResult Terminal::waitEnd(Millis timeout) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_for(lock, timeout, [&] { return eof_; })) return ::testing::AssertionSuccess();
  lock.unlock();
  return failure("the end of its output", timeout);
}

// ---------------------------------------------------------------- PtyProcess

namespace {

struct ChildFailure {
  int stage;  // 0 login_tty, 1 chdir, 2 exec
  int err;
};

bool hasName(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

PtyProcess::PtyProcess(PtyOptions options)
    : Terminal(options.cols, options.rows, options.encoding), options_(std::move(options)) {
  if (options_.argv.empty()) throw std::invalid_argument("PtyProcess needs a program to run");

  // Everything the child needs is built before fork: between fork and exec only
  // async-signal-safe calls are allowed, since the pump threads of other terminals run.
  std::vector<std::string> replaced = {"TERM", "COLUMNS", "LINES"};
  if (!options_.locale.empty()) replaced.push_back("LC_ALL");
  for (const auto& [name, value] : options_.env) replaced.push_back(name);
  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("TAVORIN_") || hasName(replaced, name) || hasName(options_.unsetEnv, name)) continue;
    envStrings.emplace_back(entry);
  }
  envStrings.push_back("TERM=" + options_.term);
  if (!options_.locale.empty()) envStrings.push_back("LC_ALL=" + options_.locale);
  for (const auto& [name, value] : options_.env) envStrings.push_back(name + "=" + value);

  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : options_.argv) argv.push_back(s.data());
  argv.push_back(nullptr);
  const bool searchPath = options_.argv[0].find('/') == std::string::npos;
  const char* cwd = options_.cwd.empty() ? nullptr : options_.cwd.c_str();

  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(options_.cols);
  ws.ws_row = static_cast<unsigned short>(options_.rows);
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty: " + errnoText(errno));
  setCloexec(master);
  setCloexec(slave);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(master);
    ::close(slave);
    throw std::runtime_error("pipe2: " + errnoText(err));
  }

  pid_ = ::fork();
  if (pid_ < 0) {
    const int err = errno;
    ::close(master);
    ::close(slave);
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("fork: " + errnoText(err));
  }
  if (pid_ == 0) {
    auto fail = [&](int stage) {
      const ChildFailure f{stage, errno};
      [[maybe_unused]] ssize_t n = ::write(report[1], &f, sizeof f);
      ::_exit(127);
    };
    ::close(master);
    ::close(report[0]);
    if (::login_tty(slave) != 0) fail(0);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cwd && ::chdir(cwd) != 0) fail(1);
    for (int fd : options_.inheritFds) ::fcntl(fd, F_SETFD, 0);
    if (searchPath) ::execvpe(argv[0], argv.data(), envp.data());
    else ::execve(argv[0], argv.data(), envp.data());
    fail(2);
  }

  ::close(slave);
  ::close(report[1]);
  ChildFailure f{};
  ssize_t got;
  do {
    got = ::read(report[0], &f, sizeof f);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == ssize_t(sizeof f)) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ::close(master);
    static const char* const stages[] = {"login_tty", "chdir", "exec"};
    std::string stage = stages[f.stage < 0 || f.stage > 2 ? 2 : f.stage];
    if (f.stage == 1) stage += " " + options_.cwd;
    throw std::runtime_error("cannot start " + options_.argv[0] + ": " + stage + ": " + errnoText(f.err));
  }
  attach(master);
}

PtyProcess::~PtyProcess() { kill(); }

bool PtyProcess::reap(bool block) {
  std::lock_guard lock(statusMutex_);
  if (exitCode_ || pid_ < 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return true;
}

std::optional<int> PtyProcess::waitExit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  // The last output is still in the pty; let the pump read it before the test looks.
  // A grandchild still holding the terminal would keep it open, so the wait is bounded.
  waitEnd(1000ms);
  std::lock_guard lock(statusMutex_);
  return exitCode_;
}

bool PtyProcess::running() { return !reap(false); }

void PtyProcess::signal(int sig) {
  if (!reap(false)) ::kill(pid_, sig);
}

void PtyProcess::kill() {
  if (reap(false)) return;
  // login_tty made the child a session and process-group leader: take its children too.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  reap(true);
}

std::string PtyProcess::describe() const {
  std::string out = "program \"" + options_.argv[0] + "\" (pid " + std::to_string(pid_);
  const_cast<PtyProcess*>(this)->reap(false);
  std::lock_guard lock(statusMutex_);
  if (!exitCode_) out += ", running)";
  else if (*exitCode_ >= 0) out += ", exit code " + std::to_string(*exitCode_) + ")";
  else out += ", killed by signal " + std::to_string(-*exitCode_) + ")";
  return out;
}

// ---------------------------------------------------------------- TcpCaller

TcpCaller::TcpCaller(int cols, int rows, Encoding encoding) : Terminal(cols, rows, encoding) {}

TcpCaller::~TcpCaller() { detach(); }

::testing::AssertionResult TcpCaller::connect(int port, Millis timeout, const std::string& host) {
  detach();
  peer_ = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0) {
    return ::testing::AssertionFailure() << "cannot resolve " << host << ": " << ::gai_strerror(rc);
  }
  const auto deadline = Clock::now() + timeout;
  int lastError = 0;
  for (;;) {
    for (addrinfo* a = list; a; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        lastError = errno;
        continue;
      }
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        ::freeaddrinfo(list);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        attach(fd);
        return ::testing::AssertionSuccess();
      }
      lastError = errno;
      ::close(fd);
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  ::freeaddrinfo(list);
  return ::testing::AssertionFailure() << "could not connect to " << peer_ << " within " << timeout.count()
                                       << " ms: " << errnoText(lastError);
}

void TcpCaller::adopt(int fd) {
  peer_ = "descriptor " + std::to_string(fd);
  attach(fd);
}

void TcpCaller::shutdownWrite() {
  if (fd() >= 0) ::shutdown(fd(), SHUT_WR);
}

void TcpCaller::hangUp() { detach(); }

void TcpCaller::reset() {
  if (fd() >= 0) {
    const linger abortive{1, 0};
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  detach();
}

std::string TcpCaller::describe() const { return "caller on " + peer_; }

// ---------------------------------------------------------------- PtyLine

PtyLine::PtyLine(int cols, int rows, Encoding encoding) : Terminal(cols, rows, encoding) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  if (::openpty(&master, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty: " + errnoText(errno));
  setCloexec(master);
  setCloexec(slave_);
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    const int err = errno;
    ::close(master);
    closeFd(slave_);
    throw std::runtime_error("ptsname_r: " + errnoText(err));
  }
  path_ = name;
  attach(master);
}

PtyLine::~PtyLine() {
  detach();
  closeFd(slave_);
}

void PtyLine::hangUp() {
  detach();
  closeFd(slave_);
}

std::string PtyLine::describe() const { return "caller on " + path_; }

// ---------------------------------------------------------------- sockets

Listener::Listener(int port, const std::string& host) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + errnoText(errno));
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    closeFd(fd_);
    throw std::invalid_argument("Listener wants a numeric IPv4 address, not " + host);
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
    const int err = errno;
    closeFd(fd_);
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + errnoText(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() { closeFd(fd_); }

int Listener::accept(Millis timeout) {
  pollfd p{fd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, int(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return -1;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

int listenOnce(int port, Millis timeout) {
  Listener listener(port);
  return listener.accept(timeout);
}

int freePort() { return Listener(0).port(); }

SocketPair::SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair: " + errnoText(errno));
  }
  door_ = fds[0];
  caller_ = fds[1];
}

SocketPair::~SocketPair() {
  closeFd(door_);
  closeFd(caller_);
}

int SocketPair::takeCallerFd() {
  const int fd = caller_;
  caller_ = -1;
  return fd;
}

void SocketPair::closeDoorEnd() { closeFd(door_); }

// ---------------------------------------------------------------- files

namespace {

// True when every user may search `dir` and each folder above it.
bool searchableByAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  for (;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
  }
}

std::string scratchBase(Reach reach) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string own = tmpdir && *tmpdir ? tmpdir : "/tmp";
  if (reach == Reach::Owner) return own;
  for (const std::string& base : {own, std::string("/tmp"), std::string("/var/tmp"), std::string("/dev/shm")})
    if (searchableByAll(base)) return base;
  throw std::runtime_error("no scratch folder that every user may reach (TMPDIR, /tmp, /var/tmp, /dev/shm)");
}

}  // namespace

TempDir::TempDir(Reach reach) {
  std::string pattern = scratchBase(reach) + "/tavorin-e2e-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + errnoText(errno));
  path_ = pattern;
  if (reach == Reach::AllUsers && ::chmod(path_.c_str(), 0755) != 0)
    throw std::runtime_error("chmod " + path_ + ": " + errnoText(errno));
}

std::string anotherUserMissing() {
  return ::geteuid() == 0 ? std::string() : "needs root to act as another user";
}

const std::string& tavorinForAnotherUser() {
  // Made once, removed when the tests end.
  static const TempDir folder(Reach::AllUsers);
  static const std::string copy = [] {
    const std::string to = folder.file("tavorin");
    std::filesystem::copy_file(tavorinBinary(), to, std::filesystem::copy_options::overwrite_existing);
    if (::chmod(to.c_str(), 0755) != 0) throw std::runtime_error("chmod " + to + ": " + errnoText(errno));
    return to;
  }();
  return copy;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void TempDir::write(std::string_view relative, std::string_view data) const {
  const std::filesystem::path p = file(relative);
  std::filesystem::create_directories(p.parent_path());
  writeFile(p.string(), data);
}

std::string TempDir::read(std::string_view relative) const { return readFile(file(relative)); }

bool TempDir::exists(std::string_view relative) const {
  std::error_code ec;
  return std::filesystem::exists(file(relative), ec);
}

void writeFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return content.str();
}

}  // namespace e2e
