// The virtual PC the door runs on: the DOS, BIOS, console, keyboard and hardware services it
// calls. Two back ends sit behind these functions, the host machine (Linux: real files, clock,
// terminal and wires) and the simulated machine of the unit tests; the door cannot tell them
// apart. Every call the main line makes here also services the devices (moves line bytes
// between the wire and the UART, runs a pending interrupt handler when interrupts are enabled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace platform {

// ---------------------------------------------------------------- program end

// Thrown by the simulated machine when the program ends; the host back end exits instead.
// Door code never catches it.
struct ProgramEnd {
    int code;
};

// The exit-handler chain: one procedure pointer, as DOS runtimes keep it. At the end of the
// program the platform repeatedly takes the current procedure, clears the pointer and calls it,
// until the pointer stays empty; a handler that wants the previous one run puts it back.
using ExitProc = void (*)();
ExitProc exitProc();
void setExitProc(ExitProc proc);

// Ends the program with `code`: runs the exit-handler chain exactly once, restores the sysop's
// terminal, flushes the line and ends the process.
[[noreturn]] void endProgram(int code);
// A failure the program has met and ends with later, once the caller has read of it: from now
// on an end that gives no code of its own (0: a hang-up, an end signal, the time used up) ends
// with `code` instead, so the failure is never reported as success.
void keepEndingCode(int code);

// ---------------------------------------------------------------- command line, environment

// The words of the command tail, split at blanks; paramStr(0) is the program's own name.
int paramCount();
Text paramStr(int index);

// The DOS environment; an empty text when the name is not set. "COMSPEC" is the host's COMSPEC,
// else $SHELL, else /bin/sh.
Text getEnv(const char* name);

// ---------------------------------------------------------------- clock

struct DosDate {
    uint16_t year = 0;  // four digits
    uint8_t month = 0;  // 1-12
    uint8_t day = 0;    // 1-31
    uint8_t dayOfWeek = 0;
};
struct DosTime {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};
DosDate getDate();
DosTime getTime();
// The date and the time of day from one reading of the clock, so that they always belong
// together (two calls made across midnight give one day's date with the next day's time).
void getDateAndTime(DosDate& date, DosTime& time);

// The BIOS timer tick count at 0040:006Ch: about 18.2 ticks a second since midnight.
uint32_t biosTicks();

// Seconds since 1970-01-01 00:00 UTC: what a time written with its offset (a drop file's
// RFC 3339 log-off time) is compared with.
int64_t unixTime();
// The days from 1970-01-01 to the date (proleptic Gregorian; negative before 1970).
int64_t daysSince1970(int year, int month, int day);

// Milliseconds of a clock that only runs forward, from an arbitrary start: what elapsed time
// is measured on. The time of day can step (a DST change, an NTP step, a date set by hand);
// this clock does not.
int64_t steadyMs();

// Waits the given number of milliseconds (the line keeps being serviced).
void delayMs(int ms);

// ---------------------------------------------------------------- DOS files
// Paths follow DOS rules: "\" separates, "C:" names a drive (mapped to a host directory by
// TAVORIN_DRIVE_C and so on; without a setting C: is "/"), a name is matched without regard to
// case when the exact one does not exist, and at most 79 characters of a path are used.
// Every operation returns 0 or a DOS error number: 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 6 invalid handle, 8 not enough memory, 33 lock
// violation, 100 read error, 101 write stopped short (disk full).

namespace dosError {
constexpr int kNone = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kLockViolation = 33;
constexpr int kReadFault = 100;
constexpr int kDiskFull = 101;
}  // namespace dosError

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class OpenMode : uint8_t { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };

int dosOpen(const Text& path, OpenMode mode, FileHandle& handle);
// Creates the file, or truncates an existing one, open for reading and writing.
int dosCreate(const Text& path, FileHandle& handle);
int dosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got);
// A write that stops short (a full disk) returns 101 with `written` telling how far it got. A
// write of 0 bytes cuts the file at the current position, as DOS does.
int dosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written);
int dosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position);
int dosClose(FileHandle handle);
// Renames a file; fails with 5 when `to` exists, as DOS does.
int dosRename(const Text& from, const Text& to);
int dosDelete(const Text& path);
// Commits a file's data to the disk (DOS function 68h).
int dosCommit(FileHandle handle);
// Makes room on the disk for `length` bytes from `offset` without changing the file's size or
// content, so that writing them later cannot find the disk full (101 when there is no room). A
// file system that cannot set room aside reports success: the write may then find it full.
int dosReserve(FileHandle handle, int32_t offset, int32_t length);

