// The Str255 helpers that are worth one copy rather than one at each call:
// the decimals and the letter case of the 26 ASCII letters.
#include "host/str255.h"

// Fills backwards from end, lowest digit first, and writes no terminating zero: 305 stores '5',
// '0', '3' and returns end - 3, so the length is end minus the result.
char* decimal_text(char* end, uint64_t number)
{
    // The test comes after the first digit, so that 0 gives "0" and not an empty text.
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
    // The lengths are compared first, since the span compare reads length bytes from both sides.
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

void append_bytes(Str255& text, const void* bytes, size_t count)
{
    // Cannot wrap below zero, as length is at most 255. With length 250 and count 10, room is 5
    // and the last 5 bytes are dropped.
    size_t room = 255 - text.length;
    if (count > room)
        count = room;
    memcpy(text.bytes + text.length, bytes, count);
    text.length = (uint8_t)(text.length + count);
}

void append(Str255& text, const Str255& tail)
{
    append_bytes(text, tail.bytes, tail.length);
}

void append(Str255& text, const char* zero_terminated)
{
    append_bytes(text, zero_terminated, strlen(zero_terminated));
}

void append_byte(Str255& text, uint8_t byte)
{
    append_bytes(text, &byte, 1);
}

Str255 text_of(const char* zero_terminated)
{
    Str255 text;
    // Must precede the append, which reads length; bytes past length stay unset.
    text.length = 0;
    append(text, zero_terminated);
    return text;
}

Str255 join(const Str255& head, const Str255& tail)
{
    Str255 text = head;
    append(text, tail);
    return text;
}

void copy_to_zero_terminated(const Str255& text, char (&out)[256])
{
    // At most 255 bytes are copied, so the closing zero fits even after a full text.
    size_t count = text.length;
    const void* zero = memchr(text.bytes, 0, count);
    if (zero)
        count = (size_t)((const uint8_t*)zero - text.bytes);
    memcpy(out, text.bytes, count);
    out[count] = 0;
}
