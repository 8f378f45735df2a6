// The full name as the news server shows it. The form sends UTF-8; the news
// server takes a name from the users file as bytes of its own character set
// (news_charset) and posts it as the From of every article of the account,
// Debian's converting a LATIN-1 one into CP437 on the way. Two names are the
// same when it would show them alike, letter case and accents aside. The
// tables of the character sets are here and nowhere else.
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

static bool in_ranges(uint32_t code, const CodeRange* ranges, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (code >= ranges[i].first && code <= ranges[i].last)
            return true;
    }
    return false;
}

static bool is_other_space(uint32_t code)
{
    return in_ranges(code, other_spaces, sizeof other_spaces / sizeof other_spaces[0]);
}

static bool shows_nothing(uint32_t code)
{
    return in_ranges(code, shown_as_nothing, sizeof shown_as_nothing / sizeof shown_as_nothing[0]);
}

// What Debian's jamnntpd posts for the bytes 0x80 to 0xFF of a LATIN-1 name:
// its /etc/jamnntpd.xlat converts a post's From from iso-8859-1 into the
// message base's CP437 through /usr/share/jamnntpd/xlat/iso_437.chs, which
// reads 0x80 to 0x9F as windows-1252 and gives a letter CP437 lacks as an
// ASCII one (Sýsop posts as Sysop). A CP437 byte, an ASCII byte, or below
// 0x20 the number of a longer text in posted_texts, counted from 1.
static const uint8_t posted_latin1_bytes[128] = {
    1,    '?',  '\'', 0x9F, '"',  2,    '+',  3,     // 80
    '^',  4,    'S',  '<',  5,    '?',  'Z',  '?',   // 88
    '?',  '\'', '\'', '"',  '"',  'o',  '-',  6,     // 90
    '~',  7,    's',  '>',  8,    '?',  'z',  'Y',   // 98
    0xFF, 0xAD, 0x9B, 0x9C, '?',  0x9D, '|',  'S',   // A0
    '"',  9,    0xA6, 0xAE, 0xAA, '-',  10,   '-',   // A8
    0xF8, 0xF1, 0xFD, 11,   '\'', 0xE6, 'P',  0xFA,  // B0
    ',',  '1',  0xA7, 0xAF, 0xAC, 0xAB, 12,   0xA8,  // B8
    'A',  'A',  'A',  'A',  0x8E, 0x8F, 0x92, 0x80,  // C0
    'E',  0x90, 'E',  'E',  'I',  'I',  'I',  'I',   // C8
    'D',  0xA5, 'O',  'O',  'O',  'O',  0x99, 'x',   // D0
    'O',  'U',  'U',  'U',  0x9A, 'Y',  13,   0xE1,  // D8
    0x85, 0xA0, 0x83, 'a',  0x84, 0x86, 0x91, 0x87,  // E0
    0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // E8
    'd',  0xA4, 0x95, 0xA2, 0x93, 'o',  0x94, 0xF6,  // F0
    'o',  0x97, 0xA3, 0x96, 0x81, 'y',  14,   0x98,  // F8
};
static const char posted_texts[][5] = {"EUR", "...", "++", "o/oo", "OE", "--",   "[TM]",
                                       "oe",  "(c)", "(R)", "^3",  " 3/4", "Th", "th"};

size_t posted_latin1(uint8_t byte, const uint8_t*& posted)
{
    posted = &posted_latin1_bytes[byte - 0x80];
    if (*posted >= 0x20)
        return 1;
    posted = (const uint8_t*)posted_texts[*posted - 1];
    return strnlen((const char*)posted, 4);
}

// The letters of Latin-1 and of Latin Extended-A, U+00C0 to U+017F: the
// ASCII capital of the letter each is built on, or how far below it its own
// capital lies (0: it is one, or it is no letter).
static const uint8_t latin_folds[192] = {
    'A', 'A', 'A', 'A', 'A', 'A', 0,   'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  // C0
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0,   'O', 'U', 'U', 'U', 'U', 'Y', 0,   0,    // D0
    'A', 'A', 'A', 'A', 'A', 'A', 32,  'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  // E0
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0,   'O', 'U', 'U', 'U', 'U', 'Y', 32,  'Y',  // F0
    'A', 'A', 'A', 'A', 'A', 'A', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'D', 'D',  // 100
    'D', 'D', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'G', 'G', 'G', 'G',  // 110
    'G', 'G', 'G', 'G', 'H', 'H', 'H', 'H', 'I', 'I', 'I', 'I', 'I', 'I', 'I', 'I',  // 120
    'I', 'I', 0,   1,   'J', 'J', 'K', 'K', 0,   'L', 'L', 'L', 'L', 'L', 'L', 'L',  // 130
    'L', 'L', 'L', 'N', 'N', 'N', 'N', 'N', 'N', 0,   0,   1,   'O', 'O', 'O', 'O',  // 140
    'O', 'O', 0,   1,   'R', 'R', 'R', 'R', 'R', 'R', 'S', 'S', 'S', 'S', 'S', 'S',  // 150
    'S', 'S', 'T', 'T', 'T', 'T', 'T', 'T', 'U', 'U', 'U', 'U', 'U', 'U', 'U', 'U',  // 160
    'U', 'U', 'U', 'U', 'W', 'W', 'Y', 'Y', 'Y', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'S',  // 170
};

