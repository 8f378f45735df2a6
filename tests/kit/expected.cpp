/*
 * Builds the exact texts expected for one request and compares them with what a run leaves behind.
 * The short overloads pass the chosen deliverable's line end to the builders of fixed_texts.h, so
 * tests need not name it. A test makes an Expected with added, refused, registered or blank_list,
 * may then set its optional fields, and hands it to check_request. That function records the
 * site's files, runs the request, and compares the page, error log, exit status and files, using
 * holds_entry and is_log_line for the parts that vary between runs.
 */
#include "tests/kit/expected.h"

#include <algorithm>
#include <regex>

const std::string visitor_access = E2E_VISITOR_ACCESS;

// The comment line keeps the blank after its stamp, and the last line is ended too, so an entry
// appended to this text begins on a line of its own.
const std::string alice =
    "# <alice@example.org> / date added: Sat, 1 Jan 2000 12:30:05 -0000 \n"
    "alice Wonder AB AB \"Alice Liddell\"\n";

std::string lines(const std::vector<std::string>& texts)
{
    return text_lines(texts, deliverable().line_end);
}

Addresses shown_addresses(const Site& site)
{
    // Addresses starts out with the build's values and each non-empty setting replaces just its
    // own. A site that gives only news_url therefore still shows the build's contact and site
    // addresses.
    Addresses shown;
    if (!site.news_url.empty())
        shown.news = site.news_url;
    if (!site.contact_url.empty())
        shown.contact = site.contact_url;
    if (!site.site_url.empty())
        shown.site = site.site_url;
    return shown;
}

// The call with an argument picks the overload from fixed_texts.h, so this does not call itself;
// the wrappers below work the same way.
std::string cgi_header()
{
    return cgi_header(deliverable().line_end);
}

std::string method_error()
{
    return method_error(deliverable().line_end);
}

std::string page_head(const std::string& head_line)
{
    return page_head(head_line, deliverable().line_end);
}

std::string success_page(const std::string& back_url, const Addresses& shown)
{
    return success_page(back_url, shown, deliverable().line_end);
}

std::string registered_page(const std::string& back_url, const Addresses& shown)
{
    return registered_page(back_url, shown, deliverable().line_end);
}

std::string blank_list_page(const std::string& back_url, const Addresses& shown)
{
    return blank_list_page(back_url, shown, deliverable().line_end);
}

std::string missing_config_page()
{
    return missing_config_page(deliverable().line_end);
}

const char* problem_name(Problem problem)
{
    switch (problem) {
    case Problem::percent_or_ampersand: return "% or &";
    case Problem::trap: return "trap";
    case Problem::user_name: return "user_name";
    case Problem::user_name_not_ascii: return "user_name not ASCII";
    case Problem::login_taken: return "login taken";
    case Problem::password: return "password";
    case Problem::password_not_ascii: return "password not ASCII";
    case Problem::access: return "access";
    case Problem::email: return "email";
    case Problem::real_name: return "real_name";
    case Problem::real_name_charset: return "real_name's characters";
    case Problem::real_name_taken: return "real_name taken";
    case Problem::too_long: return "too long";
    case Problem::address_limit: return "limit per address";
    case Problem::hour_limit: return "limit per hour";
    case Problem::not_kept: return "not kept";
    case Problem::busy: return "busy";
    }
    // Reached only by a value that is none of the enumerators; a new Problem needs its own case
    // here and in problem_line.
    return "?";
}

std::string refused_page(Problem problem, const std::string& back_url, const Addresses& shown)
{
    return refused_page(problem_line(problem), back_url, shown, deliverable().line_end);
}

std::string message(const std::string& user_name, const std::string& email)
{
    return message_for(user_name, email, deliverable().line_end);
}

Expected added(const Form& form)
{
    Expected expected{Answer::added};
    expected.email = lower(form.email);
    expected.account = account_line(form);
    return expected;
}

// Only a refusal has its problem read by check_request; the other answers leave that field at its
// default.
Expected refused(Problem problem)
{
    Expected expected{Answer::refused};
    expected.problem = problem;
    return expected;
}

Expected registered()
{
    return Expected{Answer::registered};
}

Expected blank_list()
{
    return Expected{Answer::blank_list};
}

testing::AssertionResult is_log_line(const std::string& error, const std::string& pattern)
{
    // regex_match must cover the whole text, so a second log line or a missing line end fails.
    // With LF line ends and the pattern "busy", "tarnic: busy\n" passes and the same line twice
    // does not.
    if (std::regex_match(error, std::regex("tarnic: " + pattern + deliverable().line_end)))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not a log line \"tarnic: " << pattern << "\": " << testing::PrintToString(error);
}

