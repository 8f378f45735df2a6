// The search behind find_line's sieve: the first place in a stretch of the
// read area where one of these begins:
//   - a text pair: two bytes equal to the pair's, ASCII letters in either case,
//     and a third byte of the text as far after the first as in the text (a
//     pair alone turns up in too many lines: "99" in a file of numbered
//     entries, the "99" of "user99@" far less often);
//   - a word pair: a byte below 0x23 (a blank, tab, quote, line feed or other
//     control byte), then the word byte, a letter in either case;
//   - a stop: a Ctrl-Z, or a CR not followed by a line feed; a quick search
//     (for a file that has shown no CR yet) takes every CR for a stop, at two
//     vector operations less, and the caller passes over a CR that a line
//     feed follows.
// Bytes are compared after an OR with 0x20, which takes a letter in either
// case and lets a few other bytes stand in for each other ('@' for '`', say):
// the caller checks each place found. The compiler's vector types do the work
// 16 bytes at a time (SSE2 on x86-64, NEON on arm64, plain words where there
// is neither), and 32 with AVX2 where the processor has it; a plain loop
// where the compiler has no vector types.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define FIND_PAIR_AVX2 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct PairSearch {
    uint8_t text_count;  // 0 to 2; 1 at most with a word
    uint8_t text_first[2], text_second[2];
    bool has_word;
    uint8_t word;
    // The third byte of each text pair and how far after the pair's first it
    // lies, 2 to 32; 0: none (the pair alone decides).
    uint8_t text_third[2], third_offset[2];
};

// The third bytes as the search compares them: a pair without one has its
// second byte for it, which every place of the pair holds.
struct Thirds {
    uint8_t bytes[2];
    uint32_t offsets[2];
    uint32_t reach;  // how far after a place the search looks: 1 at least
};

inline Thirds thirds_of(const PairSearch& search)
{
    Thirds thirds;
    thirds.reach = 1;
    for (int i = 0; i < 2; i++) {
        bool none = i >= search.text_count || search.third_offset[i] == 0;
        thirds.bytes[i] = none ? search.text_second[i] : search.text_third[i];
        thirds.offsets[i] = none ? 1 : search.third_offset[i];
        if (thirds.offsets[i] > thirds.reach)
            thirds.reach = thirds.offsets[i];
    }
    return thirds;
}

inline uint8_t folded(uint8_t byte)
{
    return (uint8_t)(byte | 0x20);
}

inline bool is_stop(const uint8_t* at)
{
    return at[0] == 0x1A || (at[0] == 0x0D && at[1] != 0x0A);
}

// A stop for the quick search: a Ctrl-Z or any CR.
inline bool is_quick_stop(const uint8_t* at)
{
    return at[0] == 0x1A || at[0] == 0x0D;
}

// Whether a place begins at at, with room bytes of the stretch from at on
// (2 at least); a text pair whose third byte lies past them is no place.
inline bool pair_at(const uint8_t* at, size_t room, const PairSearch& search, bool quick)
{
    for (int i = 0; i < search.text_count; i++) {
        uint32_t offset = search.third_offset[i];
        if (folded(at[0]) == search.text_first[i] && folded(at[1]) == search.text_second[i]
            && (offset == 0 || (offset < room && folded(at[offset]) == search.text_third[i])))
            return true;
    }
    return (search.has_word && at[0] < 0x23 && folded(at[1]) == search.word)
           || (quick ? is_quick_stop(at) : is_stop(at));
}

// Vectors where the processor has them for sure (SSE2, NEON): elsewhere the
// compiler would spell each one out byte by byte, at many times the code.
#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON))
#define FIND_PAIR_VECTORS 1
template <int width>
struct Vectors {
    typedef uint8_t Bytes __attribute__((vector_size(width)));
};

// The places of one block of width bytes added to places, as bytes of 0xFF.
template <int width, int texts, bool word, bool quick>
__attribute__((always_inline)) inline void add_places(typename Vectors<width>::Bytes& places, const uint8_t* at,
                                                      const PairSearch& search, const Thirds& thirds)
{
    typedef typename Vectors<width>::Bytes Bytes;
    Bytes zero = {};
    Bytes first, second;
    memcpy(&first, at, width);
    memcpy(&second, at + 1, width);
    Bytes first_folded = first | (zero + 0x20), second_folded = second | (zero + 0x20);
    if (quick)
        places |= (Bytes)(first == zero + 0x1A) | (Bytes)(first == zero + 0x0D);
    else
        places |= (Bytes)(first == zero + 0x1A) | ((Bytes)(first == zero + 0x0D) & ~(Bytes)(second == zero + 0x0A));
    for (int i = 0; i < texts; i++) {
        Bytes third;
        memcpy(&third, at + thirds.offsets[i], width);
        places |= (Bytes)(first_folded == zero + search.text_first[i])
                  & (Bytes)(second_folded == zero + search.text_second[i])
                  & (Bytes)((third | (zero + 0x20)) == zero + thirds.bytes[i]);
    }
    if (word)
        places |= (Bytes)(first < zero + 0x23) & (Bytes)(second_folded == zero + search.word);
}

