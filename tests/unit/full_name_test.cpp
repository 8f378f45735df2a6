// The full name in the news server's character sets, and what makes two
// names the same to a reader of the news.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "store/store.h"
#include "support.h"
#include "tests/fuzz/model.h"

namespace {

struct Written {
    const char* sent;
    std::optional<std::string> cp437, latin1, utf8;  // nothing: refused in that set
};

}  // namespace

TEST(FullName, WrittenInEachCharacterSet)
{
    const std::string zoe = "Zo\xc3\xab";
    const Written rows[] = {
        {"Bob Smith", "Bob Smith", "Bob Smith", "Bob Smith"},
        {"Zo\xc3\xab", std::string("Zo\x89"), std::string("Zo\xeb"), zoe},
        {"\xc3\x85ngstr\xc3\xb6m", std::string("\x8fngstr\x94m"), std::string("\xc5ngstr\xf6m"),
         std::string("\xc3\x85ngstr\xc3\xb6m")},
        // The euro sign: in neither of the two old sets.
        {"Bob \xe2\x82\xac", std::nullopt, std::nullopt, std::string("Bob \xe2\x82\xac")},
        // CP437's Greek letters and box lines, which LATIN-1 lacks; LATIN-1's
        // letters that CP437 lacks.
        {"\xce\xb1\xe2\x95\x94", std::string("\xe0\xc9"), std::nullopt, std::string("\xce\xb1\xe2\x95\x94")},
        {"\xc3\x9e\xc3\xb3r", std::nullopt, std::string("\xde\xf3r"), std::string("\xc3\x9e\xc3\xb3r")},
        // Every space a blank: no name differs from another by a space alone.
        {"Bob\xc2\xa0Smith", "Bob Smith", "Bob Smith", "Bob Smith"},
        {"Bob\xe3\x80\x80Smith\xe2\x80\xaf", "Bob Smith ", "Bob Smith ", "Bob Smith "},
        // Characters that show nothing, or are no character of their own.
        {"Sys\xc2\xadop", std::nullopt, std::nullopt, std::nullopt},
        {"Sys\xe2\x80\x8dop", std::nullopt, std::nullopt, std::nullopt},
        {"Sysop\xe2\x80\x8b", std::nullopt, std::nullopt, std::nullopt},
        {"\xe2\x80\xaeSysop", std::nullopt, std::nullopt, std::nullopt},
        {"Sysop\xef\xbb\xbf", std::nullopt, std::nullopt, std::nullopt},
        {"Bob\xc2\x85", std::nullopt, std::nullopt, std::nullopt},
        {"Bob\xee\x80\x80", std::nullopt, std::nullopt, std::nullopt},
        {"Bob\xf3\xa0\x80\x81", std::nullopt, std::nullopt, std::nullopt},
        // Bytes that are not UTF-8: a LATIN-1 byte, a lone lead, a form longer
        // than needed, a surrogate, past U+10FFFF, a lead at the end.
        {"J\xfcrgen", std::nullopt, std::nullopt, std::nullopt},
        {"\xc3 x", std::nullopt, std::nullopt, std::nullopt},
        {"\xc0\xaf", std::nullopt, std::nullopt, std::nullopt},
        {"\xe0\x80\xaf", std::nullopt, std::nullopt, std::nullopt},
        {"\xed\xa0\x80", std::nullopt, std::nullopt, std::nullopt},
        {"\xf4\x90\x80\x80", std::nullopt, std::nullopt, std::nullopt},
        {"Zo\xc3", std::nullopt, std::nullopt, std::nullopt},
        {"\xe2\x82", std::nullopt, std::nullopt, std::nullopt},
        {"\xf0\x9f\x98\x80", std::nullopt, std::nullopt, std::string("\xf0\x9f\x98\x80")},
    };
    for (const Written& row : rows) {
        const std::pair<Charset, const std::optional<std::string>*> sets[] = {
            {charset_cp437, &row.cp437}, {charset_latin1, &row.latin1}, {charset_utf8, &row.utf8}};
        for (const auto& set : sets) {
            Str255 written;
            bool held = name_in_charset(set.first, str(row.sent), written);
            SCOPED_TRACE(testing::PrintToString(std::string(row.sent)) + " in set " + std::to_string(set.first));
            EXPECT_EQ(held, set.second->has_value());
            if (held && set.second->has_value())
                EXPECT_EQ(bytes_of(written), **set.second);
        }
    }
}

