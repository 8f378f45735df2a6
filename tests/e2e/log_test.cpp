// What each failure writes to the web server's error log: one line naming the
// cause, the file and the host's error; the visitor's values quoted with their
// control bytes escaped; never the password.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "tests/kit/expected.h"

namespace {

// Puts a backslash before each character that a regular expression would read as syntax, so that a
// path or a setting inside an expected log pattern matches only itself: "a.b" becomes "a\.b",
// which "axb" does not match.
std::string pattern_of(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, "$&" stands for the character matched and the backslash before it is
    // plain text.
    return std::regex_replace(text, special, R"(\$&)");
}

// Each row breaks one thing on a fresh site, and the request then has to give both the page and
// the log line of that row. The page alone would not do: a missing users file and a users file
// name that is not allowed end in the same blank list, and the log line tells them apart.
TEST(ErrorLog, EachFailureNamesItsCause)
{
    struct Row {
        const char* name;
        std::function<void(Site&, Form&)> prepare;
        std::function<Expected(const Site&)> expected;
        // Yields a regular expression, not plain text, so literal dots and brackets need a
        // backslash. It takes the site because the host's paths are known only once the row's site
        // exists.
        std::function<std::string(const Site&)> logged;
    };
    auto users_path = [](const Site& site) { return pattern_of(site.host("news") + deliverable().separator + "jamnntpd.users"); };
    const Row rows[] = {
        {"the users file is missing", [](Site& site, Form&) { site.remove("news/jamnntpd.users"); },
         [](const Site&) { return blank_list(); },
         [&](const Site& site) { return "cannot open the users file \"" + users_path(site) + "\" for appending: .+ \\([0-9]+\\)"; }},
        {"a blank after line 1 of tarnic.cfg", [](Site& site, Form&) {
             std::vector<std::string> config = site.default_config();
             config[0] += " ";
             site.write_config(config);
         },
         [](const Site&) { return blank_list(); },
         [](const Site& site) {
             // The blank stays in the path, between the directory and the separator, so the
             // pattern looks for it there.
             return "cannot open the users file \"" + pattern_of(site.host("news") + " " + deliverable().separator)
                    + "jamnntpd\\.users\" for appending: .+";
         }},
        {"a users file name that is not allowed", [](Site&, Form& form) { form.users_file = "jamnntpd.allow"; },
         [](const Site&) { return blank_list(); },
         [](const Site&) {
             return std::string("the form's users file name \"jamnntpd\\.allow\" does not end in \\.users: answered as "
                                "a users file that cannot be opened");
         }},
        {"an access letter not offered", [](Site&, Form& form) { form.access_b = "S"; },
         [](const Site&) { return refused(Problem::access); },
         [](const Site&) {
             // The row needs a visitor_access without the letter S, in either case.
             return "refused a registration: the access \"S\" is not - nor letters and digits in visitor_access \\("
                    + pattern_of(visitor_access) + "\\)";
         }},
        {"a control byte in the user name is escaped", [](Site&, Form& form) { form.user_name = "bo\x1B[2Jb"; },
         [](const Site&) { return refused(Problem::user_name); },
         [](const Site&) { return std::string(R"(refused a registration: the user name "bo\\x1B\[2Jb" holds "\\x1B")"); }},
        {"a line feed cannot start a line of its own", [](Site&, Form& form) { form.real_name = "Bob\ntarnic: forged"; },
         [](const Site&) { return refused(Problem::real_name); },
         [](const Site&) {
             // The pattern's \\x0A matches four characters of text, a backslash and x0A. A real
             // line feed there would let "tarnic: forged" begin a line of the log.
             return std::string(R"(refused a registration: the full name "Bob\\x0Atarnic: forged" holds "\\x0A")");
         }},
        {"the password is never shown", [](Site&, Form& form) { form.password = "Se cret"; },
         [](const Site&) { return refused(Problem::password); },
         [](const Site&) {
             // The line lists the possible causes instead of quoting the value, so "Se cret" has
             // no place in it.
             return std::string("refused a registration: the password is empty or holds a blank, a quote, an angle "
                                "bracket or a control byte");
         }},
        {"a typed %", [](Site&, Form& form) { form.real_name = "100%"; },
         [](const Site&) { return refused(Problem::percent_or_ampersand); },
         [](const Site&) {
             return std::string("refused a registration: the body holds a typed % or & \\(%25 or %26\\), which decoding "
                                "would change");
         }},
        {"an address without @", [](Site&, Form& form) { form.email = "bob.example.org"; },
         [](const Site&) { return refused(Problem::email); },
         [](const Site&) {
             return std::string(R"(refused a registration: the e-mail address "bob\.example\.org" has no @ between )"
                                "two parts");
         }},
        {"an address outside ASCII", [](Site&, Form& form) { form.email = "b\xC3\xB6" "b@example.org"; },
         [](const Site&) { return refused(Problem::email); },
         [](const Site&) {
             // With a single backslash, \xC3 is the pattern's own escape for the byte 0xC3,
             // whereas \\x0A above matches the escaped text. Bytes outside ASCII are thus expected
             // in the log as they stand, and "holds" names the first of them.
             return std::string(R"(refused a registration: the e-mail address "b\xC3\xB6b@example\.org" holds "\xC3")");
         }},
        {"a login taken", [](Site& site, Form&) { site.set_users("bob pw A A \"B\"\n"); },
         [](const Site&) { return refused(Problem::login_taken); },
         [](const Site&) { return std::string("refused a registration: the login \"Bob\" is taken in the users file"); }},
        {"a user name the news server would cut", [](Site&, Form& form) { form.user_name = std::string(100, 'u'); },
         [](const Site&) { return refused(Problem::too_long); },
         [](const Site&) {
             return std::string("refused a registration: the user name or the password passes the 99 bytes the news "
                                "server reads");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        // Has to run before the body is built, since it may change the form that short_body()
        // encodes.
        row.prepare(site, form);
        Expected expected = row.expected(site);
        expected.logged = row.logged(site);
        Request request;
        request.body = form.short_body() + "\n";
        check_request(site, request, expected);
    }
}

}  // namespace
