// The rules of the program written a second time, plainly and over
// std::string, for the fuzz targets to hold the program's own results against.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"

namespace model {

inline char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
}

inline std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return text;
}

inline bool same_text(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// A text file read line by line until it is at its end: a line ends at LF
// or Ctrl-Z, CR bytes are dropped, 255 bytes are consumed at most for the
// text and the rest of the line up to its LF is skipped; a Ctrl-Z is the end.
struct LineReader {
    const std::string& bytes;
    size_t at = 0;
    bool cut = false;  // the last line had bytes past the 255 taken, or past a lone CR after them
    bool at_end() const { return at >= bytes.size() || bytes[at] == '\x1A'; }
    std::string read_line()
    {
        std::string line;
        cut = false;
        for (int taken = 0; taken < 255 && at < bytes.size(); taken++) {
            char c = bytes[at];
            if (c == '\n' || c == '\x1A')
                break;
            at++;
            if (c != '\r')
                line += c;
        }
        while (at < bytes.size() && bytes[at] != '\x1A') {
            char c = bytes[at++];
            if (c == '\n')
                break;
            if (c == '\r') {
                if (at < bytes.size() && bytes[at] == '\n')
                    at++;
                else if (at < bytes.size() && bytes[at] != '\x1A')
                    cut = true;  // the line's bytes go on behind a lone CR
                break;
            }
            cut = true;
        }
        return line;
    }
};

inline std::vector<std::string> lines_of(const std::string& bytes)
{
    LineReader reader{bytes};
    std::vector<std::string> lines;
    while (!reader.at_end())
        lines.push_back(reader.read_line());
    return lines;
}

// Whether a line holds a sieve's text, ASCII case ignored; a word only at the
// line's start or after a byte of 0x00-0x0F or 0x20-0x2F. Every line holds the
// empty text.
inline bool holds_text(const std::string& line, const std::string& text, bool word)
{
    for (size_t at = 0; at + text.size() <= line.size(); at++) {
        unsigned char before = at > 0 ? (unsigned char)line[at - 1] : 0;
        if (word && !(before <= 0x0F || (before >= 0x20 && before <= 0x2F)))
            continue;
        if (same_text(line.substr(at, text.size()), text))
            return true;
    }
    return false;
}

// What find_line with a sieve must do, held against what it did: tested is
// each line it handed to the test, which held for the (stop_at + 1)-th line
// worth testing. Every line worth testing up to that one must have been
// tested, the others may have been; the lines tested are lines of the file,
// in order. Gives "" or what is wrong.
template <typename Worth>
std::string sieve_mismatch(const std::vector<std::string>& lines, const std::vector<std::string>& tested,
                           Worth worth_testing, size_t stop_at, bool found)
{
    size_t seen = 0, stop = lines.size();
    for (size_t i = 0; i < lines.size() && stop == lines.size(); i++) {
        if (worth_testing(lines[i]) && seen++ == stop_at)
            stop = i;
    }
    if (found != (stop < lines.size()))
        return found ? "found a line, but too few lines are worth testing" : "found no line";
    size_t last = found ? stop + 1 : lines.size();
    size_t at = 0;
    for (const std::string& line : tested) {
        while (at < last && lines[at] != line)
            at++;
        if (at == last)
            return "a line tested that is not the file's next: " + line;
        at++;
    }
    if (found && at != last)
        return "the test held, but not at the last line tested";
    // Lines that are alike are alike worth testing: each must be tested as
    // often as the file holds it.
    std::map<std::string, long> count;
    for (size_t i = 0; i < last; i++) {
        if (worth_testing(lines[i]))
            count[lines[i]]++;
    }
    for (const std::string& line : tested) {
        auto it = count.find(line);
        if (it != count.end())
            it->second--;
    }
    for (const auto& left : count) {
        if (left.second != 0)
            return "a line worth testing was passed over: " + left.first;
    }
    return "";
}

inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "+" to blank over the whole line first, then each first "%" with up to two
// following bytes, searched for from the start every time.
inline std::string decode(std::string body)
{
    for (char& c : body)
        if (c == '+')
            c = ' ';
    for (size_t at; (at = body.find('%')) != std::string::npos;) {
        std::string taken = body.substr(at + 1, 2);
        body.erase(at, 1 + taken.size());
        int value = 0;
        bool counts = !taken.empty();
        for (char c : taken) {
            counts = counts && hex_digit(c) >= 0;
            value = value * 16 + hex_digit(c);
        }
        if (counts)
            body.insert(at, 1, (char)value);
    }
    return body;
}

inline std::string take_field(char delimiter, std::string& text)
{
    size_t at = text.find(delimiter);
    std::string field = text.substr(0, at);
    text.erase(0, at == std::string::npos ? text.size() : at + 1);
    return field;
}

// users_file, user_name, password, access_a, access_b, email, real_name, and
// the eighth value, which only a bot fills.
inline std::array<std::string, 8> fields(std::string decoded)
{
    std::array<std::string, 8> values;
    for (std::string& value : values) {
        value = take_field('&', decoded);
        take_field('=', value);
    }
    return values;
}

// The text between a line's first "<" and the next ">" after it.
inline std::string address_of_line(std::string line)
{
    size_t open = line.find('<');
    if (open != std::string::npos)
        line.erase(0, open + 1);
    size_t close = line.find('>');
    if (close != std::string::npos)
        line.erase(close);
    return line;
}

// A users file name that may be opened: no separator, drive colon or zero
// byte (which would end the name the host sees), ending in ".users".
inline bool plain_users_name(const std::string& name, const std::string& users_dir)
{
    if (name.empty() || name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
        return false;
    if (name.size() < 6 || !same_text(name.substr(name.size() - 6), ".users"))
        return false;
    return users_dir.size() + name.size() <= 255;
}

inline bool any_control(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// "-", or letters and digits all of which the build offers (any when it offers none).
inline bool access_ok(const std::string& access)
{
    if (access == "-")
        return true;
    if (access.empty())
        return false;
    std::string offered = VISITOR_ACCESS;
    for (char c : access) {
        bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter_or_digit)
            return false;
        bool is_offered = offered.empty();
        for (char o : offered)
            is_offered = is_offered || upper(o) == upper(c);
        if (!is_offered)
            return false;
    }
    return true;
}

// An e-mail address of printable ASCII but "<" and ">", with an "@" that has
// a part before it and one after it.
inline bool email_ok(const std::string& email)
{
    for (unsigned char c : email)
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>')
            return false;
    size_t at = email.find('@', 1);
    return at != std::string::npos && at + 1 < email.size();
}

inline bool login_taken(const std::string& users, const std::string& login)
{
    // The login as the news server reads it: after the bytes it splits words
    // at (blank, tab, vertical tab, form feed), a quoted word without its
    // quotes, or the bytes up to the next of them.
    const char* const spaces = " \t\v\f";
    for (const std::string& line : lines_of(users)) {
        size_t start = line.find_first_not_of(spaces);
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string word;
        if (line[start] == '"')
            word = line.substr(start + 1, line.find('"', start + 1) - (start + 1));
        else
            word = line.substr(start, line.find_first_of(spaces, start) - start);
        if (same_text(word, login))
            return true;
    }
    return false;
}

// The news server's words of a line as it splits them: at blanks, tabs,
// vertical tabs and form feeds, a double-quoted word whole without its
// quotes; nothing for a line that begins with "#".
inline std::vector<std::string> news_words(const std::string& line)
{
    std::vector<std::string> words;
    if (line.empty() || line[0] == '#')
        return words;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    size_t at = 0;
    for (;;) {
        while (at < line.size() && space(line[at]))
            at++;
        if (at == line.size())
            return words;
        bool quoted = line[at] == '"';
        size_t start = quoted ? ++at : at;
        while (at < line.size() && (quoted ? line[at] != '"' : !space(line[at])))
            at++;
        words.push_back(line.substr(start, at - start));
        if (at < line.size())
            at++;
    }
}

// The characters of a UTF-8 text, or false when it is not UTF-8.
inline bool characters_of(const std::string& text, std::vector<uint32_t>& characters)
{
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = (unsigned char)text[at];
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || at + length > text.size())
            return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; i++) {
            unsigned char next = (unsigned char)text[at + i];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        characters.push_back(code);
        at += length;
    }
    return true;
}

