// Which users_file values may be opened, and which form values are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "build_settings.h"
#include "store/store.h"
#include "scratch.h"
#include "support.h"
#include "tests/fuzz/model.h"

// The name must end in ".users" in either case, and ".users" alone is enough. A slash, a backslash
// or a colon refuses it wherever it stands, so no name can lead out of users_dir.
TEST(UsersFileName, OnlyPlainNamesEndingInUsers)
{
    SiteConfig config = {};
    config.users_dir = str("/srv/news/");
    const std::pair<std::string, bool> cases[] = {
        {"jamnntpd.users", true}, {"x.USERS", true}, {"a.b.users", true},
        {".users", true}, {"", false}, {".", false}, {"..", false},
        {"jamnntpd.allow", false}, {"jamnntpd.groups", false}, {"x.users.bak", false},
        {"../x.users", false}, {"x.users/..", false}, {"C:x.users", false}, {"a\\b.users", false},
        {"sub/x.users", false},
    };
    for (const auto& c : cases) {
        Str255 path;
        EXPECT_EQ(users_path_of(config, str(c.first), path), c.second) << c.first;
        // The path is compared only for accepted names; for a refused one the test asks nothing of
        // its contents.
        if (c.second)
            EXPECT_EQ(bytes_of(path), "/srv/news/" + c.first);
    }
    // A path that would be cut to 255 bytes names another file: not opened.
    Str255 path;
    // The directory is 1 + 240 + 1 = 242 bytes. "abcdefg.users" adds 13 and fills the 255 exactly,
    // while "abcdefgh.users" adds 14 and would need 256.
    config.users_dir = str("/" + std::string(240, 'd') + "/");
    EXPECT_TRUE(users_path_of(config, str("abcdefg.users"), path));
    EXPECT_FALSE(users_path_of(config, str("abcdefgh.users"), path));
}

// One row of the table: the form values, what the users file is said to hold, and the one refusal
// expected.
struct RefusalCase {
    // The loop takes these by index, so a row must give all six in this order, with an empty
    // string for a value left blank.
    std::vector<std::string> values;  // user, password, access_a, access_b, email, real name
    bool login_taken;
    Refusal expected;
    // Last and with a default, so that only the rows about a taken name need to give it.
    bool name_taken = false;
};

