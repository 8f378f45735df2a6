// The Str255 helpers that are worth one copy rather than one at each call:
// the decimals and the letter case of the 26 ASCII letters.
#include "host/str255.h"

char* decimal_text(char* end, uint64_t number)
{
    do {
        *--end = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return end;
}

Str255 upper_case(const Str255& text)
{
    Str255 result = text;
    for (size_t i = 0; i < result.length; i++)
        result.bytes[i] = upper_ascii(result.bytes[i]);
    return result;
}

Str255 lower_case(const Str255& text)
{
    Str255 result = text;
    for (size_t i = 0; i < result.length; i++) {
        if (result.bytes[i] >= 'A' && result.bytes[i] <= 'Z')
            result.bytes[i] = (uint8_t)(result.bytes[i] + 32);
    }
    return result;
}

bool same_bytes_ignoring_case(const Str255& text, const uint8_t* bytes, size_t length)
{
    return length == text.length && same_span_ignoring_case(text.bytes, bytes, length);
}

bool same_text_ignoring_case(const Str255& first, const Str255& second)
{
    return same_bytes_ignoring_case(first, second.bytes, second.length);
}

bool is_ascii(const Str255& text)
{
    for (size_t i = 0; i < text.length; i++) {
        if (text.bytes[i] >= 0x80)
            return false;
    }
    return true;
}
