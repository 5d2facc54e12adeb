#include "platform/host/screen.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/cp437.h"
#include "platform/host/clock.h"
#include "platform/host/colors.h"

namespace platform::host {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// Output is drawn at most this often; a screenful written byte by byte is a few drawings.
constexpr int64_t kDrawIntervalMs = 10;

ColorMode colorMode = ColorMode::None;

// What a crash (a fatal signal) must still put right on the terminal: its modes, the cursor,
// the normal screen. Kept ready beforehand, since a signal handler cannot ask curses.
int crashFd = -1;
struct termios crashModes {};
char crashReset[96] = {};
int crashResetLength = 0;

volatile sig_atomic_t resized = 0;

void onResize(int) { resized = 1; }

// On a terminal of fewer than 25 rows the top rows of the PC's screen are left out while
// something stands in the bottom rows that would not fit (the status bar), so that it stays in
// view; while those rows are blank (set-up messages at the top, the screen after the end) the
// top is shown.
int hiddenRows(int lines, const uint8_t* video) {
    if (lines >= kRows || video == nullptr) return 0;
    for (int offset = (lines < 0 ? 0 : lines) * kColumns * 2; offset < kRows * kColumns * 2; offset += 2) {
        const uint8_t character = video[offset];
        const uint8_t background = video[offset + 1] & 0x70;
        if ((character != ' ' && character != 0) || background != 0) return kRows - lines;
    }
    return 0;
}

void onCrash(int signalNumber) {
    if (crashFd >= 0) {
        tcsetattr(crashFd, TCSANOW, &crashModes);
        [[maybe_unused]] ssize_t ignored = write(crashFd, crashReset, static_cast<size_t>(crashResetLength));
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// The sysop's terminal never holds the door up: curses draws each frame into a memory file in
// place of the terminal, and the frame goes to the terminal in writes that do not wait. A
// terminal that does not take a frame whole (nobody reads it, or it is stopped) loses the rest
// of it; the next frame it takes is drawn whole.
struct FrameOutput {
    int cursesFd = -1;  // the descriptor curses writes on: the terminal, or the frame file
    int terminal = -1;  // the terminal, put back on cursesFd after each frame
    int frame = -1;     // the memory file a frame is drawn into
    int noWait = -1;    // the terminal opened once more, non-blocking; -1: the flag is set per send
    int keepFlags = 0;  // O_CLOEXEC when cursesFd had it
    bool lost = false;  // a frame was cut short: what the terminal shows is not known
} frameOutput;

// Cancels an escape sequence cut off in the middle and resets the colours, before a frame
// that follows a lost one.
constexpr std::string_view kResync = "\x18\x1b[0m";

bool frameOutputReady(int cursesFd) {
    FrameOutput& out = frameOutput;
    if (out.frame >= 0) return out.cursesFd == cursesFd;
    out.frame = memfd_create("tavorin-frame", MFD_CLOEXEC);
    if (out.frame < 0) return false;
    out.terminal = fcntl(cursesFd, F_DUPFD_CLOEXEC, 3);
    if (out.terminal < 0) {
        close(out.frame);
        out.frame = -1;
        return false;
    }
    // A description of its own, so that the door's non-blocking writes never change the one it
    // shares with the BBS or the shell.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", cursesFd);
    out.noWait = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    out.keepFlags = (fcntl(cursesFd, F_GETFD) & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
    out.cursesFd = cursesFd;
    return true;
}

void frameOutputRelease() {
    FrameOutput& out = frameOutput;
    for (int* fd : {&out.frame, &out.terminal, &out.noWait}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    out.cursesFd = -1;
    out.lost = false;
}

// Writes what the terminal takes now; false when it did not take all of it.
bool sendWithoutWaiting(const char* data, size_t length) {
    FrameOutput& out = frameOutput;
    const int fd = out.noWait >= 0 ? out.noWait : out.terminal;
    const int flags = out.noWait >= 0 ? -1 : fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool whole = true;
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    if (!whole) out.lost = true;
    return whole;
}

// True when the terminal has room for output now.
bool terminalTakesOutput() {
    const FrameOutput& out = frameOutput;
    if (out.frame < 0) return true;
    struct pollfd test = {out.noWait >= 0 ? out.noWait : out.terminal, POLLOUT, 0};
    return poll(&test, 1, 0) > 0 && (test.revents & POLLOUT) != 0;
}

// While it lives, what curses writes goes into the frame file; at its end the terminal is
// put back and the frame sent without waiting. Without a frame file (no memfd) curses writes
// to the terminal itself, as it would anyway.
class FrameCapture {
public:
    explicit FrameCapture(int cursesFd, bool resync = false) : active_(frameOutputReady(cursesFd)) {
        if (!active_) return;
        dup3(frameOutput.frame, cursesFd, frameOutput.keepFlags);
        if (resync) writeAll(frameOutput.frame, kResync.data(), kResync.size());
    }
    ~FrameCapture() {
        if (!active_) return;
        FrameOutput& out = frameOutput;
        dup3(out.terminal, out.cursesFd, out.keepFlags);
        const off_t length = lseek(out.frame, 0, SEEK_CUR);
        char chunk[16384];
        for (off_t at = 0; at < length;) {
            const size_t want = std::min(static_cast<size_t>(length - at), sizeof chunk);
            const ssize_t got = pread(out.frame, chunk, want, at);
            if (got <= 0 || !sendWithoutWaiting(chunk, static_cast<size_t>(got))) break;
            at += got;
        }
        lseek(out.frame, 0, SEEK_SET);
    }
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

private:
    bool active_;
};

int utf8Encode(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

}  // namespace

bool SysopScreen::open(int inFd, int outFd) {
    FILE* out = outFd == STDOUT_FILENO ? stdout : fdopen(outFd, "w");
    FILE* in = inFd == STDIN_FILENO ? stdin : fdopen(inFd, "r");
    if (out == nullptr || in == nullptr) return false;
    struct termios modes {};
    bool haveModes = tcgetattr(outFd, &modes) == 0;

    // Installed before curses starts, so that curses leaves SIGWINCH to us: keys are read
    // without curses, so its own resize handling (inside getch) would never run.
    struct sigaction resize {};
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);

    // A terminal that terminfo does not know (TERM unset, or a name it has no entry for) is
    // driven as an ANSI terminal.
    SCREEN* screen = newterm(nullptr, out, in);
    fellBack_ = screen == nullptr;
    if (screen == nullptr) screen = newterm(const_cast<char*>("ansi"), out, in);
    if (screen == nullptr) return false;
    set_term(screen);
    raw();
    noecho();
    nonl();
    meta(stdscr, TRUE);
    // Keys are read by the back end itself; curses must not cut a drawing short because it
    // sees them waiting.
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);

    colorMode = ColorMode::None;
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= colorPairsUsed(ColorMode::Sixteen)) {
            colorMode = ColorMode::Sixteen;
        } else if (COLORS >= 8 && COLOR_PAIRS >= colorPairsUsed(ColorMode::Eight)) {
            colorMode = ColorMode::Eight;
        }
    }
    if (colorMode != ColorMode::None) {
        for (int attribute = 0; attribute < 128; ++attribute) {
            CellStyle style = cellStyle(static_cast<uint8_t>(attribute), colorMode);
            if (style.pair > 0) init_pair(style.pair, style.foreground, style.background);
        }
    }

    if (haveModes) {
        crashModes = modes;
        crashFd = outFd;
        const char* exitAlternate = tigetstr(const_cast<char*>("rmcup"));
        crashResetLength = std::snprintf(crashReset, sizeof crashReset, "\x1b[0m\x1b[?25h\r\n%s",
                                         exitAlternate != nullptr && exitAlternate != reinterpret_cast<char*>(-1)
                                                 && std::strlen(exitAlternate) < 60
                                             ? exitAlternate
                                             : "");
        struct sigaction crash {};
        crash.sa_handler = onCrash;
        sigemptyset(&crash.sa_mask);
        for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
            sigaction(signalNumber, &crash, nullptr);
        }
    }

