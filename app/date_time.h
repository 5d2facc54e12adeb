// The date and time texts of the call's start, as the post log shows them.
#pragma once

#include "platform/text.h"

namespace app {

extern platform::Text dateText;  // "07-04-95"
extern platform::Text timeText;  // "14:03:27"

// Sets both texts from one reading of the clock, the date's parts joined by `separator`.
void takeDateAndTime(char separator);
platform::Text twoDigits(int n);

}  // namespace app