// Replaces `to` by `from` in one step (a rename over an existing file), then commits the
// directory that holds them, so that `to` is either wholly old or wholly new after a crash.
int dosReplace(const Text& from, const Text& to);
// The same without committing the directory, for several renames that one dosCommitDirectory
// makes durable together.
int dosRenameOver(const Text& from, const Text& to);
// Commits the entries of the directory that holds `path` (its renames, creates and deletes).
int dosCommitDirectory(const Text& path);
// Opens a lock file for reading and writing; one that does not exist yet is created readable
// and writable by its owner and its owner's group only (rw-rw----, whatever the umask).
int dosOpenLockFile(const Text& path, FileHandle& handle);
// Takes an exclusive lock on a whole open file without waiting: 33 (lock violation) while
// another process holds any lock on it. The lock goes with the handle's close.
int dosLockFile(FileHandle handle);

// ---------------------------------------------------------------- a folder others write to
// The files of one folder that other users may write to, as the node users of a group share a
// door's files. Every call names a plain file of the folder (no drive, no separator, not "." or
// ".."; 3 otherwise), matched without regard to case as other names are, and works relative to
// the folder as it was opened: it never follows a symbolic link and takes only a regular file,
// refusing anything else with 5 and the reason "a symbolic link" or "not a regular file". What
// it creates is rw-rw---- whatever the umask, so every node user of the group can read and
// replace it (a setgid folder gives it the group).
using FolderHandle = int;
constexpr FolderHandle kNoFolder = -1;

// Opens the folder a DOS path names ("" is the current directory).
int dosOpenFolder(const Text& path, FolderHandle& folder);
void dosCloseFolder(FolderHandle& folder);
// The DOS path of a file of the folder, as the sysop is told it.
Text folderPath(FolderHandle folder, const Text& name);
int folderOpen(FolderHandle folder, const Text& name, OpenMode mode, FileHandle& handle);
// A new, empty file: whatever stood under the name (a leftover, a link, a pipe) is deleted first
// (a link itself, never what it points to); 5 when something stays in the way.
int folderCreate(FolderHandle folder, const Text& name, FileHandle& handle);
// 0 when `name` is a regular file (`exists` true) or is not there (false); 5 for anything else.
int folderCheck(FolderHandle folder, const Text& name, bool& exists);
// Renames `from` over `to` without committing the folder (a link at `to` is replaced, not
// followed).
int folderRenameOver(FolderHandle folder, const Text& from, const Text& to);
int folderDelete(FolderHandle folder, const Text& name);
// Commits the folder's entries (its renames, creates and deletes).
int folderCommit(FolderHandle folder);
// Opens the folder `name` inside `folder` as a folder of its own (never through a link). With
// `make`, one that is not there is made first, rwxrwx--- whatever the umask (in a setgid folder
// it keeps the group and the setgid bit its parent gives it).
int folderOpenFolder(FolderHandle folder, const Text& name, bool make, FolderHandle& inner);
// dosOpenLockFile inside the folder.
int folderOpenLockFile(FolderHandle folder, const Text& name, FileHandle& handle);

// The file operations that failed last, kept for telling the sysop what went wrong: the
// operation ("open", "create", "read", "write", "rename", ...), the host path (and a rename's
// target), and the host's reason. A read-only open refuses what is not a regular file (a
// directory, a pipe, a device) with error 5 and the reason "not a regular file".
struct FileFailure {
    int error = 0;  // the DOS error the operation returned; 0: nothing failed
    const char* operation = "";
    const char* path = "";
    const char* otherPath = "";  // empty unless the operation had two paths
    const char* reason = "";
};
// The newest failure that returned `error`, or the newest of all for -1.
FileFailure fileFailure(int error = -1);
// The host path a DOS path names, as the file services translate it (NUL-terminated in `out`);
// false when it does not fit.
bool hostPathOf(const Text& dosPath, char* out, size_t size);

