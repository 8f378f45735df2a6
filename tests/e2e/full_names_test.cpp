// The full name a new account posts under: one of its own, not the sysop's
// or a member's, written in the news server's character set; and the login
// and password, which newsreaders send as their terminal's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "build_settings.h"
#include "tests/fuzz/model.h"
#include "tests/kit/expected.h"

namespace {

const char* const taken_log_line = "refused a registration: the full name \".*\" is a real name of an account in "
                                   "the users file as the news server shows it \\(letter case, accents and blanks "
                                   "aside\\)";

// The sysop, a member as tarnic wrote them, a list of names, an unquoted
// name, a member whose name an older tarnic wrote as the form sent it
// (UTF-8), a long name, and lines the news server does not read as accounts.
const std::string users = "sysop change-me * * \"Sysop\"\n"
                          "# <alice@example.org> / date added: Sat, 1 Jan 2000 12:30:05 -0000 \n"
                          "alice Wonder AB AB \"Alice Liddell\"\n"
                          "carol pw AB AB \"Carol,C. Lee\"\n"
                          "dan pw AB AB Dan\n"
                          "zoe pw AB AB \"Zo\xc3\xab\"\n"
                          "max pw AB AB \"Maximilian Alexander von Hohenstaufen\"\n"
                          "# old pw AB AB \"Commented Out\"\n"
                          "short AB AB \"Too Few Words\"\n";

TEST(FullNames, OnesOfTheirOwn)
{
    struct Row {
        const char* name;
        std::string real_name;
        std::optional<Problem> problem;  // nothing: added
    };
    const Row rows[] = {
        {"the sysop's", "Sysop", Problem::real_name_taken},
        {"the sysop's in other case and blanks", "  sysop  ", Problem::real_name_taken},
        {"a member's with a run of blanks", "alice   LIDDELL", Problem::real_name_taken},
        {"the second of a list", "c. lee", Problem::real_name_taken},
        {"the first of a list", "Carol", Problem::real_name_taken},
        {"an unquoted one", "DAN", Problem::real_name_taken},
        {"one written as sent by an older tarnic", "Zo\xc3\xab", Problem::real_name_taken},
        // The news server posts 35 bytes of a name: the rest tells no one apart.
        {"a long one alike in its first 35 bytes", "Maximilian Alexander von Hohenstaufen II",
         Problem::real_name_taken},
        {"the sysop's with a no-break space", "Sysop\xc2\xa0", Problem::real_name_taken},
        {"only blanks", "   ", Problem::real_name},
        {"only a no-break space", "\xc2\xa0", Problem::real_name},
        {"one that differs", "Sysop Jr", std::nullopt},
        {"part of a member's", "Alice", std::nullopt},
        {"a login, not a name", "alice", std::nullopt},
        {"a commented-out line's", "Commented Out", std::nullopt},
        {"a line of too few words", "Too Few Words", std::nullopt},
        {"one with blanks around it", "  Bob Smith  ", std::nullopt},
        // The user name's and password's own checks come first.
        {"the sysop's, with a bad password", "Sysop", Problem::password},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.set_users(users);
        Form form;
        form.real_name = row.real_name;
        if (row.problem == Problem::password)
            form.password = "two words";
        Expected expected = row.problem ? refused(*row.problem) : added(form);
        if (row.problem == Problem::real_name_taken)
            expected.logged = taken_log_line;
        check_request(site, post(form), expected);
    }
}

// Names that the news server shows alike: Debian's posts a LATIN-1 name in
// CP437, giving the letters CP437 lacks as ASCII ones; letter case and
// accents aside in every set. And names an older tarnic wrote in UTF-8,
// whatever their letters, in lines no ASCII of the form's name finds.
TEST(FullNames, AsTheNewsServerShowsThem)
{
    const std::string set = NEWS_CHARSET;
    std::string zoe;
    ASSERT_TRUE(model::written_name("Zo\xc3\xab Smith", set, zoe));
    std::string users = "sysop change-me * * \"Sysop\"\n" + alice + "zoe pw AB AB \"" + zoe + "\"\n";
    for (int i = 0; i < 20; i++)
        users += "m" + std::to_string(i) + " pw AB AB \"Member " + std::to_string(i) + "\"\n";
    users += "erin pw A A \"\xc3\xb1\"\n"
             "fay pw A A \"\xc3\x85\xc3\xa9\"\n"
             "gus pw A A \"\xc3\x91o\xc3\xb1o\"\n"
             "hal pw A A \"\xc3\x84 \xc3\x96\"\n"
             "ida pw A A \"\xc3\x89\"\n"
             "jo pw A A \"\xc3\x98y\"\n";
    struct Row {
        const char* name;
        std::string real_name;
        // The answer where the news server reads LATIN-1, CP437, UTF-8;
        // nothing: added.
        std::optional<Problem> latin1, cp437, utf8;
    };
    const Problem taken = Problem::real_name_taken, unwritable = Problem::real_name_charset;
    const Row rows[] = {
        {"the sysop's with an accent", "S\xc3\xbdsop", taken, unwritable, taken},
        {"in capitals with an accent", "SYS\xc3\x95P", taken, unwritable, taken},
        {"with a sign posted as a letter", "\xc2\xa7ysop", taken, unwritable, std::nullopt},
        {"a member's in capitals", "ZO\xc3\x8b SMITH", taken, unwritable, taken},
        {"a member's without the accent", "Zoe Smith", taken, taken, taken},
        {"a member's in small letters", "zo\xc3\xab   smith", taken, taken, taken},
        {"an older tarnic's of one letter", "\xc3\xb1", taken, taken, taken},
        {"an older tarnic's of two", "\xc3\x85\xc3\xa9", taken, taken, taken},
        {"an older tarnic's with ASCII between", "\xc3\x91o\xc3\xb1o", taken, taken, taken},
        {"an older tarnic's of two words", "\xc3\x84 \xc3\x96", taken, taken, taken},
        {"an older tarnic's, in capitals", "\xc3\xa9", taken, taken, taken},
        {"an older tarnic's, without accents", "Oy", taken, taken, taken},
        {"one that differs", "Zo\xc3\xab Smyth", std::nullopt, std::nullopt, std::nullopt},
        {"one letter more", "\xc3\xb1\xc3\xb1", std::nullopt, std::nullopt, std::nullopt},
        // The news server holds 35 bytes of an account's real names, and
        // stops for every member when one with more logs in.
        {"35 bytes", std::string(35, 'R'), std::nullopt, std::nullopt, std::nullopt},
        {"36 bytes", std::string(36, 'R'), Problem::too_long, Problem::too_long, Problem::too_long},
        {"35 bytes as written", std::string(34, 'R') + "\xc3\xa9", std::nullopt, std::nullopt, Problem::too_long},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " in " + set);
        Site site;
        site.set_users(users);
        Form form;
        form.real_name = row.real_name;
        const std::optional<Problem>& problem = set == "LATIN-1" ? row.latin1 : set == "CP437" ? row.cp437 : row.utf8;
        Expected expected = problem ? refused(*problem) : added(form);
        if (problem == taken)
            expected.logged = taken_log_line;
        check_request(site, post(form), expected);
    }
}

