// find_line's sieve over the read area (line_sieve.cpp, made ready in
// line_sieve_texts.cpp), on the search of find_pair.h: which lines may hold
// one of the sieve's texts.
#pragma once

#include "host/find_pair.h"
#include "host/host.h"

// A sieve made ready for the search: a pair of bytes of each text, and where
// it lies in the text; or a word of one byte, found by the byte before it.
struct Sifting {
    PairSearch search;
    PlaceFinder* find;
    bool wide;
    bool quick;  // no CR seen yet: the quick search, which takes every CR for a stop
    bool high_bytes;  // a line that holds a byte from 0x80 on is worth the test
    const Str255* texts[3];
    uint32_t pair_offsets[3];
    uint8_t words[2];
    int word_count;
};

// False when every line must be tested.
bool sifting_of(const LineSieve& sieve, Sifting& sifting);
// The search for the sifting's place kinds, for its file (wide) and the CRs seen so far (quick).
void choose_finder(Sifting& sifting);
// Tests the lines from the position on that the sieve lets through and passes
// over the others, as far as the lines lie whole in the read area and ahead
// of the line of a Ctrl-Z or of a CR without a line feed after it: there a
// line is its bytes up to the line feed, without a CR right before it, of
// which the first 255 count, as in line_in_area. The first line is always
// tested (no line feed before it lies in the area). True when the test held,
// the position then after that line; false with the position at the first
// line not judged.
bool sift_lines(TextFile& file, Sifting& sifting, LineTest* test, const void* context);
