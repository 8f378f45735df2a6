// The full name as the news server shows it. The form sends UTF-8; the news
// server takes a name from the users file as bytes of its own character set
// (news_charset) and posts it as the From of every article of the account.
// The tables of the character sets are here and nowhere else.
#include "build_settings.h"
#include "store/store.h"

// CP437's characters 0x80 to 0xFF.
static const uint16_t cp437_upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct CodeRange {
    uint32_t first, last;
};

// Spaces other than the blank: each is written as a blank, so that a name
// never differs from another by a space that looks the same.
static const CodeRange other_spaces[] = {
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Characters that show nothing, or nothing of their own: C1 controls, the
// soft hyphen, joiners and other format characters, marks of writing
// direction, fillers, private use, noncharacters. A name that holds one could
// look like another's.
static const CodeRange shown_as_nothing[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
    {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x3164, 0x3164},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

template <size_t count>
static bool in_ranges(uint32_t code, const CodeRange (&ranges)[count])
{
    for (const CodeRange& range : ranges) {
        if (code >= range.first && code <= range.last)
            return true;
    }
    return false;
}

static constexpr bool same_name(const char* one, const char* other)
{
    return *one == *other && (*one == 0 || same_name(one + 1, other + 1));
}

static constexpr Charset news_charset = same_name(NEWS_CHARSET, "CP437")     ? charset_cp437
                                        : same_name(NEWS_CHARSET, "LATIN-1") ? charset_latin1
                                        : same_name(NEWS_CHARSET, "UTF-8")   ? charset_utf8
                                                                             : charset_unknown;
static_assert(news_charset != charset_unknown, "news_charset must be CP437, LATIN-1 or UTF-8");

// The character whose UTF-8 form begins at text[at], and its length in bytes;
// false for bytes that are not UTF-8 (a lone or missing continuation, a form
// longer than needed, a surrogate, past U+10FFFF).
static bool next_character(const Str255& text, size_t at, uint32_t& code, size_t& length)
{
    uint8_t lead = text.bytes[at];
    if (lead < 0x80) {
        code = lead;
        length = 1;
        return true;
    }
    uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    if (at + length > text.length)
        return false;
    for (size_t i = 1; i < length; i++) {
        uint8_t byte = text.bytes[at + i];
        if ((byte & 0xC0) != 0x80)
            return false;
        code = code << 6 | (byte & 0x3F);
    }
    return code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

bool name_in_charset(Charset set, const Str255& sent, Str255& written)
{
    written.length = 0;
    for (size_t at = 0; at < sent.length;) {
        uint32_t code;
        size_t length;
        if (!next_character(sent, at, code, length))
            return false;
        if (in_ranges(code, other_spaces))
            code = ' ';
        if (in_ranges(code, shown_as_nothing))
            return false;
        if (code < 0x80) {
            append_byte(written, (uint8_t)code);
        } else if (set == charset_utf8) {
            append_bytes(written, sent.bytes + at, length);
        } else if (set == charset_latin1) {
            if (code > 0xFF)
                return false;
            append_byte(written, (uint8_t)code);
        } else {
            size_t i = 0;
            while (i < 128 && cp437_upper_half[i] != code)
                i++;
            if (i == 128)
                return false;
            append_byte(written, (uint8_t)(0x80 + i));
        }
        at += length;
    }
    return true;
}

bool news_server_name(const Str255& sent, Str255& written)
{
    return name_in_charset(news_charset, sent, written);
}

bool news_charset_is_utf8()
{
    return news_charset == charset_utf8;
}

// What the news server posts of a name: its first 35 bytes, the From of
// every article of the account.
static const size_t posted_name_length = 35;

static bool is_blank(uint8_t byte)
{
    return byte == ' ' || byte == '\t';
}

void name_key(const uint8_t* name, size_t length, Str255& key)
{
    if (length > posted_name_length)
        length = posted_name_length;
    key.length = 0;
    bool blank_before = false;
    for (size_t i = 0; i < length; i++) {
        if (is_blank(name[i])) {
            blank_before = key.length > 0;
            continue;
        }
        if (blank_before)
            append_byte(key, ' ');
        blank_before = false;
        append_byte(key, upper_ascii(name[i]));
    }
}