TEST(FullName, Cp437TableHoldsEachCharacterAtItsByte)
{
    // The table written out once more, as characters: each goes to its byte,
    // the last, a no-break space, as a blank.
    const std::string& characters = model::cp437_upper_half();
    size_t at = 0;
    for (int i = 0; i < 128; i++) {
        ASSERT_LT(at, characters.size());
        size_t length = (unsigned char)characters[at] >= 0xE0 ? 3 : 2;
        std::string one = characters.substr(at, length);
        at += length;
        Str255 written;
        ASSERT_TRUE(name_in_charset(charset_cp437, str(one), written)) << i;
        EXPECT_EQ(bytes_of(written), i == 127 ? std::string(" ") : std::string(1, (char)(0x80 + i))) << i;
    }
    EXPECT_EQ(at, characters.size());
}

namespace {

struct Keyed {
    std::string name;  // as the users file holds it
    NameReading reading;
    std::optional<std::string> latin1, cp437, utf8;  // the key in each set; nothing: no key (not UTF-8)
};

std::optional<std::string> key_in(Charset set, const std::string& name, NameReading reading)
{
    Str255 key;
    if (!name_key(set, (const uint8_t*)name.data(), name.size(), reading, key))
        return std::nullopt;
    return bytes_of(key);
}

std::optional<std::string> model_key_in(const char* set, const std::string& name, NameReading reading)
{
    std::string key;
    if (!model::name_key(name, set, reading == read_as_utf8, key))
        return std::nullopt;
    return key;
}

}  // namespace

TEST(FullName, KeysTellNamesApartAsReadersDo)
{
    const NameReading server = read_as_news_server, older = read_as_utf8;
    const std::string a34(34, 'a'), A34(34, 'A');
    const Keyed rows[] = {
        {"Sysop", server, "SYSOP", "SYSOP", "SYSOP"},
        {"  sysop  ", server, "SYSOP", "SYSOP", "SYSOP"},
        {"Bob\t Smith\t", server, "BOB SMITH", "BOB SMITH", "BOB SMITH"},
        {"", server, "", "", ""},
        {"   ", server, "", "", ""},
        // Debian's news server posts a LATIN-1 name in CP437, giving a letter
        // CP437 lacks as an ASCII one: these post as Sysop. A CP437 news
        // server shows the bytes as CP437, a UTF-8 one what it can of them.
        {"S\xfdsop", server, "SYSOP", "S²SOP", "SYSOP"},
        {"SYS\xd5P", server, "SYSOP", "SYS╒P", "SYSOP"},
        {"\xa7ysop", server, "SYSOP", "ºYSOP", "§YSOP"},
        {"Sys\xf8p", server, "SYSOP", "SYS°P", "SYSOP"},
        // Letter case and accents of the whole set.
        {"ZO\xcb SMITH", server, "ZOE SMITH", "ZO╦ SMITH", "ZOE SMITH"},
        {"Zo\xeb Smith", server, "ZOE SMITH", "ZOΔ SMITH", "ZOE SMITH"},
        {"Zo\x89", server, "ZOO/OO", "ZOE", "ZO"},
        {"\xe6\xc6", server, "ÆÆ", "Μ╞", "ÆÆ"},
        {"\xe4\xe5", server, "AA", "ΣΣ", "AA"},
        {"\xe0\x85", server, "A...", "ΑA", "A"},
        {"\xdf\xb5", server, "ßΜ", "▀╡", "ߵ"},
        {"\xd0\xf0\xde\xfe", server, "DDTHTH", "╨≡▐■", "DDÞÞ"},
        {"a\xa9\xbe", server, "A(C) 3/4", "A⌐╛", "A©¾"},
        {"\xa0x\xff", server, "XY", "AX", "XY"},
        // The UTF-8 of an older tarnic: garbled to the news server, the name
        // meant when read as written.
        {"Zo\xc3\xab", server, "ZOA«", "ZO├½", "ZOE"},
        {"Zo\xc3\xab", older, "ZOE", "ZOE", "ZOE"},
        {"\xc3\xb1", older, "N", "N", "N"},
        {"\xc3\x85\xc3\xa9", older, "AE", "AE", "AE"},
        {"\xc3\x98y", older, "OY", "OY", "OY"},
        {"\xc2\xa7ysop", older, "SYSOP", "§YSOP", "§YSOP"},
        {"\xc5\x81\xc3\xb3\x64\xc5\xba", older, "LODZ", "LODZ", "LODZ"},
        {"Zo\xeb", older, std::nullopt, std::nullopt, std::nullopt},
        // Accents of their own, Greek, Cyrillic.
        {"Syso\xcc\x81p", older, "SYSOP", "SYSOP", "SYSOP"},
        {"\xce\xac\xce\xbb\xcf\x86\xce\xb1 \xcf\x82", older, "ΑΛΦΑ Σ", "ΑΛΦΑ Σ", "ΑΛΦΑ Σ"},
        {"\xd0\x81\xd0\xbb\xd0\xba\xd0\xb0 \xd0\xb9 \xd1\x97", older, "ЕЛКА И І", "ЕЛКА И І", "ЕЛКА И І"},
        // The news server posts 35 bytes of a name: the rest tells no one
        // apart. Of a LATIN-1 name, 35 bytes as posted.
        {a34 + "bcdef", server, A34 + "B", A34 + "B", A34 + "B"},
        {"Sysop" + std::string(30, ' ') + "Jr", server, "SYSOP", "SYSOP", "SYSOP"},
        {a34 + "\xa9", server, A34 + "(", A34 + "⌐", A34 + "©"},
        {a34 + "\xc3\xa9", server, A34 + "A", A34 + "├", A34},
        {a34 + "\xc3\xa9", older, A34 + "E", A34 + "E", A34},
    };
    for (const Keyed& row : rows) {
        const std::tuple<Charset, const char*, std::optional<std::string>> sets[] = {
            {charset_latin1, "LATIN-1", row.latin1}, {charset_cp437, "CP437", row.cp437}, {charset_utf8, "UTF-8", row.utf8}};
        for (const auto& [set, set_name, wanted] : sets) {
            SCOPED_TRACE(testing::PrintToString(row.name) + (row.reading == older ? " as UTF-8" : "") + " in " + set_name);
            EXPECT_EQ(key_in(set, row.name, row.reading), wanted);
            EXPECT_EQ(model_key_in(set_name, row.name, row.reading), wanted);
        }
    }
}

