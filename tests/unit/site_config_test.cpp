// The settings of tarnic.cfg's lines 9 to 11 as the store reads them: the
// line's value where it keeps the build's rule, else the build's.
#include <gtest/gtest.h>

#include <optional>

#include "build_settings.h"
#include "store/store.h"
#include "support.h"

// Digits alone count, up to 1000000. Leading zeros are allowed, so "007" reads as 7, while a sign,
// a blank or a trailing letter turns the whole line down. The value of twenty nines does not fit
// 64 bits, so a sum that wrapped round must not pass for a number in range.
TEST(Settings, LimitsByTheBuildsRule)
{
    // The value the line gives; nothing: the build's holds.
    const std::pair<std::string, std::optional<uint32_t>> rows[] = {
        {"", std::nullopt},
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"1000000", 1000000},
        {"1000001", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"five", std::nullopt},
    };
    for (const auto& row : rows) {
        SiteConfig config = {};
        config.accounts_per_address = str(row.first);
        EXPECT_EQ(accounts_per_address(config), row.second.value_or(ACCOUNTS_PER_ADDRESS)) << '"' << row.first << '"';
        // Cleared again so that each limit is read from its own field, with the other one empty.
        config = {};
        config.accounts_per_hour = str(row.first);
        EXPECT_EQ(accounts_per_hour(config), row.second.value_or(ACCOUNTS_PER_HOUR)) << '"' << row.first << '"';
    }
}

TEST(Settings, CharacterSetByItsName)
{
    SiteConfig config = {};
    // With no line set this is the build's character set, which the rows below expect for a name
    // in the wrong case, with a blank or spelled otherwise.
    const Charset built = news_charset(config);
    EXPECT_STREQ(charset_name(built), NEWS_CHARSET);
    const std::pair<std::string, Charset> rows[] = {
        {"LATIN-1", charset_latin1}, {"CP437", charset_cp437}, {"UTF-8", charset_utf8},
        {"latin-1", built},          {"UTF8", built},          {" UTF-8", built},
        {"UTF-8 ", built},           {"ISO-8859-1", built},
    };
    for (const auto& row : rows) {
        config.news_charset = str(row.first);
        EXPECT_EQ(news_charset(config), row.second) << '"' << row.first << '"';
    }
    // Names go both ways: what charset_name gives for a set must select that same set.
    for (Charset set : {charset_latin1, charset_cp437, charset_utf8}) {
        config.news_charset = str(charset_name(set));
        EXPECT_EQ(news_charset(config), set) << charset_name(set);
    }
}
