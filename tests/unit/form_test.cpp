/*
 * Checks how a posted form body is decoded, cut into fields and measured, with no host or files
 * involved. Inputs become Str255 texts through str, and results come back through bytes_of, so
 * zero bytes and lengths are compared too. The field tests start with single cuts by take_field
 * and go on to whole bodies through filled, which lays a RegistrationForm out as a list. The last
 * two tests cover checks on raw text: escapes for typed characters, and the content length.
 */
#include <gtest/gtest.h>

#include "request/request.h"
#include "support.h"

TEST(FormDecoding, PlusSignsAndEscapes)
{
    // Decoded text is read again: "%2525" becomes "%25", then "%", which has no digits after it
    // and vanishes. A single digit counts only at the very end, so "%4" gives byte 4 but "%4z"
    // gives nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a b"},
        {"%2B", "+"},
        {"%2b", "+"},
        {"%2541", "A"},        // a decoded "%" starts a further escape
        {"%2525", ""},
        {"100%25", "100"},
        {"%25", ""},
        {"%", ""},
        {"%4", "\x04"},
        {"%zz", ""},
        {"%4z", ""},
        {"%414", "A4"},
        {std::string("%00"), std::string(1, '\0')},
        {"%0A", "\n"},
        {"%4&b=c", "b=c"},     // the bad escape swallows the "&"
        {"%2B+", "+ "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes_of(decode_form_body(str(c.first))), c.second) << c.first;
}

TEST(FormDecoding, LeavesItsArgumentUnchanged)
{
    Str255 body = str("a+%41");
    decode_form_body(body);
    EXPECT_EQ(bytes_of(body), "a+%41");
}

TEST(FormFields, TakeFieldRemovesTheFieldAndItsDelimiter)
{
    Str255 text = str("ab&cd&");
    EXPECT_EQ(bytes_of(take_field('&', text)), "ab");
    EXPECT_EQ(bytes_of(text), "cd&");
    EXPECT_EQ(bytes_of(take_field('&', text)), "cd");
    EXPECT_EQ(bytes_of(text), "");
    // With no delimiter left, the whole text is the field and the source ends up empty.
    Str255 no_delimiter = str("xyz");
    EXPECT_EQ(bytes_of(take_field('&', no_delimiter)), "xyz");
    EXPECT_EQ(no_delimiter.length, 0);
}

static std::vector<std::string> filled(const std::string& body)
{
    // Zeroed first, so a field the body doesn't reach reads as empty.
    RegistrationForm f = {};
    Str255 text = str(body);
    fill_registration_form(text, f);
    return {bytes_of(f.users_file), bytes_of(f.user_name), bytes_of(f.password), bytes_of(f.access_a),
            bytes_of(f.access_b), bytes_of(f.email), bytes_of(f.real_name), bytes_of(f.trap)};
}

TEST(FormFields, ValuesAreTakenByPosition)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(filled(""), V(8, ""));
    EXPECT_EQ(filled("f=u&n=bob&p=pw"), (V{"u", "bob", "pw", "", "", "", "", ""}));
    // Only the first "=" splits a pair, giving "x=y". The bare "k" and the empty pair between "&&"
    // each use up a position, so "5" lands fifth.
    EXPECT_EQ(filled("k=x=y&k&=z&&e=5"), (V{"x=y", "", "z", "", "5", "", "", ""}));
    // The eighth value is the trap's; pairs after it are never looked at.
    EXPECT_EQ(filled("1=a&2=b&3=c&4=d&5=e&6=f&7=g&8=h&9=i"), (V{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(filled("1=a&2=b&3=c&4=d&5=e&6=f&7=g&w="), (V{"a", "b", "c", "d", "e", "f", "g", ""}));
}

TEST(FormBody, TypedPercentOrAmpersandAsTheBrowserSendsThem)
{
    const std::pair<std::string, bool> cases[] = {
        {"p=50%25off", true}, {"n=Tom+%26+Jerry", true}, {"%2541", true}, {"x%26", true},
        {"%2B%3D%40", false}, {"%2", false}, {"%", false}, {"25%2", false}, {"%20%27", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holds_typed_percent_or_ampersand(str(c.first)), c.second) << c.first;
}

TEST(FormBody, ContentLengthIsADecimalNumber)
{
    // Numbers too large for 64 bits stop at UINT64_MAX instead of wrapping. The one ending in 616
    // overflows when its last digit is added, the one ending in 620 already when multiplying by
    // ten.
    const struct {
        std::string text;
        bool valid;
        uint64_t number;
    } cases[] = {
        {"0", true, 0},
        {"255", true, 255},
        {"007", true, 7},
        {"18446744073709551614", true, UINT64_MAX - 1},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", true, UINT64_MAX},
        {"18446744073709551620", true, UINT64_MAX},
        {"99999999999999999999999", true, UINT64_MAX},
        {"", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12x", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // A start value found in no row, so an expected 0 must have been written by the call.
        uint64_t number = 12345;
        EXPECT_EQ(decimal_number(str(c.text), number), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ(number, c.number) << c.text;
    }
}
