// Which users_file values may be opened, and which form values are refused.
#include <gtest/gtest.h>

#include "request/request.h"
#include "store/store.h"
#include "support.h"

TEST(UsersFileName, OnlyPlainNamesEndingInUsers)
{
    site_config.users_dir = str("/srv/news/");
    const std::pair<std::string, bool> cases[] = {
        {"jamnntpd.users", true}, {"x.USERS", true}, {"a.b.users", true},
        {".users", true}, {"", false}, {".", false}, {"..", false},
        {"jamnntpd.allow", false}, {"jamnntpd.groups", false}, {"x.users.bak", false},
        {"../x.users", false}, {"x.users/..", false}, {"C:x.users", false}, {"a\\b.users", false},
        {"sub/x.users", false},
    };
    for (const auto& c : cases) {
        Str255 path;
        EXPECT_EQ(users_path_of(str(c.first), path), c.second) << c.first;
        if (c.second)
            EXPECT_EQ(bytes_of(path), "/srv/news/" + c.first);
    }
    // A path that would be cut to 255 bytes names another file: not opened.
    Str255 path;
    site_config.users_dir = str("/" + std::string(240, 'd') + "/");
    EXPECT_TRUE(users_path_of(str("abcdefg.users"), path));
    EXPECT_FALSE(users_path_of(str("abcdefgh.users"), path));
}

struct RefusalCase {
    std::vector<std::string> values;  // user, password, access_a, access_b, email, real name
    bool login_taken;
    Refusal expected;
};

TEST(Refusals, FirstApplicableRowNamesTheProblem)
{
    const std::string long_name(200, 'r');
    const RefusalCase cases[] = {
        {{"bob", "Secret", "A", "B", "bob@x.org", "Bob Smith"}, false, refusal_none},
        {{"bob", "pw", "-", "-", "b@x", ""}, false, refusal_none},
        {{"b\xe9", "p", "a1", "Z9", "b@x", "J\xfcrgen"}, false, refusal_none},
        {{"", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"bo b", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"bo\"b", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"bob/opt=1", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"#bob", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"bo\tb", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"bob\x7f", "pw", "A", "B", "b@x", ""}, false, refusal_user_name},
        {{"bob", "", "A", "B", "", ""}, true, refusal_login_taken},
        {{"bob", "", "A", "B", "b@x", ""}, false, refusal_password},
        {{"bob", "p w", "A", "B", "b@x", ""}, false, refusal_password},
        {{"bob", "p\"w", "A", "B", "b@x", ""}, false, refusal_password},
        {{"bob", "p\nw", "A", "B", "b@x", ""}, false, refusal_password},
        {{"bob", "pw", "*", "B", "b@x", ""}, false, refusal_access},
        {{"bob", "pw", "A", "", "b@x", ""}, false, refusal_access},
        {{"bob", "pw", "A-", "B", "b@x", ""}, false, refusal_access},
        {{"bob", "pw", "A B", "B", "b@x", ""}, false, refusal_access},
        {{"bob", "pw", "A", "B", "", ""}, false, refusal_email},
        {{"bob", "pw", "A", "B", "<b@x>", ""}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b @x", ""}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b@x\r", ""}, false, refusal_email},
        {{"bob", "pw", "A", "B", "b@x", "Bob \"B\""}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "Smith, Bob"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "B*b"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", "B?b"}, false, refusal_real_name},
        {{"bob", "pw", "A", "B", "b@x", long_name}, false, refusal_none},
        {{"bob", "pw", std::string(30, 'A'), "B", "b@x", long_name}, false, refusal_too_long},
        {{"bob", "pw", "A", "B", std::string(210, 'e') + "@x", ""}, false, refusal_too_long},
    };
    Str255 date = str("Tue, 22 Dec 2026 10:00:00 -0000");
    for (const RefusalCase& c : cases) {
        RegistrationForm& f = registration_form;
        f.user_name = str(c.values[0]);
        f.password = str(c.values[1]);
        f.access_a = str(c.values[2]);
        f.access_b = str(c.values[3]);
        f.email = str(c.values[4]);
        f.real_name = str(c.values[5]);
        EXPECT_EQ(refusal_of_values(c.login_taken, date), c.expected) << testing::PrintToString(c.values);
    }
}
