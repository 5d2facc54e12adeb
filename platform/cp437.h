// Code page 437, the PC's character set, as Unicode: what the sysop's terminal and a caller's
// `,utf8` line are shown, and how their UTF-8 input comes back to PC bytes.
#pragma once

#include "platform/pc.h"  // cp437ToUnicode, unicodeToCp437