// CP437's characters from 0x80 on.
inline const std::string& cp437_upper_half()
{
    static const std::string characters = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
                                          "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
    return characters;
}

// Spaces other than the blank, which a name holds as blanks.
inline bool other_space(uint32_t c)
{
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters that show nothing, or nothing of their own.
inline bool shows_nothing(uint32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160
           || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164
           || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xFE00 && c <= 0xFE0F)
           || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0x1BCA0 && c <= 0x1BCA3)
           || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF) || c >= 0xF0000;
}

// The full name the form sent (UTF-8) as the news server's set writes it:
// spaces as blanks; false for what is no UTF-8, shows nothing, or the set lacks.
inline bool written_name(const std::string& sent, const std::string& set, std::string& written)
{
    std::vector<uint32_t> characters, cp437;
    if (!characters_of(sent, characters))
        return false;
    characters_of(cp437_upper_half(), cp437);
    written.clear();
    for (uint32_t c : characters) {
        if (other_space(c))
            c = ' ';
        if (shows_nothing(c))
            return false;
        if (c < 0x80) {
            written += (char)c;
        } else if (set == "UTF-8") {
            std::string bytes;
            if (c < 0x800)
                bytes = {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                bytes = {(char)(0xE0 | c >> 12), (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F))};
            else
                bytes = {(char)(0xF0 | c >> 18), (char)(0x80 | (c >> 12 & 0x3F)), (char)(0x80 | (c >> 6 & 0x3F)),
                         (char)(0x80 | (c & 0x3F))};
            written += bytes;
        } else if (set == "LATIN-1") {
            if (c > 0xFF)
                return false;
            written += (char)c;
        } else {
            size_t i = 0;
            while (i < cp437.size() && cp437[i] != c)
                i++;
            if (i == cp437.size())
                return false;
            written += (char)(0x80 + i);
        }
    }
    return true;
}

