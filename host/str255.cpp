// The Str255 helpers that are worth one copy rather than one at each call.
#include "host/str255.h"

char* decimal_text(char* end, uint64_t number)
{
    do {
        *--end = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return end;
}
