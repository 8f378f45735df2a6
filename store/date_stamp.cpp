// The date of a users-file entry, as in mail and news headers:
// "Sun, 5 Jan 2025 09:03:07 EST". The zone label is TZ's first three bytes,
// taken as they stand; the time is not shifted by it.
#include "host/host.h"
#include "store/store.h"

// Three letters a name, one after the other: a text needs no relocation at
// the program's start, as a table of pointers to the names would.
static const char day_names[] = "SunMonTueWedThuFriSat";
static const char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

static void append_decimal(Str255& text, uint32_t number)
{
    char digits[10];
    char* start = decimal_text(digits + sizeof digits, number);
    append_bytes(text, start, (size_t)(digits + sizeof digits - start));
}

Str255 number_text(int16_t number)
{
    Str255 text = text_of(number < 0 ? "-" : "");
    append_decimal(text, number < 0 ? (uint32_t)(-(int32_t)number) : (uint32_t)number);
    return text;
}

Str255 two_digits(uint16_t number)
{
    Str255 text = text_of(number < 10 ? "0" : "");
    append_decimal(text, number);
    return text;
}

// The name at index of count names, from the host's date: nothing for an
// index outside them.
static void append_name(Str255& text, const char* names, int32_t count, int32_t index)
{
    if (index >= 0 && index < count)
        append_bytes(text, names + 3 * index, 3);
}

Str255 date_stamp()
{
    LocalDateTime now = local_date_time();
    const LocalDate& date = now.date;
    const LocalTime& time = now.time;
    Str255 stamp;
    stamp.length = 0;
    append_name(stamp, day_names, 7, date.day_of_week);
    append(stamp, ", ");
    append(stamp, number_text((int16_t)date.day));
    append(stamp, " ");
    append_name(stamp, month_names, 12, date.month - 1);
    append(stamp, " ");
    append(stamp, number_text((int16_t)date.year));
    append(stamp, " ");
    append(stamp, two_digits((uint16_t)time.hour));
    append(stamp, ":");
    append(stamp, two_digits((uint16_t)time.minute));
    append(stamp, ":");
    append(stamp, two_digits((uint16_t)time.second));
    append(stamp, " ");
    Str255 zone = get_env(text_of("TZ"));
    if (zone.length == 0)
        append(stamp, "-0000");
    else
        append_bytes(stamp, zone.bytes, zone.length < 3 ? zone.length : 3);
    return stamp;
}
