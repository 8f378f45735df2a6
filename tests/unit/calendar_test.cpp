/*
 * Checks date_of_day and floor_divide against fixed results. A day count relative to 1 January
 * 1970 must give the right Gregorian date and weekday on either side of the epoch, and a division
 * must round down even when the numerator is negative.
 */
#include <gtest/gtest.h>

#include "host/calendar.h"

struct CalendarCase {
    int64_t day;
    // month and day_of_month count from 1; day_of_week counts from 0 for Sunday, so a Saturday
    // would be 6.
    int year, month, day_of_month, day_of_week;
};

TEST(Calendar, DayCountsGiveGregorianDatesAndWeekdays)
{
    const CalendarCase cases[] = {
        {0, 1970, 1, 1, 4},          // the epoch is a Thursday
        {-1, 1969, 12, 31, 3},
        {789, 1972, 2, 29, 2},       // first leap day after the epoch
        {11015, 2000, 2, 28, 1},
        {11016, 2000, 2, 29, 2},     // 2000 divides by 400: a leap year
        {11017, 2000, 3, 1, 3},
        {11322, 2000, 12, 31, 0},
        {47540, 2100, 2, 28, 0},
        {47541, 2100, 3, 1, 1},      // 2100 is a century without a leap day
        {19782, 2024, 2, 29, 4},
        {20093, 2025, 1, 5, 0},
        {20453, 2025, 12, 31, 3},
        {-25508, 1900, 3, 1, 4},
        {157113, 2400, 2, 29, 2},
    };
    for (const CalendarCase& c : cases) {
        LocalDate date = date_of_day(c.day);
        EXPECT_EQ(date.year, c.year) << c.day;
        EXPECT_EQ(date.month, c.month) << c.day;
        EXPECT_EQ(date.day, c.day_of_month) << c.day;
        EXPECT_EQ(date.day_of_week, c.day_of_week) << c.day;
    }
}

TEST(Calendar, FloorDivisionRoundsTowardsMinusInfinity)
{
    EXPECT_EQ(floor_divide(86399, 86400), 0);
    // Division that truncates would give 0 here and put the last second before the epoch into day
    // 0 instead of day -1.
    EXPECT_EQ(floor_divide(-1, 86400), -1);
    EXPECT_EQ(floor_divide(-86400, 86400), -1);
    EXPECT_EQ(floor_divide(-86401, 86400), -2);
}
