// The login and password of a new account, which newsreaders send as their
// terminal's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/e2e/expected.h"

namespace {

Request post(const Form& form)
{
    Request request;
    request.body = form.body() + "\n";
    return request;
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