// Small letters of Greek and Cyrillic, and where their capitals lie: below
// them by the distance given, or in pairs, the capital first (1) or second
// (-1).
struct SmallLetters {
    uint16_t first, last;
    int16_t capital;
};
static const SmallLetters small_letters[] = {
    {0x3B1, 0x3C1, 0x20}, {0x3C3, 0x3CB, 0x20}, {0x430, 0x44F, 0x20}, {0x450, 0x45F, 0x50},
    {0x460, 0x481, 1},    {0x48A, 0x4BF, 1},    {0x4C1, 0x4CE, -1},   {0x4D0, 0x4FF, 1},
};

// Capitals with an accent and the letter under it, and the folds the
// ranges above do not give: the final sigma, Cyrillic's palochka, the micro
// sign (CP437's mu), CP437's f with a hook, the capital sharp s.
static const uint16_t other_folds[][2] = {
    {0x386, 0x391}, {0x388, 0x395}, {0x389, 0x397}, {0x38A, 0x399}, {0x38C, 0x39F}, {0x38E, 0x3A5},
    {0x38F, 0x3A9}, {0x390, 0x399}, {0x3AA, 0x399}, {0x3AB, 0x3A5}, {0x3AC, 0x391}, {0x3AD, 0x395},
    {0x3AE, 0x397}, {0x3AF, 0x399}, {0x3B0, 0x3A5}, {0x3CC, 0x39F}, {0x3CD, 0x3A5}, {0x3CE, 0x3A9},
    {0x400, 0x415}, {0x401, 0x415}, {0x403, 0x413}, {0x407, 0x406}, {0x40C, 0x41A}, {0x40D, 0x418},
    {0x40E, 0x423}, {0x419, 0x418}, {0x3C2, 0x3A3}, {0x4CF, 0x4C0}, {0xB5, 0x39C},  {0x192, 'F'},
    {0x1E9E, 0xDF},
};

// The character as it tells a name from others: a letter as its capital
// without accents, every kind of space as a blank, and 0 for what counts
// for nothing (an accent of its own, a character that shows nothing).
static uint32_t folded_character(uint32_t code)
{
    if (code < 0x80)
        return code == '\t' ? ' ' : upper_ascii((uint8_t)code);
    if (code >= 0xC0 && code <= 0x17F) {
        uint8_t fold = latin_folds[code - 0xC0];
        return fold >= 'A' ? fold : code - fold;
    }
    if (is_other_space(code))
        return ' ';
    if ((code >= 0x300 && code <= 0x36F) || shows_nothing(code))
        return 0;
    for (const SmallLetters& small : small_letters) {
        if (code < small.first || code > small.last)
            continue;
        if (small.capital > 1)
            code -= small.capital;
        else if ((code & 1) == (small.capital < 0 ? 0u : 1u))
            code -= 1;
        break;
    }
    for (const auto& fold : other_folds) {
        if (fold[0] == code)
            return fold[1];
    }
    return code;
}

// A character and the bytes of its UTF-8 form; 0 bytes: none.
struct Character {
    uint32_t code;
    uint32_t length;
};

// The character whose UTF-8 form begins at text[at]; none for bytes that are
// not UTF-8 (a lone or missing continuation, a form longer than needed, a
// surrogate, past U+10FFFF).
static Character next_character(const uint8_t* text, size_t text_length, size_t at)
{
    uint8_t lead = text[at];
    if (lead < 0x80)
        return {lead, 1};
    uint32_t least, length, code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + length > text_length)
        return {0, 0};
    for (size_t i = 1; i < length; i++) {
        uint8_t byte = text[at + i];
        if ((byte & 0xC0) != 0x80)
            return {0, 0};
        code = code << 6 | (byte & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0, 0};
    return {code, length};
}

