// The simulated machine that unit tests drive: a virtual clock that the test sets and that runs
// on by itself while the door polls, a scripted keyboard, scripted callers on the COM ports, and
// captured console, bell and line output. Files are the host's real files (tests work in a
// scratch directory); writes can be made to stop short as on a full disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace platform::sim {

// Thrown when the door would wait for ever: the virtual clock ran past its limit (two virtual
// days after the last reset) with nothing left to happen.
struct Stalled {
    std::string reason;
};

// A fresh machine: the simulated back end installed; video memory blank in attribute 7, video
// mode 3, the window the whole screen, cursor shape 0607h, the keyboard empty, the clock at
// 1995-07-04 12:00:00.00, no command line, no environment, no exit handler, every device reset,
// interrupts enabled, no multitasker, no callers. The host's current directory is left alone.
void reset();
// The same, with the line asked only every `calls` platform calls of busy work, as the host
// asks it: the calls in between that give the devices no work pass them by.
void resetAskingLineEvery(int calls);

// The command line; the first word is argument 1 (paramStr(0) is "TAVORIN").
void setCommandLine(const std::vector<std::string>& arguments);
void setEnv(const std::string& name, const std::string& value);
// What standard input and output are (Neither after a reset), and the descriptors that are
// sockets (none after a reset).
void setStandardIo(StandardIo kind);
void setSockets(const std::vector<int32_t>& descriptors);
void setVideoMode(uint8_t mode);

// ---- clock: virtual milliseconds since midnight of the start date (it may pass 86400000). The
// steady clock (steadyMs) moves with it, but not when the date and time are set or stepped.
void setDateTime(int year, int month, int day, int hour, int minute, int second);
void advanceMs(int64_t ms);
// Steps the time of day by `ms`, forwards or backwards (a DST change, an NTP step), without time
// passing: the steady clock, timed keys and timed caller bytes are not moved.
void stepClock(int64_t ms);
int64_t nowMs();
// Total milliseconds the door has spent in delayMs.
int64_t delayedMs();

// ---- keyboard
void pushKey(uint8_t character);           // an ordinary key
void pushExtended(uint8_t scanCode);       // an extended key: 0, then the scan code
void pushKeys(const std::string& text);    // ordinary keys, one per byte
void pushKeyAt(int64_t atMs, uint8_t character, uint8_t scanCode = 0);  // arrives at that time
// No more keys will come: readLine reports the keyboard's end once the buffer is empty.
void endKeyboard();

// ---- console
uint8_t cellChar(int column, int row);  // screen coordinates from 1
uint8_t cellAttr(int column, int row);
std::string screenRow(int row);         // the 80 characters of a row, CP437 bytes
int bellCount();

// ---- multitaskers: which host the interrupt calls answer as
enum class Host : uint8_t { None, Desqview, Windows, Os2v20, Os2v21, DesqviewInWindows };
void setHost(Host host);
// Every software interrupt call made, as "21:2B01" (vector, AX in hex), and "HLT" for the OS/2
// idle request.
const std::vector<std::string>& interruptLog();

// ---- the lines for the sysop beside the screens (diagnostic()), "tavorin: " included
const std::vector<std::string>& diagnostics();

// ---- callers on the COM ports (n = 1 to 4)
// A caller on COM n: carrier and CTS up. Without a caller a UART's modem lines read low.
void attachCaller(int com);
void detachCaller(int com);                    // the caller hangs up: carrier drops
// The bytes are on the line now: the UART takes them as fast as it reads, at no line rate.
void callerSends(int com, const std::string& bytes);
void callerSendsAt(int com, int64_t atMs, const std::string& bytes);
// The line takes at most `bytes` bytes between two flushes of the wires (a pty whose reader
// empties it whenever the door flushes); -1, the default, takes any number.
void setLineRoom(int com, int bytes);
void setCarrier(int com, bool on);
void setCts(int com, bool on);
// Every byte the UART has put on the line, oldest first; takeLineOutput also clears it.
std::string lineOutput(int com);
std::string takeLineOutput(int com);
// How many bytes the UART has put on the line so far, without handing the wire what the
// machine has staged for it (lineOutput does).
size_t lineByteCount(int com);

// ---- files
// After `bytes` more bytes have been written past the ends of files, every such write stops
// short with error 101, as on a full disk (overwriting a file's own bytes takes no room); -1
// turns this off.
void failWritesAfter(int64_t bytes);

// The host file calls under the DOS file services, counted since the last reset. Sync is an
// fsync of a file or a directory; Write also counts cutting a file and
// setting room aside for one; Lock a lock attempt.
enum class FileCall : uint8_t { Open, Read, Write, Sync, Close, Rename, Delete, Lock };
int fileCalls(FileCall call);
// The `nth` call of that kind from now on (1: the next one) fails with the host error `error`
// (EIO, ENOSPC, EACCES...); 0 for `nth` takes a planned failure back.
void failFileCall(FileCall call, int nth, int error);
// A crash, or a disk that is gone: the `nth` file call of any kind from now on (1: the next
// one) and every call after it fail with the host error `error`, so the disk keeps what it held
// at that moment whatever the door tries next; 0 for `nth` ends it.
void failFileCallsFrom(int nth, int error);
// Another node holds the lock for our next `attempts` lock attempts (-1: for ever); `released`,
// when given, runs as it lets go (that node's save is done then).
void holdLockElsewhere(int attempts, void (*released)() = nullptr);

// ---- child programs: what dosExec runs instead of a real program. Returns the DOS error.
using ExecHook = int (*)(const Text& program, const Text& commandLine);
void setExecHook(ExecHook hook);
// ---- programs started beside the door (runInBackground): each one's name and input, in order,
// the sysop's screen as it stood when it was started (row 1 first), and what COM1's line had
// been sent by then.
struct BackgroundRun {
    std::string program;
    std::string input;
    std::vector<std::string> screen;
    std::string lineSent;
};
const std::vector<BackgroundRun>& backgroundRuns();

}  // namespace platform::sim