inline std::string utf8_of(uint32_t c)
{
    if (c < 0x80)
        return std::string(1, (char)c);
    if (c < 0x800)
        return {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {(char)(0xE0 | c >> 12), (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F))};
    return {(char)(0xF0 | c >> 18), (char)(0x80 | (c >> 12 & 0x3F)), (char)(0x80 | (c >> 6 & 0x3F)),
            (char)(0x80 | (c & 0x3F))};
}

// What Debian's jamnntpd shows for a byte from 0x80 on of a LATIN-1 name, as
// /usr/share/jamnntpd/xlat/iso_437.chs converts it into CP437: the character
// itself where CP437 has it, else what this says (0x80 to 0x9F read as
// windows-1252).
inline std::string latin1_shown(unsigned char byte)
{
    static const std::map<unsigned char, std::string> others = {
        {0x80, "EUR"}, {0x81, "?"},  {0x82, "'"},    {0x83, "ƒ"},    {0x84, "\""}, {0x85, "..."}, {0x86, "+"},
        {0x87, "++"},  {0x88, "^"},  {0x89, "o/oo"}, {0x8A, "S"},    {0x8B, "<"},  {0x8C, "OE"},  {0x8D, "?"},
        {0x8E, "Z"},   {0x8F, "?"},  {0x90, "?"},    {0x91, "'"},    {0x92, "'"},  {0x93, "\""},  {0x94, "\""},
        {0x95, "o"},   {0x96, "-"},  {0x97, "--"},   {0x98, "~"},    {0x99, "[TM]"}, {0x9A, "s"}, {0x9B, ">"},
        {0x9C, "oe"},  {0x9D, "?"},  {0x9E, "z"},    {0x9F, "Y"},    {0xA4, "?"},  {0xA6, "|"},   {0xA7, "S"},
        {0xA8, "\""},  {0xA9, "(c)"}, {0xAD, "-"},   {0xAE, "(R)"},  {0xAF, "-"},  {0xB3, "^3"},  {0xB4, "'"},
        {0xB6, "P"},   {0xB8, ","},  {0xB9, "1"},    {0xBE, " 3/4"}, {0xC0, "A"},  {0xC1, "A"},   {0xC2, "A"},
        {0xC3, "A"},   {0xC8, "E"},  {0xCA, "E"},    {0xCB, "E"},    {0xCC, "I"},  {0xCD, "I"},   {0xCE, "I"},
        {0xCF, "I"},   {0xD0, "D"},  {0xD2, "O"},    {0xD3, "O"},    {0xD4, "O"},  {0xD5, "O"},   {0xD7, "x"},
        {0xD8, "O"},   {0xD9, "U"},  {0xDA, "U"},    {0xDB, "U"},    {0xDD, "Y"},  {0xDE, "Th"},  {0xE3, "a"},
        {0xF0, "d"},   {0xF5, "o"},  {0xF8, "o"},    {0xFD, "y"},    {0xFE, "th"},
    };
    auto found = others.find(byte);
    return found != others.end() ? found->second : utf8_of(byte);
}