    outFd_ = outFd;
    open_ = true;
    fullRedraw_ = true;
    cursorKnown_ = false;
    return true;
}

int SysopScreen::columns() const { return open_ ? COLS : 0; }

bool SysopScreen::hasColors() const { return colorMode != ColorMode::None; }

void SysopScreen::present(const uint8_t* video, int cursorColumn, int cursorRow,
                          bool cursorVisible, bool force) {
    if (!open_) return;
    video_ = video;
    cursorColumn_ = cursorColumn;
    cursorRow_ = cursorRow;
    cursorVisible_ = cursorVisible;
    pending_ = true;
    if (force || monotonicMs() - lastDrawMs_ >= kDrawIntervalMs) draw();
}

void SysopScreen::drawPending() {
    if (open_ && (pending_ || resized)) draw();
}

void SysopScreen::draw() {
    lastDrawMs_ = monotonicMs();
    // A terminal with no room now is drawn on later (at most as often as drawings are), whole
    // if a frame was lost meanwhile.
    if (!terminalTakesOutput()) {
        pending_ = true;
        return;
    }
    pending_ = false;
    const bool resync = frameOutput.lost;
    if (resync) {
        frameOutput.lost = false;
        clearok(curscr, TRUE);
        fullRedraw_ = true;
        cursorKnown_ = false;
    }
    if (resized) {
        resized = 0;
        struct winsize size {};
        if (ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            resize_term(size.ws_row, size.ws_col);
        }
        clearok(curscr, TRUE);
        fullRedraw_ = true;
    }
    if (video_ == nullptr) return;
    const int top = hiddenRows(LINES, video_);
    if (top != shownTop_) {
        shownTop_ = top;
        fullRedraw_ = true;
    }
    bool changed = fullRedraw_;
    for (int row = top; row < kRows && row - top < LINES; ++row) {
        for (int column = 0; column < kColumns && column < COLS; ++column) {
            int offset = (row * kColumns + column) * 2;
            uint8_t character = video_[offset];
            uint8_t attribute = video_[offset + 1];
            if (!fullRedraw_ && shown_[offset] == character && shown_[offset + 1] == attribute) {
                continue;
            }
            shown_[offset] = character;
            shown_[offset + 1] = attribute;
            changed = true;
            CellStyle style = cellStyle(attribute, colorMode);
            attr_t attrs = (style.bold ? A_BOLD : 0) | (style.blink ? A_BLINK : 0)
                         | (style.reverse ? A_REVERSE : 0);
            wchar_t glyph[2] = {static_cast<wchar_t>(cp437ToUnicode(character)), L'\0'};
            cchar_t cell;
            setcchar(&cell, glyph, attrs, style.pair, nullptr);
            mvadd_wch(row - top, column, &cell);
        }
    }
    fullRedraw_ = false;
    if (cursorKnown_ && cursorShown_ == cursorVisible_ && drawnColumn_ == cursorColumn_
        && drawnRow_ == cursorRow_ && !changed) {
        return;  // a wait draws every time; an unchanged screen costs no output
    }
    drawnColumn_ = cursorColumn_;
    drawnRow_ = cursorRow_;
    int row = cursorRow_ - 1 - top;
    int column = cursorColumn_ - 1;
    if (row >= 0 && row < LINES && column >= 0 && column < COLS) move(row, column);
    FrameCapture frame(outFd_, resync);
    if (!cursorKnown_ || cursorShown_ != cursorVisible_) {
        curs_set(cursorVisible_ ? 1 : 0);
        cursorShown_ = cursorVisible_;
        cursorKnown_ = true;
    }
    refresh();
}

