// The search behind find_line's sieve: the first place in a stretch of the
// read area where one of these begins:
//   - a text pair: two bytes equal to the pair's, ASCII letters in either case,
//     and a third byte of the text as far after the first as in the text (a
//     pair alone turns up in too many lines: "99" in a file of numbered
//     entries, the "99" of "user99@" far less often);
//   - a word pair: a byte below 0x30 or from 0x80 on (among them a blank,
//     tab, line feed, quote and comma), then a word byte, a letter in either
//     case: one of a set of them, the bytes that equal a value once the bits
//     of a mask are set;
//   - a high byte: any byte from 0x80 on, which the caller may pass over;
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

// Up to three text pairs, and the word bytes. Two words of one byte each are
// searched for as one set: a folded byte b is a word byte when
// (b | word_mask) == word_value, which holds for both bytes, and for more
// where they differ in more than one bit (the caller checks each place).
struct PairSearch {
    uint8_t text_count;  // 0 to 3
    uint8_t text_first[3], text_second[3];
    uint8_t word_mask, word_value;  // no word: 0 and 0, which no folded byte makes
    // The third byte of each text pair and how far after the pair's first it
    // lies, 2 to 32; 0: none (the pair alone decides).
    uint8_t text_third[3], third_offset[3];
    // word_start_limit (below): the signed bytes below it are taken for bytes
    // before a word; a value the compiler does not see, so that it compares
    // once rather than taking a minimum and comparing.
    int8_t word_start_limit;
};

// The third bytes as the search compares them: a pair without one has its
// second byte for it, which every place of the pair holds.
struct Thirds {
    uint8_t bytes[3];
    uint32_t offsets[3];
    uint32_t reach;  // how far after a place the search looks: 1 at least
};

