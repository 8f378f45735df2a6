// The full name a new account posts under, written in the news server's
// character set; and the login and password, which newsreaders send as their
// terminal's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "build_settings.h"
#include "tests/e2e/expected.h"

namespace {

Request post(const Form& form)
{
    Request request;
    request.body = form.body() + "\n";
    return request;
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
