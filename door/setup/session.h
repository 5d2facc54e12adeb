// The one session record: who the caller is, how the line is connected, how much time is left
// and where the BBS put its drop file. Filled once at start-up; read by the rest of the door.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

using platform::Text;

// The character set of the caller's terminal, where something says it: a drop file, or the
// sysop's TAVORIN_CHARSET for a BBS that says it only in its door set-up.
enum class CallerCharset : uint8_t {
    unknown,  // nothing said: the line's wiring decides (",utf8")
    cp437,    // IBM437 or US-ASCII: the door's bytes go as they are
    utf8,     // the line turns code page 437 into UTF-8 and back
};

struct DoorSession {
    Text userName;
    Text firstName;
    Text doorTitle;
    Text userLocation;
    Text userPhone;
    bool graphicsMode = true;
    int16_t securityLevel = 0;
    int32_t baudRate = 0;  // 0: a local session, no caller on the line
    int16_t minutesLeft = 60;
    Text configLine3;
    Text configLine4;
    int32_t lockedBaud = 0;
    Text dropDirectory;
    Text userAlias;
    bool errorCorrecting = false;
    int16_t nodeNumber = 1;
    int16_t irqOverride = 0;
    int16_t comPort = 0;  // 1 to 4; anything else means no serial port
    Text bbsName;           // empty when the drop file does not name the BBS
    int16_t minutesOn = 0;  // the caller's minutes on the BBS when the door began, where told
    // The caller's screen in character cells. A drop file may say it; otherwise start-up asks an
    // ANSI caller's terminal (80 x 24 when it does not answer) and takes 80 x 25 for anyone
    // else. 0 until then. doorShowFile pages screenRows - 1 lines, then its prompt.
    int16_t screenColumns = 0;
    int16_t screenRows = 0;
    CallerCharset callerCharset = CallerCharset::unknown;
    Text bbsType;  // the configuration's BBS type (GAP, PCB, ...) upper-cased; LOCAL for /L
};

extern DoorSession session;

}  // namespace door
