// Every text the door shows: first to the local console through the ANSI interpreter, then,
// in a remote call, unchanged to the caller.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

using platform::Text;

bool isRemote();  // baudRate is not 0

void doorWrite(const Text& text);
void doorWriteLn(const Text& text);
void doorSetColor(int16_t foreground, int16_t background);
int currentForeground();
int currentBackground();
void doorGotoXY(int16_t column, int16_t row);
void doorClearScreen();
void doorBell();
Text ansiColorSequence(uint8_t attribute);
void localWrite(const Text& text);
void localSetColor(int foreground, int background);

}  // namespace door
