// The full name in the news server's character sets, and what makes two
// names the same to a reader of the news.
#include <gtest/gtest.h>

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

TEST(FullName, KeysTellNamesApartAsReadersDo)
{
    const std::pair<std::string, std::string> rows[] = {
        {"Sysop", "SYSOP"},
        {"  sysop  ", "SYSOP"},
        {"Bob   Smith", "BOB SMITH"},
        {"Bob\t Smith\t", "BOB SMITH"},
        {"zo\xeb", "ZO\xeb"},  // only ASCII letters fold
        {"", ""},
        {"   ", ""},
        // The news server posts 35 bytes of a name: the rest tells no one apart.
        {std::string(34, 'a') + "bcdef", std::string(34, 'A') + "B"},
        {"Sysop" + std::string(30, ' ') + "Jr", "SYSOP"},
    };
    for (const auto& row : rows) {
        Str255 key;
        name_key((const uint8_t*)row.first.data(), row.first.size(), key);
        EXPECT_EQ(bytes_of(key), row.second) << testing::PrintToString(row.first);
        EXPECT_EQ(model::name_key(row.first), row.second) << testing::PrintToString(row.first);
    }
}
