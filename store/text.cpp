// Case folding of the 26 ASCII letters only; every other byte stays as it is.
#include "store/store.h"

Str255 upper_case(const Str255& text)
{
    Str255 result = text;
    for (size_t i = 0; i < result.length; i++) {
        // The capital lies 32 below its small letter: "a", 97, becomes "A", 65.
        if (result.bytes[i] >= 'a' && result.bytes[i] <= 'z')
            result.bytes[i] = (uint8_t)(result.bytes[i] - 32);
    }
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

bool same_text(const Str255& first, const Str255& second)
{
    // Folding keeps the length, so texts of different lengths cannot match, and one length bounds
    // the comparison of both below.
    if (first.length != second.length)
        return false;
    Str255 upper_first = upper_case(first);
    Str255 upper_second = upper_case(second);
    // Zero bytes are compared like any others, and two empty texts are the same.
    return memcmp(upper_first.bytes, upper_second.bytes, first.length) == 0;
}