// A character as it tells one name from another: a letter as its capital
// without accents, a space as a blank, 0 for an accent of its own or what
// shows nothing.
inline uint32_t folded_character(uint32_t c)
{
    static const std::map<uint32_t, uint32_t> folds = [] {
        std::map<uint32_t, uint32_t> table;
        // Each letter and the letters that fold to it.
        const std::pair<const char*, const char*> letters[] = {
            {"A", "ÀÁÂÃÄÅàáâãäåĀāĂăĄą"}, {"C", "ÇçĆćĈĉĊċČč"},       {"D", "ÐðĎďĐđ"},
            {"E", "ÈÉÊËèéêëĒēĔĕĖėĘęĚě"}, {"G", "ĜĝĞğĠġĢģ"},         {"H", "ĤĥĦħ"},
            {"I", "ÌÍÎÏìíîïĨĩĪīĬĭĮįİı"}, {"J", "Ĵĵ"},               {"K", "Ķķ"},
            {"L", "ĹĺĻļĽľĿŀŁł"},         {"N", "ÑñŃńŅņŇň"},         {"O", "ÒÓÔÕÖØòóôõöøŌōŎŏŐő"},
            {"R", "ŔŕŖŗŘř"},             {"S", "ŚśŜŝŞşŠšſ"},        {"T", "ŢţŤťŦŧ"},
            {"U", "ÙÚÛÜùúûüŨũŪūŬŭŮůŰűŲų"}, {"W", "Ŵŵ"},             {"Y", "ÝýÿŶŷŸ"},
            {"Z", "ŹźŻżŽž"},             {"F", "ƒ"},                {"ß", "ẞ"},
            {"Æ", "æ"},                  {"Þ", "þ"},                {"Ĳ", "ĳ"},
            {"Ŋ", "ŋ"},                  {"Œ", "œ"},                {"Α", "Άάα"},
            {"Ε", "Έέε"},                {"Η", "Ήήη"},              {"Ι", "ΊίΪϊΐι"},
            {"Ο", "Όόο"},                {"Υ", "ΎύΫϋΰυ"},           {"Ω", "Ώώω"},
            {"Σ", "σς"},                 {"Μ", "µμ"},               {"Е", "ЀЁѐёе"},
            {"Г", "Ѓѓг"},                {"І", "Їїі"},              {"К", "Ќќк"},
            {"И", "ЍЙѝйи"},              {"У", "Ўўу"},
        };
        for (const auto& letter : letters) {
            std::vector<uint32_t> to, from;
            characters_of(letter.first, to);
            characters_of(letter.second, from);
            for (uint32_t c : from)
                table[c] = to[0];
        }
        // Capitals and their small letters, pair by pair: the rest of the
        // Greek and Cyrillic alphabets.
        const char* pairs[] = {
            "ΒβΓγΔδΖζΘθΚκΛλΝνΞξΠπΡρΤτΦφΧχΨψ",
            "ЂђЄєЅѕЈјЉљЊњЋћЏџАаБбВвДдЖжЗзЛлМмНнОоПпРрСсТтФфХхЦцЧчШшЩщЪъЫыЬьЭэЮюЯя",
            "ѠѡѢѣѤѥѦѧѨѩѪѫѬѭѮѯѰѱѲѳѴѵѶѷѸѹѺѻѼѽѾѿҀҁҊҋҌҍҎҏҐґҒғҔҕҖҗҘҙҚқҜҝҞҟҠҡҢңҤҥҦҧҨҩҪҫҬҭҮүҰұҲҳҴҵҶҷҸҹҺһҼҽҾҿ"
            "ӁӂӃӄӅӆӇӈӉӊӋӌӍӎӀӏӐӑӒӓӔӕӖӗӘәӚӛӜӝӞӟӠӡӢӣӤӥӦӧӨөӪӫӬӭӮӯӰӱӲӳӴӵӶӷӸӹӺӻӼӽӾӿ",
        };
        for (const char* text : pairs) {
            std::vector<uint32_t> both;
            characters_of(text, both);
            for (size_t i = 0; i + 1 < both.size(); i += 2)
                table[both[i + 1]] = both[i];
        }
        return table;
    }();
    if (c < 0x80)
        return c == '\t' ? ' ' : (uint32_t)upper((char)c);
    if (other_space(c))
        return ' ';
    if ((c >= 0x300 && c <= 0x36F) || shows_nothing(c))
        return 0;
    auto found = folds.find(c);
    return found != folds.end() ? found->second : c;
}

