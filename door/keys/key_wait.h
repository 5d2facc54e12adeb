// The key wait. A key comes from the sysop's keyboard (hot keys are handled on the way and the
// wait goes on) or from the caller's line, the sysop's first when both wait. All along it
// watches carrier, the caller's time limit and inactivity (three minutes without a key), and
// each idle minute it redraws the status bar, whose clock then moves on. Every call here that
// waits, and doorKeyWaiting, which does not, keeps those watches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace door {

enum class KeySource : uint8_t { sysop, caller };

struct DoorKey {
    uint8_t key = 0;  // the character; 0 for an extended key
    KeySource source = KeySource::sysop;
    uint8_t scanCode = 0;  // an extended key's scan code (platform/scan_codes.h); 0 otherwise
};

// Waits for the next key and says whose it is. The caller's bytes come as they were sent (an
// arrow key is ESC [ A, three keys): what a line editor that keeps colour sequences wants.
DoorKey doorReadKeyWithSource();
// The same key, for a door that does not ask whose it is.
uint8_t doorReadKey();

// Waits for the next key, decoded: the caller's cursor, Home/End, Insert/Delete, PgUp/PgDn and
// function keys arrive as the sysop's keyboard gives them (key 0 and the scan code), whichever
// terminal sent them. The sysop's extended keys that are no hot key come too (the sysop key
// hook gets them only in doorReadKey).
DoorKey doorGetKey();
// doorGetKey with a time-out: nothing once `milliseconds` have passed without a key.
std::optional<DoorKey> doorReadKeyFor(int32_t milliseconds);
// True when a key from either side is waiting, without waiting; a hot key the sysop pressed is
// handled on the way. Loop on it in a real-time door: the call's limits are watched here too.
bool doorKeyWaiting();

// Waits for one of `answers` (letters in either case) and gives it as the list spells it.
uint8_t doorGetAnswer(std::string_view answers);

// A line typed by the caller (or the sysop), at the cursor, ended by Enter: printable bytes
// only, each echoed; backspace (BS or DEL) takes the last one back, Ctrl-X or Ctrl-Y the whole
// line. At most `maxLength` bytes: past that only the editing keys and Enter act.
struct InputLineOptions {
    std::string_view initial = {};  // shown first, and editable as if typed
    uint8_t mask = 0;               // echoed instead of each byte (a password), 0 for none
    bool colourCodes = false;       // keep the ANSI colour settings typed, as the wall's editor does
};
std::string doorInputLine(int maxLength, const InputLineOptions& options = {});

// Ends the door as the key wait does when the caller has hung up or used up the time (a yellow
// message on row 23 to both sides, then exit code 0); returns when neither has happened.
void endOnCallLimits();
// From now on a wait to send (the caller stopped reading, XOFF, CTS down) ends the call when the
// caller's time is used up, with the message the key wait gives.
void watchTimeWhileSending();

// The keys the wait holds back to their initial state (for tests), and the caller's held
// bytes dropped (type-ahead discarded).
void resetKeyWait();
void dropHeldCallerBytes();

// Drops the keys the caller has typed ahead, so that a prompt written next is answered only by
// a key pressed once it shows. The local keyboard is the sysop's and keeps its keys.
void doorDiscardTypeAhead();

}  // namespace door
