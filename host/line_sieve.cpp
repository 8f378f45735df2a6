// find_line's sieve: the texts a line must hold made into the pairs that the
// search of find_pair.h looks for, and the pass over the read area from one
// place found to the next, which tests only the lines found.
#include "host/line_sieve.h"
#include "host/text_file_impl.h"

// Roughly how often a byte turns up in a users file, from 1 (seldom) up; the
// sieve looks for the text's pair of least common bytes, so that few places
// need the whole text compared.
static int commonness(uint8_t byte)
{
    byte = upper_ascii(byte);
    if (byte != 0 && memchr(" \"#<>/:,.@", byte, 10))
        return 8;
    if (byte >= 'A' && byte <= 'Z')
        return memchr("ETAOINSRHL", byte, 10) ? 7 : memchr("DCUMFPGWYB", byte, 10) ? 5 : 2;
    if (byte >= '0' && byte <= '9')
        return byte <= '5' ? 5 : 4;  // dates are full of the low digits
    return 3;
}

void choose_finder(Sifting& sifting)
{
    sifting.find = place_finder(sifting.search, sifting.wide, sifting.quick);
}

bool sifting_of(const LineSieve& sieve, Sifting& sifting)
{
    PairSearch& search = sifting.search;
    memset(&sifting, 0, sizeof sifting);
    for (int k = 0; k < 3; k++) {
        const Str255* text = sieve.texts[k];
        if (!text)
            continue;
        if (text->length == 0)
            return false;
        // A line's text never holds a line feed, a CR or a Ctrl-Z.
        if (holds_byte(*text, line_feed) || holds_byte(*text, carriage_return) || holds_byte(*text, end_of_file_mark))
            continue;
        if (text->length == 1) {
            if (!sieve.words[k] || sifting.word_count == 2)
                return false;
            sifting.words[sifting.word_count++] = text->bytes[0];
            continue;
        }
        // An address's domain is shared by many entries: its pair comes from
        // in front of the "@" where there are two bytes there.
        const void* at_sign = memchr(text->bytes, '@', text->length);
        uint32_t pairs = at_sign && (const uint8_t*)at_sign - text->bytes >= 2
                             ? (uint32_t)((const uint8_t*)at_sign - text->bytes) - 1
                             : text->length - 1u;
        uint32_t best = 0;
        for (uint32_t i = 1; i < pairs; i++) {
            if (commonness(text->bytes[i]) + commonness(text->bytes[i + 1])
                < commonness(text->bytes[best]) + commonness(text->bytes[best + 1]))
                best = i;
        }
        int n = search.text_count++;
        search.text_first[n] = folded(text->bytes[best]);
        search.text_second[n] = folded(text->bytes[best + 1]);
        // The third byte: an address's "@", which ends its local part at one
        // place only; otherwise the least common byte shortly after the pair.
        uint32_t last = text->length - 1u < best + 32 ? text->length - 1u : best + 32;
        uint32_t at_index = at_sign ? (uint32_t)((const uint8_t*)at_sign - text->bytes) : 0;
        bool at_sign_after = at_index > best + 1 && at_index <= last;
        uint32_t third = at_sign_after ? at_index : 0;
        for (uint32_t i = best + 2; !at_sign_after && i <= last; i++) {
            if (third == 0 || commonness(text->bytes[i]) < commonness(text->bytes[third]))
                third = i;
        }
        if (third != 0) {
            search.text_third[n] = folded(text->bytes[third]);
            search.third_offset[n] = (uint8_t)(third - best);
        }
        sifting.texts[n] = text;
        sifting.pair_offsets[n] = best;
    }
    // The word bytes as one set: the bits in which the two differ masked.
    if (sifting.word_count > 0) {
        uint8_t first = folded(sifting.words[0]), last = folded(sifting.words[sifting.word_count - 1]);
        search.word_mask = (uint8_t)(first ^ last);
        search.word_value = (uint8_t)(first | search.word_mask);
    }
    search.word_start_limit = word_start_limit;
    sifting.high_bytes = sieve.high_bytes;
    sifting.quick = true;
    choose_finder(sifting);
    return true;
}

// Where the line that holds the byte at at begins; a line feed lies in front
// of it in the area.
static uint32_t line_start_before(const uint8_t* area, uint32_t at)
{
    while (area[at - 1] != line_feed)
        at--;
    return at;
}

// Whether the place found at at is a line worth testing, and which.
static bool line_of_place(const uint8_t* area, uint32_t at, uint32_t start, uint32_t end, const Sifting& sifting,
                          uint32_t& line)
{
    if (area[at] >= 0x80 && sifting.high_bytes) {
        line = line_start_before(area, at);
        return true;
    }
    for (int k = 0; k < sifting.word_count; k++) {
        if (before_word(area[at]) && upper_ascii(area[at + 1]) == upper_ascii(sifting.words[k])) {
            line = area[at] == line_feed ? at + 1 : line_start_before(area, at);
            return true;
        }
    }
    for (int k = 0; k < sifting.search.text_count; k++) {
        const Str255& text = *sifting.texts[k];
        uint32_t offset = sifting.pair_offsets[k];
        if (at >= start + offset && at - offset + text.length <= end
            && same_span_ignoring_case(area + at - offset, text.bytes, text.length)) {
            line = line_start_before(area, at);
            return true;
        }
    }
    return false;
}

// Whether the bytes of the line up to its line feed at line_end are its text
// (without a CR right before the line feed): no Ctrl-Z and no other CR.
static bool in_place(const uint8_t* area, uint32_t line, uint32_t line_end)
{
    const uint8_t* first_return = (const uint8_t*)memchr(area + line, carriage_return, line_end - line);
    return (!first_return || first_return == area + line_end - 1)
           && !memchr(area + line, end_of_file_mark, line_end - line);
}

bool sift_lines(TextFile& file, Sifting& sifting, LineTest* test, const void* context)
{
    const uint8_t* area = file.read_area;
    uint32_t start = file.position;
    uint32_t end = file.filled;
    while (end > start && area[end - 1] != line_feed)
        end--;
    if (end == start)
        return false;
    uint32_t line = start;
    for (;;) {
        uint32_t line_end = (uint32_t)((const uint8_t*)memchr(area + line, line_feed, end - line) - area);
        if (!in_place(area, line, line_end)) {
            file.position = line;
            return false;
        }
        uint32_t length = line_end - line;
        if (length > 0 && area[line_end - 1] == carriage_return)
            length--;
        if (test(context, area + line, length < 255 ? length : 255)) {
            file.position = line_end + 1;
            return true;
        }
        // The next line through the sieve, from the line feed before it on.
        uint32_t from = line_end;
        for (;;) {
            uint32_t at = (uint32_t)sifting.find(area, from, end, sifting.search);
            if (at == end) {
                file.position = end;
                return false;
            }
            if (is_stop(area + at)) {
                file.position = line_start_before(area, at);
                return false;
            }
            if (line_of_place(area, at, start, end, sifting, line))
                break;
            // A CR before a line feed: lines end in CR LF here, so the exact search.
            if (sifting.quick && area[at] == carriage_return) {
                sifting.quick = false;
                choose_finder(sifting);
            }
            from = at + 1;
        }
    }
}
