// The sysop's hot keys, the DOS shell and the screen copies that the shell and the chat share.
#pragma once

#include <cstdint>

namespace door {

extern uint16_t videoSegment;  // B800h, or B000h on a monochrome console
extern uint8_t shellScreenBuffer[4000];

// A local key: its character, or 0 once a hot key was handled. An extended key that is no hot
// key goes to the hook, or, when `extendedScan` is given, back to the caller of readSysopKey
// there (the result is then 0 with *extendedScan set).
uint8_t readSysopKey(uint8_t* extendedScan = nullptr);

// A door's own use of the local extended keys the runtime leaves alone (its hot keys are
// Alt+D, F6, F7, F9, F10 and Home): the hook gets the key's scan code (platform/scan_codes.h)
// while the key wait goes on. Without a hook (the start) they are ignored.
using SysopKeyHook = void (*)(uint8_t scanCode);
void setSysopKeyHook(SysopKeyHook hook);
void shellToDos();
void saveScreenRect(int left, int top, int right, int bottom, uint8_t* buffer);
void restoreScreenRect(int left, int top, int right, int bottom, const uint8_t* buffer);
void replayScreen(const uint8_t* buffer);

}  // namespace door