// Current drive (0 = A:), select drive, current directory of a drive (full path with the drive
// letter, e.g. "C:\BBS\DOORS"), change directory.
uint8_t dosCurrentDrive();
void dosSelectDrive(uint8_t drive);
int dosGetCurrentDir(uint8_t drive, Text& path);
int dosChangeDir(const Text& path);

// Runs a program with a command line and waits for it to end; the sysop's terminal is handed to
// the child (curses suspended, default signal dispositions) and taken back afterwards. Returns
// 0 or a DOS error (2 when the program cannot be started).
int dosExec(const Text& program, const Text& commandLine);
// Starts `program` (no arguments, no shell) in the current directory beside the door and leaves
// it running: `input` (at most 60000 bytes) on its standard input, its output to the system
// log, none of the door's files or lines open in it. Waits at most `waitMs` for it to end.
// What the door wrote is sent, and the screen drawn, before it starts.
// Returns 0 when it was started, else 2.
int runInBackground(const Text& program, const uint8_t* input, int length, int waitMs);

// ---------------------------------------------------------------- text console
// 80 x 25 cells of video memory (character, attribute), a text window, the current attribute
// and a cursor inside the window. Coordinates count from 1.

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kVideoBytes = kScreenColumns * kScreenRows * 2;

// The 4000 bytes of text-mode video memory at segment B800h (colour) or B000h (monochrome).
uint8_t* videoMemory(uint16_t segment);

// The video mode found at start-up: 3, or 7 for a monochrome console.
uint8_t videoMode();

// Window in screen coordinates; the cursor goes to its top left corner.
void conWindow(int left, int top, int right, int bottom);
// Cursor within the window.
int conWhereX();
int conWhereY();
// A position outside the window is ignored: the cursor stays where it was.
void conGotoXY(int column, int row);
uint8_t conTextAttr();
void conSetTextAttr(uint8_t attribute);
// Writes one byte by the console rules: CR to column 1, LF down one row (scrolling the window
// at its bottom), BS one column left without erasing (not past column 1), BEL sounds the bell,
// every other byte is a glyph in the current attribute; after the window's right edge the
// cursor wraps to the next row, scrolling the window when it passes the bottom.
void conWriteByte(uint8_t byte);
void conWrite(const Text& text);
// `count` bytes that are all glyphs (none of CR, LF, BS and BEL), as conWriteByte writes them.
void conWriteGlyphs(const uint8_t* bytes, int count);
// Clears the window to blanks in the current attribute, cursor to its top left corner.
void conClrScr();
// Clears from the cursor to the window's right edge; the cursor does not move.
void conClrEol();
// The console's snow-check setting (a CGA waits for retrace before touching video memory).
bool conSnowCheck();
void conSetSnowCheck(bool on);

// Video BIOS cursor shape (interrupt 10h functions 03h and 01h): start scan line in the high
// byte, end line in the low byte; bit 5 of the start line hides the cursor.
uint16_t biosCursorShape();
void biosSetCursorShape(uint16_t shape);
// The CGA mode-control byte the BIOS keeps at 0040:0065h.
uint8_t biosCgaModeByte();

// ---------------------------------------------------------------- keyboard

// True when a key waits in the BIOS keyboard buffer (it is not removed).
bool keyPressed();
// Takes the next key, waiting for one: an ordinary key gives its character; an extended key
// gives 0, and the next call gives its scan code.
uint8_t readKey();
// One line of input with echo on the console, at most `maxLength` characters; Enter ends it,
// Backspace deletes the last character, Escape clears the line. Returns false, with the line
// empty, when the local keyboard has ended (standard input closed, no terminal); a line typed
// up to that end is still returned first.
bool readLine(Text& line, int maxLength);
// True when the local keyboard is the sysop's: the terminal the screen is drawn on, or standard
// input where the sysop chose no screen (TAVORIN_CONSOLE=none). Otherwise nobody sees the
// screen: standard input or output was not a terminal.
bool keyboardIsSysops();