bool name_in_charset(Charset set, const Str255& sent, Str255& written)
{
    written.length = 0;
    for (size_t at = 0; at < sent.length;) {
        Character character = next_character(sent.bytes, sent.length, at);
        uint32_t code = character.code;
        size_t length = character.length;
        if (length == 0)
            return false;
        if (is_other_space(code))
            code = ' ';
        if (shows_nothing(code))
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

bool news_server_name(const SiteConfig& config, const Str255& sent, Str255& written)
{
    return name_in_charset(news_charset(config), sent, written);
}

// A key being written, or compared with one byte by byte as it would be
// written, which stops at the first byte that differs. The blank of a run
// of them waits for what follows it.
struct KeyWriter {
    Str255* key;           // null: only compared
    const Str255* wanted;  // null: only written
    size_t length;         // bytes of the key so far
    size_t posted;         // bytes the news server has shown so far
    bool blank_before;
    bool differs;
};

static bool add_key_byte(KeyWriter& writer, uint8_t byte)
{
    const Str255* wanted = writer.wanted;
    if (wanted && (writer.length >= wanted->length || wanted->bytes[writer.length] != byte)) {
        writer.differs = true;
        return false;
    }
    if (writer.key && writer.length < sizeof writer.key->bytes)
        writer.key->bytes[writer.length] = byte;
    writer.length++;
    return true;
}

// Adds a character that the news server shows in length bytes; false once
// those would pass the bytes it posts, or the key differs from the one wanted.
static bool add_shown(KeyWriter& writer, uint32_t code, size_t length)
{
    if (writer.posted + length > news_server_name_length)
        return false;
    writer.posted += length;
    code = folded_character(code);
    if (code == ' ')
        writer.blank_before = writer.length > 0;
    if (code == ' ' || code == 0)
        return true;
    if (writer.blank_before && !add_key_byte(writer, ' '))
        return false;
    writer.blank_before = false;
    if (code < 0x80)
        return add_key_byte(writer, (uint8_t)code);
    // UTF-8: a lead byte of 110, 1110 or 11110 and the top bits, then six bits a byte.
    int shift = code < 0x800 ? 6 : code < 0x10000 ? 12 : 18;
    uint8_t lead = (uint8_t)(0xF00 >> (shift / 6 + 1));
    if (!add_key_byte(writer, (uint8_t)(lead | code >> shift)))
        return false;
    for (shift -= 6; shift >= 0; shift -= 6) {
        if (!add_key_byte(writer, (uint8_t)(0x80 | (code >> shift & 0x3F))))
            return false;
    }
    return true;
}

// A byte of a LATIN-1 name from 0x80 on as Debian's news server posts it: in CP437.
static bool add_posted_latin1(KeyWriter& writer, uint8_t byte)
{
    const uint8_t* posted;
    size_t length = posted_latin1(byte, posted);
    for (size_t i = 0; i < length; i++) {
        uint8_t shown = posted[i];
        if (!add_shown(writer, shown < 0x80 ? shown : cp437_upper_half[shown - 0x80], 1))
            return false;
    }
    return true;
}

// The key of the name into the writer; false for a reading as UTF-8 of bytes
// that are not.
static bool write_key(Charset set, const uint8_t* name, size_t length, NameReading reading, KeyWriter& writer)
{
    bool utf8 = reading == read_as_utf8 || set == charset_utf8;
    for (size_t at = 0; at < length;) {
        Character character = {name[at], 1};
        if (character.code >= 0x80 && utf8) {
            character = next_character(name, length, at);
            if (character.length == 0 && reading == read_as_utf8)
                return false;
            if (character.length == 0)
                character = {name[at], 1};  // the news server shows what it can of such a byte
        }
        uint32_t code = character.code;
        size_t bytes = character.length;
        at += bytes;
        bool more;
        if (code < 0x80)
            more = add_shown(writer, code, 1);
        else if (set == charset_latin1 && code <= 0xFF)
            more = add_posted_latin1(writer, (uint8_t)code);
        else if (set == charset_cp437 && !utf8)
            more = add_shown(writer, cp437_upper_half[code - 0x80], 1);
        else
            more = add_shown(writer, code, set == charset_utf8 ? bytes : 1);
        if (!more)
            break;
    }
    return true;
}

// The key of the name read so into key, or compared with wanted: whether
// it is that (and the bytes could be read so).
static bool key_of(Charset set, const uint8_t* name, size_t length, NameReading reading, Str255* key,
                   const Str255* wanted)
{
    KeyWriter writer = {key, wanted, 0, 0, false, false};
    bool read = write_key(set, name, length, reading, writer);
    if (key)
        key->length = (uint8_t)(writer.length < sizeof key->bytes ? writer.length : sizeof key->bytes);
    return read && (!wanted || (!writer.differs && writer.length == wanted->length));
}

bool name_key(Charset set, const uint8_t* name, size_t length, NameReading reading, Str255& key)
{
    return key_of(set, name, length, reading, &key, nullptr);
}

static bool holds_high_byte(const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] >= 0x80)
            return true;
    }
    return false;
}

bool name_has_key(Charset set, const uint8_t* name, size_t length, const Str255& key)
{
    if (key_of(set, name, length, read_as_news_server, nullptr, &key))
        return true;
    // An older tarnic wrote a name as the form sent it, in UTF-8: the name
    // meant is what the news server would show of it written in its own set.
    return set != charset_utf8 && holds_high_byte(name, length)
           && key_of(set, name, length, read_as_utf8, nullptr, &key);
}
