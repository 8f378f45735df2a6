// memchr for tarnic on x86 with SSE2, in place of musl's, which looks at one
// word at a time: the duplicate check runs it over every line of the users
// file, and with musl's a long file's check takes markedly longer
// (scripts/bench shows it). Other processors keep musl's.
#if defined(__SSE2__)
#include "host/find_byte.h"

extern "C" void* memchr(const void* bytes, int wanted, size_t count)
{
    return (void*)find_byte(bytes, wanted, count);
}
#endif