// Takes the new entry apart from front to back, so that the failure message names the first part
// that is wrong. Only the stamp may vary; all other bytes must match exactly.
testing::AssertionResult holds_entry(const std::string& after, const std::string& before, const std::string& email,
                                     const std::string& account, const Outcome& outcome,
                                     const std::optional<std::string>& tz)
{
    const std::string& end = deliverable().line_end;
    if (after.compare(0, before.size(), before) != 0 || after.size() < before.size())
        return testing::AssertionFailure() << "the users file does not begin with what it held before";
    std::string entry = after.substr(before.size());
    std::string marker = "# <" + email + "> / date added: ";
    size_t comment_end = entry.find(end);
    if (comment_end == std::string::npos || entry.compare(0, marker.size(), marker) != 0)
        return testing::AssertionFailure() << "no comment line for <" << email << "> in the entry:\n" << entry;
    std::string stamp_and_blank = entry.substr(marker.size(), comment_end - marker.size());
    if (stamp_and_blank.empty() || stamp_and_blank.back() != ' ')
        return testing::AssertionFailure() << "the comment line does not end with a blank: " << entry;
    std::string stamp = stamp_and_blank.substr(0, stamp_and_blank.size() - 1);
    // The run spans some time, so the stamp is looked up in a list of possible ones instead of
    // being compared with a single text.
    std::vector<std::string> stamps = possible_stamps(outcome.started, outcome.ended, tz);
    if (std::find(stamps.begin(), stamps.end(), stamp) == stamps.end())
        return testing::AssertionFailure() << "date stamp \"" << stamp << "\" is not the clock's; expected e.g. \""
                                           << stamps[stamps.size() / 2] << "\"";
    std::string rest = entry.substr(comment_end + end.size());
    // Comparing all that remains, not just its beginning, is what rules out a second entry or
    // stray bytes after the account line.
    if (rest != account + end)
        return testing::AssertionFailure() << "account line: expected \"" << account << "\" + line end, got \""
                                           << rest << "\"";
    return testing::AssertionSuccess();
}

void check_request(const Site& site, const Request& request, const Expected& expected, const std::string& users_file)
{
    // Both files are read before the run, because the comparisons below need their earlier state.
    // An absent file is kept as an empty optional, which differs from a file with no bytes.
    std::optional<std::string> users_before = site.read(users_file);
    std::optional<std::string> message_before = site.read(site.message_file);
    // A record left by an earlier request would otherwise be taken for this run's.
    site.remove("comspec.log");
    Outcome outcome = site.run(request);

    std::string response = cgi_header() + page_head(site.page_head);
    Addresses shown = shown_addresses(site);
    switch (expected.answer) {
    case Answer::added: response += success_page(site.back_url, shown); break;
    case Answer::registered: response += registered_page(site.back_url, shown); break;
    case Answer::blank_list: response += blank_list_page(site.back_url, shown); break;
    case Answer::refused: response += refused_page(expected.problem, site.back_url, shown); break;
    }
    EXPECT_EQ(outcome.out, response);
    // Added and registered must log nothing unless a pattern was given. For the other answers an
    // empty pattern becomes "[^\r\n]+", which accepts any text of at least one character but
    // cannot run on into a second line.
    if ((expected.answer == Answer::added || expected.answer == Answer::registered) && expected.logged.empty())
        EXPECT_EQ(outcome.err, "");
    else
        EXPECT_TRUE(is_log_line(outcome.err, expected.logged.empty() ? "[^\r\n]+" : expected.logged));
    EXPECT_EQ(outcome.status, 0);

    std::optional<std::string> users_after = site.read(users_file);
    // An answer that opens no account must leave no trace: a users file that was absent must still
    // be absent, and COMSPEC must have recorded nothing.
    if (expected.answer != Answer::added) {
        EXPECT_EQ(users_after, users_before) << "the users file changed";
        EXPECT_EQ(site.read(site.message_file), message_before) << "a message file was written";
        EXPECT_EQ(site.comspec_log(), std::nullopt) << "COMSPEC was started";
        return;
    }
    // ASSERT leaves the function here, so the optional is not dereferenced when it is empty.
    ASSERT_TRUE(users_after) << "no users file " << users_file;
    // The text ahead of the entry is before_entry if the test set it, else what the file held
    // before the run, else nothing when there was no file.
    EXPECT_TRUE(holds_entry(*users_after, expected.before_entry.value_or(users_before.value_or("")), expected.email,
                            expected.account, outcome, request.tz));
    // The login is the account line up to its first blank: "alice Wonder AB AB ..." gives "alice".
    std::string login = expected.account.substr(0, expected.account.find(' '));
    EXPECT_EQ(site.read(site.message_file), message(login, expected.email));
    EXPECT_EQ(site.comspec_log(), deliverable().comspec_record(site.host_program_dir()));
}