// Rows with several faults fix the order of the checks. A taken login with an empty password and
// address gives refusal_login_taken, but a login that is not ASCII is named before a taken one. A
// password holding both a blank and a byte beyond ASCII gives refusal_password, and "bx" with the
// name "," gives refusal_email. Moving a check in refusal_of_values can therefore fail a row that
// seems to be about another field.
TEST(Refusals, FirstApplicableRowNamesTheProblem)
{
    // 200 bytes is far over the 35 allowed, so the row that also marks the name as taken shows
    // that refusal_real_name_taken comes before refusal_too_long.
    const std::string long_name(200, 'r');
    const RefusalCase cases[] = {
        {{"bob", "Secret", "A", "B", "bob@x.org", "Bob Smith"}, false, refusal_none},
        {{"bob", "pw", "-", "-", "b@x", "R"}, false, refusal_none},
        {{"b", "p", "a", "b", "b@x", "J\xc3\xbcrgen"}, false, refusal_none},
        // Newsreaders send a login and a password as their terminal's bytes.
        {{"b\xc3\xa9", "p", "a", "b", "b@x", "R"}, false, refusal_user_name_not_ascii},
        {{"b\xe9", "p", "a", "b", "b@x", "R"}, true, refusal_user_name_not_ascii},
        {{"bob", "p\xc3\xa4ss", "A", "B", "b@x", "R"}, false, refusal_password_not_ascii},
        {{"bob", "p\xc3\xa4ss", "*", "B", "", ""}, false, refusal_password_not_ascii},
        {{"bob", "p w\xc3\xa4", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bo b", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bo\"b", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bob/opt=1", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"#bob", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bo\tb", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bob\x7f", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bob", "", "A", "B", "", "R"}, true, refusal_login_taken},
        {{"bob", "", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"bob", "p w", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"bob", "p\"w", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"bob", "p\nw", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"bob", "pw", "*", "B", "b@x", "R"}, false, refusal_access},
        {{"bob", "pw", "A", "", "b@x", "R"}, false, refusal_access},
        {{"bob", "pw", "A-", "B", "b@x", "R"}, false, refusal_access},
        {{"bob", "pw", "A B", "B", "b@x", "R"}, false, refusal_access},
        {{"bob", "pw", "A", "B", "", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "<b@x>", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b @x", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b@x\r", "R"}, false, refusal_email},
        // Printable ASCII alone, and an "@" with a part on each side.
        {{"bob", "pw", "A", "B", "bob", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "@x", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b@", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "@", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b@x\xc3\xa9", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b\x7f@x", "R"}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b@x", ","}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "bx", ","}, false, refusal_email},
        {{"bob", "pw", "A", "B", "a@b", "R"}, false, refusal_none},
        {{"bob", "pw", "A", "B", "!#$%&'*+-/=?^_`{|}~@x", "R"}, false, refusal_none},
        {{"bob", "pw", "A", "B", "b@x", "Bob \"B\""}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "Smith, Bob"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "B*b"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "B?b"}, false, refusal_real_name},
        // Empty: the news server would let the account post under any name.
        {{"bob", "pw", "A", "B", "b@x", ""}, false, refusal_real_name},
        // Angle brackets in an account line would read as an address.
        {{"<bob", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bob>", "pw", "A", "B", "b@x", "R"}, false, refusal_user_name},
        {{"bob", "p<w", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"bob", "p>w", "A", "B", "b@x", "R"}, false, refusal_password},
        {{"bob", "pw", "A", "B", "b@x", "Eve <v@x>"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "Eve >"}, false, refusal_real_name},
        // A name of blanks posts as no name; a space of another kind is a blank.
        {{"bob", "pw", "A", "B", "b@x", " "}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "   "}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "\xc2\xa0 \xe3\x80\x80"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", " R "}, false, refusal_none},
        // Bytes that are not UTF-8, and characters that show nothing.
        {{"bob", "pw", "A", "B", "b@x", "J\xfcrgen"}, false, refusal_real_name_charset},
        {{"bob", "pw", "A", "B", "b@x", "Sys\xc2\xadop"}, false, refusal_real_name_charset},
        {{"bob", "pw", "A", "B", "b@x", "Sys\xe2\x80\x8bop"}, false, refusal_real_name_charset},
        {{"bob", "pw", "A", "B", "b@x", "Bob\xe2\x80\xae"}, false, refusal_real_name_charset},
        {{"bob", "pw", "A", "B", "b@x", "Bob*\xff"}, false, refusal_real_name},
        // Another account's name: after the name's own checks, before the lengths.
        {{"bob", "pw", "A", "B", "b@x", "Sysop"}, false, refusal_real_name_taken, true},
        {{"bob", "pw", "A", "B", "b@x", "Sys\xe2\x80\x8bop"}, false, refusal_real_name_charset, true},
        {{"bob", "pw", "A", "B", "b@x", ""}, false, refusal_real_name, true},
        {{"bob", "pw", std::string(30, 'A'), "B", "b@x", long_name}, false, refusal_real_name_taken, true},
        // The news server keeps 99 bytes of a login and of a password.
        {{std::string(99, 'u'), std::string(99, 'p'), "A", "B", "b@x", "R"}, false, refusal_none},
        {{std::string(100, 'u'), "pw", "A", "B", "b@x", "R"}, false, refusal_too_long},
        {{"bob", std::string(100, 'p'), "A", "B", "b@x", "R"}, false, refusal_too_long},
        // The news server holds 35 bytes of real names, and stops when an
        // account with more logs in.
        {{"bob", "pw", "A", "B", "b@x", std::string(35, 'r')}, false, refusal_none},
        {{"bob", "pw", "A", "B", "b@x", std::string(36, 'r')}, false, refusal_too_long},
        {{"bob", "pw", "A", "B", "b@x", long_name}, false, refusal_too_long},
        // The account line passes 255 bytes.
        {{"bob", std::string(99, 'p'), std::string(50, 'A'), "B", "b@x", std::string(35, 'r')}, false, refusal_none},
        {{"bob", std::string(99, 'p'), std::string(56, 'A'), "B", "b@x", std::string(35, 'r')}, false, refusal_too_long},
        {{"bob", "pw", "A", "B", std::string(210, 'e') + "@x", "R"}, false, refusal_too_long},
    };
    // A fixed date keeps the outcome of each row independent of the day the test runs.
    Str255 date = str("Tue, 22 Dec 2026 10:00:00 -0000");
    const SiteConfig config = {};
    const RawBody raw = {};
    // One form serves all rows. Each pass overwrites the six values and leaves the trap empty, and
    // raw has both flags off, so neither can cause a refusal here.
    RegistrationForm f = {};
    for (const RefusalCase& c : cases) {
        f.user_name = str(c.values[0]);
        f.password = str(c.values[1]);
        f.access_a = str(c.values[2]);
        f.access_b = str(c.values[3]);
        f.email = str(c.values[4]);
        f.real_name = str(c.values[5]);
        // Filled by position: the login is second and the name third. The outer two stay false, so
        // only a taken login or name can come from the file.
        UsersFileFacts facts = {false, c.login_taken, c.name_taken, false};
        EXPECT_EQ(refusal_of_values(config, f, raw, facts, date), c.expected) << testing::PrintToString(c.values);
    }
}

// The first flag of raw wins even with the trap filled and the cut flag set; the trap wins over
// the cut; the cut wins over the values. A single blank in the trap already counts as filled.
TEST(Refusals, RawBodyAndTrapComeFirst)
{
    // Values that decoding changed, the trap's value and the cut are judged
    // before any value, in this order.
    RegistrationForm f = {};
    // The values below are bad on purpose: if a check of raw or the trap were skipped or came
    // late, a refusal about a value would show instead. With both flags off and the trap empty,
    // the empty user name is the first one named.
    f.user_name = str("");
    f.password = str("");
    f.access_a = str("*");
    f.access_b = str("");
    f.email = str("");
    f.real_name = str("");
    Str255 date = str("Tue, 22 Dec 2026 10:00:00 -0000");
    const struct {
        RawBody raw;
        const char* trap;
        Refusal expected;
    } cases[] = {
        {{true, true}, "x", refusal_percent_or_ampersand},
        {{true, false}, "", refusal_percent_or_ampersand},
        {{false, true}, "x", refusal_trap},
        {{false, false}, " ", refusal_trap},
        {{false, true}, "", refusal_too_long},
        {{false, false}, "", refusal_user_name},
    };
    const SiteConfig config = {};
    // Login and name are both marked as taken, yet the last row expects refusal_user_name: an
    // empty login is refused before the file's facts count.
    const UsersFileFacts facts = {false, true, true, false};
    for (const auto& c : cases) {
        f.trap = str(c.trap);
        EXPECT_EQ(refusal_of_values(config, f, c.raw, facts, date), c.expected);
    }
}

// The one pass over the users file against the rules written out in the
// model: the address found or not, and when not, whether the login and the
// full name are taken, over random users files in which addresses, logins
// and names stand anywhere.
TEST(UsersPass, AddressLoginAndNameAsTheRulesSay)
{
    // The fixed seed, used with plain remainders instead of a library distribution, gives the same
    // files on each run, so a failure can be repeated.
    std::mt19937 random(2026);
    // Pieces are strung together without separators, so quotes may stay open and an address may
    // stand in the middle of an account line. The bare line end is listed four times to keep lines
    // short enough for whole accounts to turn up. The same letter comes as the Latin-1 byte 0xEB
    // and as the UTF-8 pair 0xC3 0xAB, with 0xCB as its Latin-1 capital.
    const std::vector<std::string> pieces = {
        "# <", ">", " / date added: Sun, 5 Jan 2025 ", "bob@example.org", "Bob@Example.ORG", "al@example.org",
        "bob", "BOB", "\"bob\"", "\"bob", "bobby", "x", "X", "\"x\"", "#", " ", "\t", "pw A A \"Bob\"", "<",
        "\r", "\r\n", "\n", "\n", "\n", "\n", "pw A A ", "\"Sysop\"", "\" sysop  \"", "Sysop", "\"Zo\xeb\"",
        "\"Zo\xc3\xab\"", ",", "\"Bob,J\"", "J", "\"A  B\"", "Bob Smith", "\"Bob  Smith\"", "\x0b",
        "\"S\xfdsop\"", "\"\xa7YSOP\"", "\"\xc3\xb1\"", "\"\xd1\"", "\xe9", "\"Zo\xcb\"",
    };
    const std::string path = scratch_dir() + "pass.users";
    // Stands in for the file's lines when the model turns the address down, so that the expected
    // answer is then "not found" whatever the file holds.
    const std::vector<std::string> no_lines;
    const SiteConfig config = {};
    RegistrationForm form = {};
    int checked_logins = 0, checked_names = 0, names_taken = 0;
    for (int file_number = 0; file_number < 300; file_number++) {
        std::string users;
        // The first 280 files have 1 to 40 pieces, the last 20 up to 4000. Pieces average a little
        // over 5 bytes, so the longest files reach about 21,000 bytes and run past the first 16
        // KiB read.
        int count = 1 + (int)(random() % (file_number < 280 ? 40 : 4000));
        for (int i = 0; i < count; i++)
            users += pieces[random() % pieces.size()];
        // Longer than the 255 bytes kept of a line. When the text before it has no line end, the
        // run joins that last line and pushes it over the limit.
        if (random() % 10 == 0)
            users += std::string(300, 'z') + "\n";
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the pass opens it. Opening it also empties it of the previous round's text.
        std::ofstream(path, std::ios::binary) << users;
        // No run of pieces can spell this name, which is why name_taken must be false throughout
        // the login loop.
        form.real_name = str("Nobody Here");
        // The last two have no "@". They check that an address which is no address is not reported
        // as found, even where its text stands in the file.
        for (const char* email : {"bob@example.org", "BOB@example.org", "al@example.org", "", "x>"}) {
            form.email = str(email);
            // "bob" is the start of "bobby", and both are among the pieces, so a login must not be
            // taken for a longer one that contains it.
            for (const char* user : {"bob", "Bob", "x", "bobby", "b o"}) {
                form.user_name = str(user);
                bool registered = false;
                // Any line of the file may register the address, so the result is gathered over
                // all of them.
                for (const std::string& line : model::email_ok(email) ? model::lines_of(users) : no_lines)
                    registered = registered || model::same_text(model::address_of_line(line), email);
                std::string what = testing::PrintToString(users) + " " + email + " " + user;
                UsersFileFacts facts = users_file_facts(config, str(path), form);
                ASSERT_EQ(facts.address_found, registered) << what;
                // Once the address is found, the pass need not settle the other two facts, so they
                // are not compared.
                if (registered)
                    continue;
                ASSERT_EQ(facts.login_taken, model::login_taken(users, user)) << what;
                ASSERT_FALSE(facts.name_taken) << what;
                checked_logins++;
            }
        }
        // No piece holds this address, so it is never found and each name below gets its
        // comparison. The login stays "x" to check that looking for a name at the same time does
        // not disturb the login's answer.
        form.user_name = str("x");
        form.email = str("nobody@nowhere");
        // Variants of names among the pieces: other case, blanks around or within, one name out of
        // a list such as "Bob,J", and letters beyond ASCII given in UTF-8 while the file may hold
        // them in one byte. "Bobby" and "zoe" come close to a name without being spelled the same.
        for (const char* real_name : {"Sysop", "  SYSOP ", "J", "Zo\xc3\xab", "A B", "Bob Smith", "bob", "Bobby",
                                      "S\xc3\xbdsop", "\xc3\xb1", "zoe"}) {
            form.real_name = str(real_name);
            std::string what = testing::PrintToString(users) + " " + real_name;
            UsersFileFacts facts = users_file_facts(config, str(path), form);
            ASSERT_FALSE(facts.address_found) << what;
            ASSERT_EQ(facts.login_taken, model::login_taken(users, "x")) << what;
            // The config is empty, so the pass works with the build's character set; the model is
            // given the same set by name. With different sets the two could disagree on names
            // beyond ASCII.
            ASSERT_EQ(facts.name_taken, model::name_taken(users, real_name, NEWS_CHARSET)) << what;
            checked_names++;
            names_taken += facts.name_taken;
        }
    }
    // These floors keep the test from passing on files that exercise nothing. The login loop skips
    // registered addresses, so at most 300 * 5 * 5 = 7500 logins are checked. Names come to 300 *
    // 11 = 3300, of which more than 100 must be taken and more than 100 free. A change to the
    // pieces or the seed can upset this balance.
    EXPECT_GT(checked_logins, 1000);
    EXPECT_GT(names_taken, 100);
    EXPECT_GT(checked_names - names_taken, 100);
    // A failed ASSERT returns before this line; the file then goes with the scratch directory when
    // the process ends.
    unlink(path.c_str());
}