// A name as readers of the news tell it from others: shown as a news server
// of the set shows it (as_utf8: as the UTF-8 an older tarnic wrote, which
// must be UTF-8), the 35 bytes of it that the server posts, each character
// folded, blanks at either end dropped and runs of them one blank; UTF-8.
inline bool name_key(const std::string& name, const std::string& set, bool as_utf8, std::string& key)
{
    bool utf8 = as_utf8 || set == "UTF-8";
    std::vector<std::pair<uint32_t, size_t>> shown;  // a character and the bytes it is posted in
    for (size_t at = 0; at < name.size();) {
        unsigned char byte = (unsigned char)name[at];
        uint32_t c = byte;
        size_t length = 1;
        if (byte >= 0x80 && utf8) {
            length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            std::vector<uint32_t> one;
            if (at + length > name.size() || !characters_of(name.substr(at, length), one) || one.size() != 1) {
                if (as_utf8)
                    return false;
                length = 1;
            } else {
                c = one[0];
            }
        }
        at += length;
        std::vector<uint32_t> posted;
        if (c >= 0x80 && c <= 0xFF && set == "LATIN-1")
            characters_of(latin1_shown((unsigned char)c), posted);
        else if (c >= 0x80 && set == "CP437" && !utf8)
            characters_of(cp437_upper_half(), posted), posted = {posted[c - 0x80]};
        else
            posted = {c};
        for (uint32_t p : posted)
            shown.push_back({p, set == "UTF-8" ? length : 1});
    }
    key.clear();
    size_t bytes = 0;
    bool blank = false;
    for (const auto& character : shown) {
        bytes += character.second;
        if (bytes > 35)
            break;
        uint32_t c = folded_character(character.first);
        if (c == ' ') {
            blank = !key.empty();
        } else if (c != 0) {
            if (blank)
                key += ' ';
            blank = false;
            key += utf8_of(c);
        }
    }
    return true;
}

