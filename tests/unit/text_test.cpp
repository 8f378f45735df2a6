/*
 * Pins down the text helpers and two host helpers at the edges of their ranges: the bytes next to
 * the letters, the 255-byte limit of a Str255, and the ends of the 16-bit numbers. Each test
 * builds its input with str and compares through bytes_of, so bytes from 0x80 on are compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "host/host_system.h"
#include "store/store.h"
#include "support.h"

// The bytes 0xE9 and 0xC9 differ by 32, as a small letter and its capital do, yet must stay
// distinct.
TEST(Text, OnlyAsciiLettersFoldAndCompareWithoutCase)
{
    EXPECT_EQ(bytes_of(upper_case(str("abz{@AZ\xe9"))), "ABZ{@AZ\xe9");
    EXPECT_EQ(bytes_of(lower_case(str("ABZ[`az\xc9"))), "abz[`az\xc9");
    EXPECT_TRUE(same_text_ignoring_case(str("Bob@Example.ORG"), str("bob@example.org")));
    EXPECT_FALSE(same_text_ignoring_case(str("caf\xe9"), str("CAF\xc9")));
    EXPECT_FALSE(same_text_ignoring_case(str("bob"), str("bob ")));
    EXPECT_TRUE(same_text_ignoring_case(str(""), str("")));
    EXPECT_FALSE(same_text_ignoring_case(str("["), str("{")));  // 0x5B and 0x7B differ by 32 but are no letters
}

// 250 and 7 bytes make 257, so the last two are dropped; joining to a full text adds nothing.
TEST(Text, JoinsKeepTheFirst255Bytes)
{
    Str255 text = str(std::string(250, 'a'));
    append(text, "bcdefgh");
    EXPECT_EQ(bytes_of(text), std::string(250, 'a') + "bcdef");
    EXPECT_EQ(bytes_of(join(text, str("x"))).size(), 255u);
}

// two_digits pads but does not cut: 100 keeps its three digits.
TEST(Text, NumbersForTheDateStamp)
{
    EXPECT_EQ(bytes_of(number_text(0)), "0");
    EXPECT_EQ(bytes_of(number_text(5)), "5");
    EXPECT_EQ(bytes_of(number_text(2025)), "2025");
    EXPECT_EQ(bytes_of(number_text(-7)), "-7");
    EXPECT_EQ(bytes_of(number_text(-32768)), "-32768");
    EXPECT_EQ(bytes_of(number_text(32767)), "32767");
    EXPECT_EQ(bytes_of(two_digits(0)), "00");
    EXPECT_EQ(bytes_of(two_digits(9)), "09");
    EXPECT_EQ(bytes_of(two_digits(59)), "59");
    EXPECT_EQ(bytes_of(two_digits(100)), "100");
}

// The name must run right up to the "=", so a longer name or an entry without "=" fails. An empty
// value still matches, with length 0.
TEST(HostShared, EnvironmentEntriesMatchTheWholeNameWithoutCase)
{
    Str255 value;
    EXPECT_TRUE(environment_entry_matches("request_method=POST", str("REQUEST_METHOD"), value));
    EXPECT_EQ(bytes_of(value), "POST");
    EXPECT_FALSE(environment_entry_matches("REQUEST_METHODX=1", str("REQUEST_METHOD"), value));
    EXPECT_FALSE(environment_entry_matches("REQUEST", str("REQUEST_METHOD"), value));
    EXPECT_TRUE(environment_entry_matches("TZ=", str("TZ"), value));
    EXPECT_EQ(value.length, 0);
    std::string long_entry = "X=" + std::string(300, 'v');
    EXPECT_TRUE(environment_entry_matches(long_entry.c_str(), str("x"), value));
    EXPECT_EQ(value.length, 255);
}

TEST(HostShared, DirectoryIsCutAfterTheLastSeparator)
{
    EXPECT_EQ(bytes_of(directory_of("/srv/cgi/prog", 13)), "/srv/cgi/");
    EXPECT_EQ(bytes_of(directory_of("/prog", 5)), "/");
    EXPECT_EQ(bytes_of(directory_of("prog", 4)), "");
    std::string deep = "/" + std::string(300, 'd') + "/prog";
    EXPECT_EQ(bytes_of(directory_of(deep.c_str(), deep.size())), "/");  // cut to 255 bytes first
}
