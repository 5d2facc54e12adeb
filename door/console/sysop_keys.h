// The sysop's hot keys, the DOS shell and the screen copies that the shell and the chat share.
#pragma once

#include <cstdint>

namespace door {

extern uint16_t videoSegment;  // B800h, or B000h on a monochrome console
extern uint8_t shellScreenBuffer[4000];

uint8_t readSysopKey();
void shellToDos();
void saveScreenRect(int left, int top, int right, int bottom, uint8_t* buffer);
void restoreScreenRect(int left, int top, int right, int bottom, const uint8_t* buffer);
void replayScreen(const uint8_t* buffer);

}  // namespace door
