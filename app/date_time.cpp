// The date and time of the call's start, kept as the texts the post log records.
#include "app/date_time.h"

#include "platform/pc.h"

namespace app {

using platform::Text;

Text dateText;
Text timeText;

Text twoDigits(int n) {
    Text digits = Text::number(n);
    if (digits.length() == 1) return "0" + digits;
    return digits;
}

void takeDateAndTime(char separator) {
    platform::DosDate date;
    platform::DosTime time;
    platform::getDateAndTime(date, time);
    // Only the last two digits of the four-digit year are shown: 2000 gives "00".
    Text year = Text::number(date.year).sub(2);
    Text text = twoDigits(date.month);
    text += separator;
    text += twoDigits(date.day);
    text += separator;
    text += year;
    dateText = text.sub(0, 10);
    timeText = twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

}  // namespace app
