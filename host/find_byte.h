// memchr for tarnic on x86 with SSE2 (host/linux_memchr.cpp): 64 bytes at a time,
// since the duplicate check runs it over every line of the users file.
// Only aligned 64-byte chunks that hold a byte of the range are loaded, so no
// load reaches into a page that may not exist; bytes before the start or past
// the end are never reported.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <emmintrin.h>

// The bits of the bytes equal to the pattern in the 64-byte aligned chunk.
static inline uint64_t matches_in_chunk(const uint8_t* chunk, __m128i pattern)
{
    const __m128i* blocks = (const __m128i*)chunk;
    uint64_t m0 = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(blocks), pattern));
    uint64_t m1 = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(blocks + 1), pattern));
    uint64_t m2 = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(blocks + 2), pattern));
    uint64_t m3 = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(blocks + 3), pattern));
    return m0 | m1 << 16 | m2 << 32 | m3 << 48;
}

inline const void* find_byte(const void* bytes, int wanted, size_t count)
{
    if (count == 0)
        return nullptr;
    const uint8_t* at = (const uint8_t*)bytes;
    const uint8_t* end = at + count;
    const __m128i pattern = _mm_set1_epi8((char)wanted);
    const uint8_t* chunk = (const uint8_t*)((uintptr_t)at & ~(uintptr_t)63);
    uint64_t mask = matches_in_chunk(chunk, pattern) & (~(uint64_t)0 << (at - chunk));
    while (mask == 0) {
        chunk += 64;
        if (chunk >= end)
            return nullptr;
        mask = matches_in_chunk(chunk, pattern);
    }
    const uint8_t* found = chunk + __builtin_ctzll(mask);
    return found < end ? found : nullptr;
}