// ---------------------------------------------------------------- diagnostics

// Info goes to the system log only.
enum class Severity : uint8_t { Error, Notice, Info };
// One plain line for the sysop, beside the screens: "tavorin: " and the line. On the host it
// goes to standard error unless that is the caller's line or the terminal the sysop's screen
// is drawn on (where the sysop reads the screen), and to the system log (ident tavorin,
// facility user).
void diagnostic(std::string_view line, Severity severity = Severity::Error);

// The exit code the program is ending with, while the exit handlers run; 0 before the end.
int endingCode();

// ---------------------------------------------------------------- line wiring

// What COM n (1 to 4) is wired to when TAVORIN_COMn does not say ("fd:5,telnet", say): a drop
// file that hands the door an open connection sets it before the port is opened.
void setDefaultWiring(int com, const Text& wiring);
// The IRQ line COM n's card is on when TAVORIN_COMn_IRQ does not say: a drop file that names the
// UART's base and IRQ sets it before the port is opened. 0 or an out-of-range line: the PC's own.
void setDefaultIrq(int com, int irq);
// The caller's terminal takes UTF-8 (a drop file or a setting says so): COM n's wire turns code
// page 437 into UTF-8 and back, whatever its wiring says, as a wiring ending in ",utf8" does.
void setLineUtf8(int com, bool utf8);

// What the door's standard input and output are: the sysop's controlling terminal, a caller a
// BBS put there (both a socket, a pipe, or a terminal that is not the controlling one; the kind
// of standard input is given), or neither (a file, /dev/null, closed, or one of each).
enum class StandardIo : uint8_t { ControllingTerminal, Socket, Pipe, OtherTerminal, Neither };
StandardIo standardIo();
// True when descriptor `fd` is open and a socket.
bool isSocket(int32_t fd);

// ---------------------------------------------------------------- code page 437

// The character a PC shows for the byte. Bytes 01h-1Fh and 7Fh are the glyphs the video
// adapter draws for them (the smiley, the card suits, the arrows, the house), not control
// codes; 00h shows as a blank.
char32_t cp437ToUnicode(uint8_t byte);

// The byte for a Unicode character, or -1 when code page 437 has none. Characters below 80h
// are their own byte (control codes included), so is every glyph cp437ToUnicode gives.
int unicodeToCp437(char32_t character);

// The UTF-8 bytes of a character of the Basic Multilingual Plane (every one cp437ToUnicode
// gives), written to `out`; gives how many (1 to 3).
int utf8Bytes(char32_t character, char* out);

// ---------------------------------------------------------------- I/O ports and the CPU
// Ports are dispatched to the device models: the UARTs at 3F8h, 2F8h, 3E8h and 2E8h, the 8259
// interrupt controllers at 20h/21h and A0h/A1h, the CGA status and mode ports 3DAh and 3D8h.
// A port no device claims reads FFh.

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

// The CPU's interrupt flag (CLI and STI). An interrupt requested while it was clear is delivered
// at the STI.
void disableInterrupts();
void enableInterrupts();

// Interrupt vectors (DOS functions 35h and 25h). A handler runs with interrupts disabled,
// between two platform calls of the main line.
using InterruptHandler = void (*)();
InterruptHandler getIntVec(uint8_t vector);
void setIntVec(uint8_t vector, InterruptHandler handler);

// ---------------------------------------------------------------- software interrupts

// The registers of a software interrupt call.
struct Registers {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
};
// Interrupt calls for the multitasker support: 21h (AX=2B01h set date, AH=30h DOS version),
// 2Fh (AX=1600h enhanced-mode check, AX=1680h time-slice release) and 15h (DESQview pause
// calls AX=101Ah, 1000h, 1025h). On the host, Linux is the multitasker: 1600h answers as a host
// that offers the release, and 1680h waits for host input, at most until the time of day's
// next whole second.
void intCall(uint8_t vector, Registers& regs);
// The OS/2 idle request: HLT followed by the bytes 35h CAh, with DX = 0 and AX = 1.
void os2IdleHalt();

}  // namespace platform