// Every byte in each set, and every character of the alphabets folded, as
// the model has them.
TEST(FullName, KeysOfEveryCharacterAsTheModelHasThem)
{
    const std::tuple<Charset, const char*> sets[] = {
        {charset_latin1, "LATIN-1"}, {charset_cp437, "CP437"}, {charset_utf8, "UTF-8"}};
    for (const auto& [set, set_name] : sets) {
        for (int byte = 0; byte < 256; byte++) {
            std::string name = "a" + std::string(1, (char)byte) + "b";
            ASSERT_EQ(key_in(set, name, read_as_news_server), model_key_in(set_name, name, read_as_news_server))
                << set_name << " " << byte;
        }
        std::vector<uint32_t> codes = {0x3000, 0xFEFF, 0x1F600, 0xE0001};
        for (uint32_t code = 0x80; code < 0x2100; code++)
            codes.push_back(code);
        for (uint32_t code : codes) {
            std::string name = "a" + model::utf8_of(code) + "b";
            ASSERT_EQ(key_in(set, name, read_as_utf8), model_key_in(set_name, name, read_as_utf8))
                << set_name << " U+" << std::hex << code;
        }
    }
}

// The table of what Debian's news server posts for a LATIN-1 byte, held
// against the one it reads, /usr/share/jamnntpd/xlat/iso_437.chs (GoldED+'s
// format: a header of five values, then a line for each byte from 0x80 on,
// "\0" and the one byte it becomes, or the bytes of a longer text).
TEST(FullName, PostedAsTheNewsServersTableSays)
{
    const char* path = "/usr/share/jamnntpd/xlat/iso_437.chs";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        GTEST_SKIP() << "no " << path << " (Debian's jamnntpd): the table of posted bytes is not held against it";
    std::vector<std::string> entries;
    int header = 0;
    std::string line;
    while (std::getline(file, line) && line != "END") {
        std::istringstream words(line.substr(0, line.find(';')));
        std::vector<std::string> tokens;
        for (std::string token; words >> token;)
            tokens.push_back(token);
        if (tokens.empty() || header++ < 5)
            continue;
        std::string posted;
        for (const std::string& token : tokens) {
            if (token == "\\0")
                continue;
            ASSERT_TRUE(token.size() == 1 || (token.size() == 4 && token.substr(0, 2) == "\\x")) << line;
            posted += token.size() == 1 ? token[0] : (char)std::stoi(token.substr(2), nullptr, 16);
        }
        entries.push_back(posted);
    }
    ASSERT_EQ(entries.size(), 128u);
    for (int byte = 0x80; byte < 0x100; byte++) {
        const uint8_t* posted;
        size_t length = posted_latin1((uint8_t)byte, posted);
        EXPECT_EQ(std::string((const char*)posted, length), entries[byte - 0x80]) << std::hex << byte;
    }
}
