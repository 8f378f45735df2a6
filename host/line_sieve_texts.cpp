// find_line's sieve made ready: the texts a line must hold made into the
// pairs that the search of find_pair.h looks for. It runs once for each
// search, so it is compiled as the rest and not for speed as the pass.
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
