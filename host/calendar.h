// The Gregorian calendar counted in days from 1970-01-01 (a Thursday), for
// hosts whose clock gives seconds rather than a date.
#pragma once

#include "host/host.h"

inline int64_t floor_divide(int64_t number, int64_t divisor)
{
    int64_t quotient = number / divisor;
    return (number % divisor < 0) ? quotient - 1 : quotient;
}

inline LocalDate date_of_day(int64_t day)
{
    // Counted in 400-year eras from 0000-03-01, so that the leap day ends a year.
    int64_t shifted = day + 719468;
    int64_t era = floor_divide(shifted, 146097);
    int64_t of_era = shifted - era * 146097;
    int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_from_march = (5 * of_year + 2) / 153;
    LocalDate date;
    date.day = (int32_t)(of_year - (153 * month_from_march + 2) / 5 + 1);
    date.month = (int32_t)(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    date.year = (int32_t)(year_of_era + era * 400 + (date.month <= 2 ? 1 : 0));
    date.day_of_week = (int32_t)(day - floor_divide(day + 4, 7) * 7 + 4);
    return date;
}

// The day counted from 1970-01-01 of a date of the Gregorian calendar.
inline int64_t day_of_date(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    int64_t era = floor_divide(year, 400);
    int64_t year_of_era = year - era * 400;
    int64_t of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + of_year;
    return era * 146097 + of_era - 719468;
}