inline Thirds thirds_of(const PairSearch& search)
{
    Thirds thirds;
    thirds.reach = 1;
    for (int i = 0; i < 3; i++) {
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

// Where a word may begin: after a byte of 0x00-0x0F or 0x20-0x2F, which
// holds the blanks, tabs and line ends between words, the quote in front of
// one and the comma in a list of names.
inline bool before_word(uint8_t byte)
{
    return (byte & 0xD0) == 0;
}

// What the search takes for such a byte: every byte below 0x30, and every
// one from 0x80 on, which come with them in one signed compare; the caller
// tells them apart.
const int8_t word_start_limit = 0x30;

inline bool may_be_before_word(uint8_t byte, const PairSearch& search)
{
    return (int8_t)byte < search.word_start_limit;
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
    if (may_be_before_word(at[0], search) && (folded(at[1]) | search.word_mask) == search.word_value)
        return true;
    if (at[0] >= 0x80)
        return true;
    return quick ? is_quick_stop(at) : is_stop(at);
}

// Vectors where the processor has them for sure (SSE2, NEON): elsewhere the
// compiler would spell each one out byte by byte, at many times the code.
#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON))
#define FIND_PAIR_VECTORS 1
template <int width>
struct Vectors {
    typedef uint8_t Bytes __attribute__((vector_size(width)));
    typedef int8_t Signed __attribute__((vector_size(width)));
};

// The places of one block of width bytes added to places, as bytes whose top
// bit is set: 0xFF from a comparison, or the high byte itself.
template <int width, int texts, bool quick>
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
    typedef typename Vectors<width>::Signed Signed;
    Bytes starts = (Bytes)((Signed)(zero + (uint8_t)search.word_start_limit) > (Signed)first);
    places |= starts & (Bytes)((second_folded | (zero + search.word_mask)) == zero + search.word_value);
    // Only the top bit of a place's byte counts (marks_of, any_place,
    // first_place), which a high byte has.
    places |= first;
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
    return (any & 0x8080808080808080u) != 0;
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
    while (bytes[i] < 0x80)
        i++;
    return i;
#endif
}

// Blocks tested together: the search for three text pairs has work enough in
// each to spare the test of two more, and half the code.
template <int texts>
constexpr int blocks_together()
{
    return texts == 3 ? 2 : 4;
}

// grouped: the caller has passed over the groups of blocks without a place.
template <int width, int texts, bool quick, bool grouped = false>
__attribute__((always_inline)) inline size_t find_places(const uint8_t* bytes, size_t from, size_t end,
                                                         const PairSearch& search)
{
    typedef typename Vectors<width>::Bytes Bytes;
    constexpr int blocks = blocks_together<texts>();
    Thirds thirds = thirds_of(search);
    size_t at = from;
    // Every block read at at + 1 or a third's offset must end inside the stretch.
    while (!grouped && at + blocks * width + thirds.reach <= end) {
        Bytes places = {};
        _Pragma("GCC unroll 4")
        for (int block = 0; block < blocks; block++)
            add_places<width, texts, quick>(places, bytes + at + block * width, search, thirds);
        if (any_place<width>(places))
            break;
        at += blocks * width;
    }
    while (at + width + thirds.reach <= end) {
        Bytes places = {};
        add_places<width, texts, quick>(places, bytes + at, search, thirds);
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

template <int texts, bool quick>
size_t find_places_16(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search)
{
    return find_places<16, texts, quick>(bytes, from, end, search);
}

#if defined(FIND_PAIR_AVX2)
// The groups of blocks here, each tested for a place by one test of the whole
// register (vptest), where the generic test takes four operations; the group
// that holds one is searched again block by block.
template <int texts, bool quick>
__attribute__((target("avx2"))) size_t find_places_32(const uint8_t* bytes, size_t from, size_t end,
                                                      const PairSearch& search)
{
    typedef Vectors<32>::Bytes Bytes;
    constexpr int blocks = blocks_together<texts>();
    Thirds thirds = thirds_of(search);
    size_t at = from;
    while (at + blocks * 32 + thirds.reach <= end) {
        Bytes places = {};
        _Pragma("GCC unroll 4")
        for (int block = 0; block < blocks; block++)
            add_places<32, texts, quick>(places, bytes + at + block * 32, search, thirds);
        __m256i all;
        memcpy(&all, &places, 32);
        if (!_mm256_testz_si256(all, _mm256_set1_epi8((char)0x80)))
            break;
        at += blocks * 32;
    }
    return find_places<32, texts, quick, true>(bytes, at, end, search);
}

// AVX2 needs the processor's support and the system's saving of its registers.
// Two cpuid instructions, each of which a virtual machine traps: leaf 1
// exists on every x86-64 processor, and leaf 7 on every one that has AVX, so
// neither needs the check of the highest leaf.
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

// The search for these kinds of place. Unused text pairs must be (0, 0), as
// must the word's mask and value without a word: no folded byte makes them.
// Two shapes of search: one text pair, or three, each with the word bytes;
// the first wherever it has room, since every place looked for costs the
// search a few operations on each block. wide: with AVX2 when the processor
// has it, worth the asking (cpuid, which a virtual machine traps) for a long
// file only. quick: every CR may be a stop; the quick search, two operations
// a block less, is the wide one's alone: the program's size has no room for
// a narrow one as well, and a short file's search costs little either way.
inline PlaceFinder* place_finder(const PairSearch& search, bool wide, bool quick)
{
    bool one_pair = search.text_count <= 1;
#if defined(FIND_PAIR_AVX2)
    if (wide && has_avx2()) {
        if (quick)
            return one_pair ? find_places_32<1, true> : find_places_32<3, true>;
        return one_pair ? find_places_32<1, false> : find_places_32<3, false>;
    }
#endif
    (void)wide;
    (void)quick;
    return one_pair ? find_places_16<1, false> : find_places_16<3, false>;
}
#else
// The exact search, as the vectors' narrow one is.
inline size_t find_places_plain(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search)
{
    for (size_t at = from; at + 1 < end; at++) {
        if (pair_at(bytes + at, end - at, search, false))
            return at;
    }
    return end;
}

typedef size_t PlaceFinder(const uint8_t* bytes, size_t from, size_t end, const PairSearch& search);

inline PlaceFinder* place_finder(const PairSearch&, bool, bool)
{
    return find_places_plain;
}
#endif
