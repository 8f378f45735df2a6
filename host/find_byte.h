// memchr for tarnic on x86-64, which links no C library: sixteen bytes at a
// time, since the duplicate check runs it over every line of the users file.
// Only aligned blocks are loaded, so no load reaches into a page that may not
// exist; the bytes before the start or past the end are masked off.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <emmintrin.h>

inline const void* find_byte(const void* bytes, int wanted, size_t count)
{
    if (count == 0)
        return nullptr;
    const uint8_t* at = (const uint8_t*)bytes;
    const uint8_t* end = at + count;
    const __m128i pattern = _mm_set1_epi8((char)wanted);
    const uint8_t* block = (const uint8_t*)((uintptr_t)at & ~(uintptr_t)15);
    unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i*)block), pattern));
    mask &= ~0u << (at - block);
    for (;;) {
        if (mask != 0) {
            const uint8_t* found = block + __builtin_ctz(mask);
            return found < end ? found : nullptr;
        }
        block += 16;
        if (block >= end)
            return nullptr;
        mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i*)block), pattern));
    }
}
