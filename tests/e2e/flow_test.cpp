// The ways out of a request: the method test, the missing configuration,
// the four answers to a POST, and the body as far as CONTENT_LENGTH says.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/kit/expected.h"

namespace {

// A row counts as accepted when the name REQUEST_METHOD and the value POST each match in full,
// letter case aside. So "POST " with its blank and the name REQUEST_METHODX fail, while "PoSt" and
// request_method pass.
TEST(RequestFlow, MethodOtherThanPostGetsTheOneLineErrorAndInputStaysUnread)
{
    struct Row {
        const char* name;
        std::optional<std::string> method;
        // Whole NAME=value entries, for the rows that vary the variable's name; method can vary
        // only its value.
        std::vector<std::string> extra_environment;
        bool accepted;
    };
    const Row rows[] = {
        {"GET", std::string("GET"), {}, false},
        {"unset", std::nullopt, {}, false},
        {"set, empty", std::string(""), {}, false},
        {"POST with a blank", std::string("POST "), {}, false},
        {"PUT", std::string("PUT"), {}, false},
        {"only a longer name is set", std::nullopt, {"REQUEST_METHODX=POST"}, false},
        {"post", std::string("post"), {}, true},
        {"PoSt", std::string("PoSt"), {}, true},
        {"name in small letters", std::nullopt, {"request_method=POST"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        Request request = post(form.body() + "\n");
        // Replaces the method that post() chose. Where it is nothing, only extra_environment can
        // still supply one.
        request.method = row.method;
        request.extra_environment = row.extra_environment;
        // An accepted row adds an account, so it must skip the checks below, which expect an
        // unchanged users file.
        if (row.accepted) {
            check_request(site, request, added(form));
            continue;
        }
        // Taken before the run, so that the comparison afterwards shows whether a line was added.
        std::string users = site.users();
        Outcome outcome = site.run(request);
        EXPECT_EQ(outcome.out, cgi_header() + method_error());
        EXPECT_TRUE(is_log_line(outcome.err, "answered a request whose method is \"[^\"]*\" with the method error: "
                                             "the form's method must be post"));
        EXPECT_EQ(outcome.status, 0);
        // The whole body, line end included, is still waiting in the input: the answer was given
        // without reading any of it.
        EXPECT_EQ(outcome.unread_input, request.body);
        EXPECT_EQ(site.users(), users);
        EXPECT_FALSE(site.exists("notify/tarnic.txt"));
        // The recording COMSPEC writes this log, so its absence shows that no command was started.
        EXPECT_FALSE(site.exists("comspec.log"));
    }
}

TEST(RequestFlow, MissingConfigurationAnswersEveryMethodWithItsPage)
{
    // With a configuration GET would get the method error. The same page for both methods shows
    // that the configuration is looked for before the method is judged.
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        Site site;
        site.remove("tarnic.cfg");
        std::string users = site.users();
        Request request = post(Form().body() + "\n");
        request.method = std::string(method);
        Outcome outcome = site.run(request);
        EXPECT_EQ(outcome.out, cgi_header() + missing_config_page());
        // The directory differs with site and host, and the reason after the colon is the host's
        // own text, so the pattern leaves both open.
        EXPECT_TRUE(is_log_line(outcome.err, "cannot open the configuration file \"[^\"]*tarnic\\.cfg\": .+"));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.unread_input, request.body);
        EXPECT_EQ(site.users(), users);
        EXPECT_FALSE(site.exists("notify/tarnic.txt"));
        EXPECT_FALSE(site.exists("comspec.log"));
    }
}

TEST(RequestFlow, EachAnswerToAPost)
{
    struct Row {
        const char* name;
        // Runs on the new site before the request, to bring about the state that the row needs.
        std::function<void(const Site&)> prepare;
        Form form;
        Expected expected;
    };
    Form fresh;
    Form alice;
    alice.email = "alice@example.org";
    Form bad_password;
    bad_password.password = "two words";
    const Row rows[] = {
        {"new account", [](const Site&) {}, fresh, added(fresh)},
        {"address already there", [](const Site&) {}, alice, registered()},
        {"users file missing", [](const Site& site) { site.remove("news/jamnntpd.users"); }, fresh, blank_list()},
        {"value refused", [](const Site&) {}, bad_password, refused(Problem::password)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A site for each row: the account added by the first would otherwise make the same
        // address count as registered in a later one.
        Site site;
        row.prepare(site);
        check_request(site, post(row.form.body() + "\n"), row.expected);
    }
}

TEST(RequestFlow, EmptyBodyGivesEmptyValuesAndTheBlankListPage)
{
    // An empty users_file opens nothing.
    Site site;
    // The expected page is that of a users file that cannot be opened, not a refusal: this outcome
    // takes precedence over the complaints that the other empty values would earn.
    check_request(site, post(""), blank_list());
}

TEST(RequestFlow, BodyIsReadAsTheWebServerGivesIt)
{
    // CONTENT_LENGTH, when it is a number, says where the body ends: a web
    // server may leave the input open after it.
    Form form;
    const std::string body = form.short_body();
    Form cut = form;
    cut.real_name = "Bob Smi";  // the body without its last two bytes
    struct Row {
        const char* name;
        std::optional<std::string> content_length;
        std::string input;
        // When true, a program that read on to the end of the input would wait until the suite's
        // time limit killed it.
        bool left_open;
        Expected expected;
    };
    // Only a number limits the reading: "12x" must not cut the body after 12 bytes, and 0 is a
    // number, so nothing is read. The rows without a usable length end their input, since that end
    // is then all that stops the reading.
    const Row rows[] = {
        {"the body's length, the input left open", std::to_string(body.size()), body, true, added(form)},
        {"the length without the line end, the input left open", std::to_string(body.size()), body + "\r\n", true,
         added(form)},
        {"a shorter length ends the last value early", std::to_string(body.size() - 2), body, true, added(cut)},
        {"a longer length, the input ended", std::to_string(body.size() + 100), body, false, added(form)},
        {"a length too large for any number", "99999999999999999999999", body, false, added(form)},
        {"no length", std::nullopt, body, false, added(form)},
        {"an empty length", "", body, false, added(form)},
        {"a length that is no number", "12x", body, false, added(form)},
        {"a negative length", "-1", body, false, added(form)},
        {"length 0: seven empty values", "0", body, true, blank_list()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Request request;
        request.body = row.input;
        request.input_left_open = row.left_open;
        // An empty string still sets the variable; only nothing leaves it out.
        if (row.content_length)
            request.extra_environment.push_back("CONTENT_LENGTH=" + *row.content_length);
        check_request(site, request, row.expected);
    }
}

}  // namespace