// Whether an account of the users file has the full name among its real names
// (the fifth word, names parted by commas): the key of each of those, read as
// the news server reads it or, for one that holds UTF-8, as an older tarnic
// wrote it, is the key of the name as written.
inline bool name_taken(const std::string& users, const std::string& sent, const std::string& set)
{
    std::string written, wanted;
    if (!written_name(sent, set, written) || !name_key(written, set, false, wanted) || wanted.empty())
        return false;
    for (const std::string& line : lines_of(users)) {
        std::vector<std::string> words = news_words(line);
        if (words.size() < 5)
            continue;
        std::string names = words[4];
        for (size_t start = 0; start <= names.size();) {
            size_t comma = names.find(',', start);
            std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            std::string key;
            name_key(name, set, false, key);
            if (key == wanted)
                return true;
            if (set != "UTF-8" && name_key(name, set, true, key) && key == wanted)
                return true;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return false;
}

inline bool all_ascii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// The refused page's problem line for the values, or "" when they may be
// written; v[7] is the eighth value, the trap.
inline std::string refusal(const std::string& raw_line, bool line_cut, const std::array<std::string, 8>& v,
                           bool login_is_taken, bool name_is_taken, size_t date_length)
{
    const std::string &user = v[1], &password = v[2], &a = v[3], &b = v[4], &email = v[5], &real = v[6];
    if (raw_line.find("%25") != std::string::npos || raw_line.find("%26") != std::string::npos)
        return "Please leave % and & out of the form's values.<BR>";
    if (!v[7].empty())
        return "The form could not be accepted.<BR>";
    if (line_cut)
        return "The form's values are too long.<BR>";
    if (user.empty() || user[0] == '#' || user.find_first_of(std::string(" \"/<>")) != std::string::npos
        || any_control(user))
        return "Please choose a user name without blanks, quotes, slashes, angle brackets or control characters.<BR>";
    if (!all_ascii(user))
        return "Please choose a user name of English letters, digits and signs only: newsreaders send other "
               "characters in ways the news server cannot match.<BR>";
    if (login_is_taken)
        return "That user name is already taken. Please choose another one.<BR>";
    if (password.empty() || password.find_first_of(" \"<>") != std::string::npos || any_control(password))
        return "Please choose a password without blanks, quotes, angle brackets or control characters.<BR>";
    if (!all_ascii(password))
        return "Please choose a password of English letters, digits and signs only: newsreaders send other "
               "characters in ways the news server cannot match.<BR>";
    if (!access_ok(a) || !access_ok(b))
        return "The form asks for access that this server does not give.<BR>";
    if (!email_ok(email))
        return "Please give a valid e-mail address.<BR>";
    std::string written;
    bool writable = written_name(real, NEWS_CHARSET, written);
    std::string shown = writable ? written : real;
    if (real.empty() || real.find_first_of("\",*?<>") != std::string::npos || any_control(real)
        || shown.find_first_not_of(' ') == std::string::npos)
        return "Please give your full name, without quotes, commas, angle brackets, * or ?.<BR>";
    if (!writable)
        return "Please write your full name in letters this news server can show.<BR>";
    if (name_is_taken)
        return "That full name is already taken. Please give your own.<BR>";
    if (user.size() > 99 || password.size() > 99)
        return "The form's values are too long.<BR>";
    // The news server holds 35 bytes of real names.
    if (written.size() > 35)
        return "The form's values are too long.<BR>";
    size_t comment = 3 + email.size() + 16 + date_length + 1;
    size_t blanks = 4, quotes = 2;
    size_t account = user.size() + password.size() + 2 * (a.size() + b.size()) + written.size() + blanks + quotes;
    if (comment > 255 || account > 255)
        return "The form's values are too long.<BR>";
    return "";
}

}  // namespace model
