// The one session record: who the caller is, how the line is connected, how much time is left
// and where the BBS put its drop file. Filled once at start-up; read by the rest of the door.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace door {

using platform::Text;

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
};

extern DoorSession session;

}  // namespace door