#if defined(__SSE2__)
// The marks of the bytes set, one bit per byte: of 16 bytes, or of 32 in two halves.
template <int width>
__attribute__((always_inline)) inline uint32_t marks_of(const typename Vectors<width>::Bytes& places)
{
    __m128i halves[width / 16];
    memcpy(halves, &places, width);
    uint32_t marks = 0;
    for (int i = 0; i < width / 16; i++)
        marks |= (uint32_t)_mm_movemask_epi8(halves[i]) << (16 * i);
    return marks;
}
#endif

template <int width>
__attribute__((always_inline)) inline bool any_place(const typename Vectors<width>::Bytes& places)
{
#if defined(__SSE2__)
    __m128i halves[width / 16];
    memcpy(halves, &places, width);
    __m128i any = halves[0];
    for (int i = 1; i < width / 16; i++)
        any |= halves[i];
    return _mm_movemask_epi8(any) != 0;
#else
    uint64_t words[width / 8];
    memcpy(words, &places, width);
    uint64_t any = 0;
    for (uint64_t word : words)
        any |= word;
    return any != 0;
#endif
}

template <int width>
__attribute__((always_inline)) inline size_t first_place(const typename Vectors<width>::Bytes& places)
{
#if defined(__SSE2__)
    return (size_t)__builtin_ctz(marks_of<width>(places));
#else
    uint8_t bytes[width];
    memcpy(bytes, &places, width);
    size_t i = 0;
    while (bytes[i] == 0)
        i++;
    return i;
#endif
}

template <int width, int texts, bool word, bool quick>
__attribute__((always_inline)) inline size_t find_places(const uint8_t* bytes, size_t from, size_t end,
                                                         const PairSearch& search)
{
    typedef typename Vectors<width>::Bytes Bytes;
    Thirds thirds = thirds_of(search);
    size_t at = from;
    // Every block read at at + 1 or a third's offset must end inside the stretch.
    while (at + 4 * width + thirds.reach <= end) {
        Bytes places = {};
        _Pragma("GCC unroll 4")
        for (int block = 0; block < 4; block++)
            add_places<width, texts, word, quick>(places, bytes + at + block * width, search, thirds);
        if (any_place<width>(places))
            break;
        at += 4 * width;
    }
    while (at + width + thirds.reach <= end) {
        Bytes places = {};
        add_places<width, texts, word, quick>(places, bytes + at, search, thirds);
        if (any_place<width>(places))
            return at + first_place<width>(places);
        at += width;
    }
    for (; at + 1 < end; at++) {
        if (pair_at(bytes + at, end - at, search, quick))
            return at;
    }
    return end;
}

template <int texts, bool word, bool quick>
size_t find_places_16(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search)
{
    return find_places<16, texts, word, quick>(bytes, from, end, search);
}

#if defined(FIND_PAIR_AVX2)
template <int texts, bool word, bool quick>
__attribute__((target("avx2"))) size_t find_places_32(const uint8_t* bytes, size_t from, size_t end,
                                                      const PairSearch& search)
{
    return find_places<32, texts, word, quick>(bytes, from, end, search);
}

// AVX2 needs the processor's support and the system's saving of its registers.
// Two cpuid instructions, each of which a virtual machine traps (about 3
// microseconds here): leaf 1 exists on every x86-64 processor, and leaf 7 on
// every one that has AVX, so neither needs the check of the highest leaf.
inline bool has_avx2()
{
    static int known = -1;
    if (known < 0) {
        unsigned a, b, c, d;
        known = 0;
        __cpuid(1, a, b, c, d);
        if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
            unsigned low, high;
            __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            __cpuid_count(7, 0, a, b, c, d);
            if ((low & 6) == 6 && (b & bit_AVX2))
                known = 1;
        }
    }
    return known == 1;
}
#endif

typedef size_t PlaceFinder(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search);

// The search for these kinds of place. Unused text pairs must be (0, 0),
// which no folded byte makes. No search has two text pairs and a word. wide:
// with AVX2 when the processor has it, worth the asking (cpuid, which a
// virtual machine traps) for a long file only. quick: every CR is a stop.
inline PlaceFinder* place_finder(const PairSearch& search, bool wide, bool quick)
{
#if defined(FIND_PAIR_AVX2)
    if (wide && has_avx2()) {
        if (quick)
            return search.has_word ? find_places_32<1, true, true> : find_places_32<2, false, true>;
        return search.has_word ? find_places_32<1, true, false> : find_places_32<2, false, false>;
    }
#endif
    (void)wide;
    // One text pair is searched as two with the second unused: one copy of
    // the code less, for a compare more.
    if (quick)
        return search.has_word ? find_places_16<1, true, true> : find_places_16<2, false, true>;
    return search.has_word ? find_places_16<1, true, false> : find_places_16<2, false, false>;
}
#else
template <bool quick>
size_t find_places_plain(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search)
{
    for (size_t at = from; at + 1 < end; at++) {
        if (pair_at(bytes + at, end - at, search, quick))
            return at;
    }
    return end;
}

typedef size_t PlaceFinder(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search);

inline PlaceFinder* place_finder(const PairSearch&, bool, bool quick)
{
    return quick ? find_places_plain<true> : find_places_plain<false>;
}
#endif