void SysopScreen::bell() {
    if (!open_) return;
    FrameCapture frame(outFd_);
    beep();
}

void SysopScreen::suspend() {
    if (!open_) return;
    int lines = LINES;
    int columns = COLS;
    def_prog_mode();
    endwin();
    // The child program gets the terminal's normal screen: the door's screen, with the line
    // that tells the sysop how to come back, is drawn there first, the cursor where it stood.
    paintNormalScreen(lines, columns, cursorRow_ - hiddenRows(lines, video_), cursorColumn_);
}

void SysopScreen::resume() {
    if (!open_) return;
    reset_prog_mode();
    clearok(curscr, TRUE);
    fullRedraw_ = true;
    cursorKnown_ = false;
    pending_ = true;
}

void SysopScreen::close() {
    if (!open_) return;
    open_ = false;
    int lines = LINES;
    int columns = COLS;
    // What curses and the last screen write goes out without waiting, so that a terminal
    // nobody reads cannot keep the door from ending.
    {
        FrameCapture frame(outFd_, frameOutput.lost);
        endwin();
    }
    // The terminal's own modes, as they were before curses: endwin() gives up when a signal
    // interrupts its wait for the output to drain, and the terminal would be left raw.
    if (crashFd >= 0) {
        while (tcsetattr(crashFd, TCSANOW, &crashModes) != 0 && errno == EINTR) {
        }
    }
    // endwin() may have left the alternate screen the drawing was on; the door's last screen
    // goes on the normal one, so that it stays readable after the end.
    // The cursor on the PC's row 24, where it stands after the end.
    const int cursorRow = 24 - hiddenRows(lines, video_);
    {
        FrameCapture frame(outFd_);
        paintNormalScreen(lines, columns, cursorRow < 1 ? 1 : cursorRow, 1);
    }
    crashFd = -1;
    frameOutputRelease();
}

// Video memory on the terminal's normal screen in plain ANSI and UTF-8, then the cursor at
// (column, row), visible.
void SysopScreen::paintNormalScreen(int lines, int columns, int cursorRow, int cursorColumn) {
    if (video_ == nullptr) return;
    char buffer[4096];
    size_t used = 0;
    auto put = [&](std::string_view data) {
        if (used + data.size() > sizeof buffer) {
            writeAll(outFd_, buffer, used);
            used = 0;
        }
        std::memcpy(buffer + used, data.data(), data.size());
        used += data.size();
    };
    auto putFormatted = [&](const char* data, int length) {
        if (length > 0) put(std::string_view(data, static_cast<size_t>(length)));
    };
    put("\x1b[0m\x1b[H\x1b[2J");
    const int top = hiddenRows(lines, video_);
    for (int row = top; row < kRows && row - top < lines; ++row) {
        char move[16];
        putFormatted(move, std::snprintf(move, sizeof move, "\x1b[%d;1H", row - top + 1));
        int current = -1;
        for (int column = 0; column < kColumns && column < columns; ++column) {
            int offset = (row * kColumns + column) * 2;
            uint8_t attribute = video_[offset + 1];
            if (attribute != current) {
                char sgr[24];
                putFormatted(sgr, sgrFor(attribute, colorMode, sgr));
                current = attribute;
            }
            char glyph[4];
            putFormatted(glyph, utf8Encode(cp437ToUnicode(video_[offset]), glyph));
        }
    }
    char home[40];
    putFormatted(home, std::snprintf(home, sizeof home, "\x1b[0m\x1b[%d;%dH\x1b[?25h", cursorRow, cursorColumn));
    writeAll(outFd_, buffer, used);
}

}  // namespace platform::host
