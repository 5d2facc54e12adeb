// The date and time texts of the call's start, as the post log shows them.
#pragma once

#include "platform/text.h"

namespace app {

extern platform::Text dateText;  // "07-04-95"
extern platform::Text timeText;  // "14:03:27"

void todayText(char separator);
void nowText();
platform::Text twoDigits(int n);

}  // namespace app
