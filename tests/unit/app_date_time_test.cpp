#include <gtest/gtest.h>

#include "app/date_time.h"
#include "app_test.h"

namespace {

using app_test::AppTest;
using DateTimeTest = AppTest;

TEST_F(DateTimeTest, DateAndTimeOfTheClock) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {1995, 7, 4, 14, 3, 27, "07-04-95", "14:03:27"},
        {1995, 7, 4, 9, 0, 5, "07-04-95", "09:00:05"},
        {1996, 1, 1, 0, 0, 0, "01-01-96", "00:00:00"},   // midnight, January 1st
        {1999, 12, 31, 23, 59, 59, "12-31-99", "23:59:59"},
        {2000, 2, 29, 12, 30, 0, "02-29-00", "12:30:00"},  // the year keeps its leading zero
        {2009, 10, 10, 10, 10, 10, "10-10-09", "10:10:10"},
    };
    for (const Case& c : cases) {
        platform::sim::setDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
        app::takeDateAndTime('-');
        EXPECT_EQ(app::dateText.str(), c.date) << c.date;
        EXPECT_EQ(app::timeText.str(), c.time) << c.time;
    }
}

TEST_F(DateTimeTest, AnotherSeparatorChangesOnlyTheSeparators) {
    platform::sim::setDateTime(1995, 7, 4, 14, 3, 27);
    app::takeDateAndTime('/');
    EXPECT_EQ(app::dateText.str(), "07/04/95");
}

// The date and the time come from one reading: taken a hundredth of a second before midnight,
// however many empty polls came first (an idle wait may move the clock on at any of them), they
// are either both the old day's or both the new day's.
TEST_F(DateTimeTest, DateAndTimeBelongTogetherAtMidnight) {
    for (int polls = 0; polls < 20; ++polls) {
        SCOPED_TRACE(polls);
        platform::sim::reset();
        platform::sim::setDateTime(1999, 12, 31, 23, 59, 59);
        platform::sim::advanceMs(990);
        for (int i = 0; i < polls; ++i) platform::keyPressed();
        app::takeDateAndTime('-');
        const std::string both = app::dateText.str() + " " + app::timeText.str();
        EXPECT_TRUE(both == "12-31-99 23:59:59" || both.starts_with("01-01-00 00:00:0")) << both;
    }
}

TEST_F(DateTimeTest, TwoDigitsPadsOnlyOneDigit) {
    EXPECT_EQ(app::twoDigits(0).str(), "00");
    EXPECT_EQ(app::twoDigits(9).str(), "09");
    EXPECT_EQ(app::twoDigits(10).str(), "10");
    EXPECT_EQ(app::twoDigits(123).str(), "123");
}

}  // namespace
