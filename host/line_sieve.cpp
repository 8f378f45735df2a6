// find_line's sieve: the pass over the read area from one place found to the
// next, which tests only the lines found (the pairs it looks for come from
// line_sieve_texts.cpp).
#include "host/line_sieve.h"
#include "host/text_file_impl.h"

void choose_finder(Sifting& sifting)
{
    sifting.find = place_finder(sifting.search, sifting.wide, sifting.quick);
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