TEST(FullNames, TakenByTheAccountsOfThisRequest)
{
    // An account the site just opened holds its name for the next visitor.
    Site site;
    Form first;
    first.real_name = "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m";
    check_request(site, post(first), added(first));
    Form second;
    second.user_name = "zoe2";
    second.email = "zoe2@example.org";
    second.real_name = "ZO\xc3\xab  \xc3\x85NGSTR\xc3\xb6M";
    check_request(site, post(second), refused(Problem::real_name_taken));
}

struct CharsetRow {
    const char* name;
    std::string sent;
    std::optional<std::string> written;  // nothing: refused
};

TEST(FullNames, WrittenInTheNewsServersCharacterSet)
{
    const std::string set = NEWS_CHARSET;
    std::vector<CharsetRow> rows = {
        {"ASCII as typed", "Bob Smith", std::string("Bob Smith")},
        {"bytes that are not UTF-8", "J\xfcrgen", std::nullopt},
        {"a lone UTF-8 lead byte", "Zo\xc3", std::nullopt},
        {"a soft hyphen, which shows nothing", "Sys\xc2\xadop", std::nullopt},
        {"a joiner", "Bob\xe2\x80\x8d", std::nullopt},
    };
    if (set == "CP437") {
        rows.push_back({"ë", "Zo\xc3\xab", std::string("Zo\x89")});
        rows.push_back({"Å", "\xc3\x85sa", std::string("\x8fsa")});
        rows.push_back({"a Greek letter", "\xce\xb1lpha", std::string("\xe0lpha")});
        rows.push_back({"€", "Bob \xe2\x82\xac", std::nullopt});
        rows.push_back({"a letter of LATIN-1 only", "\xc3\x9e\xc3\xb3r", std::nullopt});
    } else if (set == "LATIN-1") {
        rows.push_back({"ë", "Zo\xc3\xab", std::string("Zo\xeb")});
        rows.push_back({"Å", "\xc3\x85sa", std::string("\xc5sa")});
        rows.push_back({"a letter of LATIN-1 only", "\xc3\x9e\xc3\xb3r", std::string("\xde\xf3r")});
        rows.push_back({"€", "Bob \xe2\x82\xac", std::nullopt});
        rows.push_back({"a Greek letter", "\xce\xb1lpha", std::nullopt});
    } else {
        rows.push_back({"ë", "Zo\xc3\xab", std::string("Zo\xc3\xab")});
        rows.push_back({"€", "Bob \xe2\x82\xac", std::string("Bob \xe2\x82\xac")});
    }
    for (const CharsetRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " in " + set);
        Site site;
        Form form;
        form.real_name = row.sent;
        Expected expected = row.written ? added(form) : refused(Problem::real_name_charset);
        if (row.written)
            EXPECT_NE(expected.account.find("\"" + *row.written + "\""), std::string::npos) << expected.account;
        check_request(site, post(form), expected);
    }
}

TEST(FullNames, LoginAndPasswordInAscii)
{
    // tin and slrn send them as their terminal's bytes: a UTF-8 terminal's
    // differ from a LATIN-1 one's, so only ASCII logs in from every newsreader.
    struct Row {
        const char* name;
        std::function<void(Form&)> change;
        std::optional<Problem> problem;
    };
    const Row rows[] = {
        {"a login with a letter outside ASCII", [](Form& f) { f.user_name = "Zo\xc3\xab"; },
         Problem::user_name_not_ascii},
        {"a password with one", [](Form& f) { f.password = "p\xc3\xa4sswort"; }, Problem::password_not_ascii},
        {"ASCII signs", [](Form& f) { f.user_name = "b.o-b_1"; f.password = "p!@$^*()[]{}~"; }, std::nullopt},
        {"the login's own line first", [](Form& f) { f.user_name = "Zo\xc3\xab x"; }, Problem::user_name},
        {"a taken login after", [](Form& f) { f.user_name = "ALIC\xc3\x89"; }, Problem::user_name_not_ascii},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        row.change(form);
        check_request(site, post(form), row.problem ? refused(*row.problem) : added(form));
    }
}

}  // namespace
