/*
 * Makes a repeatable batch of registrations, launches them together and judges the result without
 * assuming which request came first. run_stress fills the users file, runs the batch and checks
 * each exit status and error text, then hands the pages to check_outcome. That compares pages,
 * users file and notices with one another, so a fault in one shows as a disagreement. outputs[i]
 * must belong to requests[i] throughout, as results are matched by index.
 */
#include "stress_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

static std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

static std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return text;
}

std::vector<Registration> stress_requests(int distinct, int repeated, int copies)
{
    std::vector<Registration> all;
    // The address and lower-cased login are what the entry must hold; sent_address and sent_login
    // go into the body and may differ from them in case.
    auto add = [&](const std::string& address, const std::string& login, const std::string& password,
                   const std::string& sent_address, const std::string& sent_login) {
        Registration request{address, lower(login), password,
                        post_body("x.users", sent_login, password, "AB", "B", sent_address, "Name of " + login)};
        all.push_back(request);
    };
    for (int i = 0; i < distinct; i++) {
        std::string n = std::to_string(i);
        add("user" + n + "@example.org", "user" + n, "Pw" + n, "user" + n + "@example.org", "user" + n);
    }
    // With repeated = 10, k = 0 to 5 gives pair0, pair0, pair1, pair1, pair2, pair2, and k = 6 to
    // 9 gives solo6 to solo9, each with a login of its own.
    for (int k = 0; k < repeated; k++) {
        // Addresses 0 and 1, 2 and 3, 4 and 5 ask for the same login.
        std::string login = k < 6 ? "pair" + std::to_string(k / 2) : "solo" + std::to_string(k);
        std::string address = "dup" + std::to_string(k) + "@example.org";
        for (int j = 0; j < copies; j++) {
            // With five copies, j = 1 and 3 send the address in upper case. An even k sends the
            // login in upper case only at j = 4, an odd k in every copy, so the two halves of a
            // pair also differ in case.
            std::string sent_address = j % 2 ? upper(address) : address;
            std::string sent_login = (j == copies - 1 || k % 2) ? upper(login) : login;
            // The password follows the address, not the login: dup0 and dup1 both ask for pair0
            // but send Same0 and Same1, so an entry mixing the two requests is noticed.
            add(address, login, "Same" + std::to_string(k), sent_address, sent_login);
        }
    }
    // The fixed seed repeats the same order on every run with the same standard library.
    std::mt19937 shuffle_order(20250105);
    std::shuffle(all.begin(), all.end(), shuffle_order);
    return all;
}

// The response in LF line ends; empty where it holds another kind.
static std::string to_lf_or_empty(const std::string& output, const std::string& end)
{
    std::string out;
    return to_lf(output, end, out) ? out : "";
}

void check_outcome(const InstalledSite& site, const std::vector<Registration>& requests, const std::vector<std::string>& outputs,
                   const std::string& old, Notices notices, bool busy_allowed)
{
    Pages pages{site.back_url, site.page_head};
    const std::string success = pages.success(), registered = pages.registered(),
                      taken = pages.refused(problem_line(Problem::login_taken)),
                      busy = pages.refused(problem_line(Problem::busy));
    std::map<std::string, std::vector<std::string>> pages_of_address;
    int count_success = 0, count_registered = 0, count_taken = 0, count_busy = 0;
    const std::string& end = site.host.line_end;
    for (size_t i = 0; i < requests.size(); i++) {
        std::string out;
        if (!to_lf(outputs[i], end, out))
            ADD_FAILURE() << "request " << i << " got a line end of another kind";
        if (out == success)
            count_success++;
        else if (out == registered)
            count_registered++;
        else if (out == taken)
            count_taken++;
        else if (busy_allowed && out == busy)
            count_busy++;
        else
            ADD_FAILURE() << "request " << i << " (" << requests[i].address << ") got no whole page:\n" << out;
        // Filed under the lower-case address, so copies sent in upper case count with the others.
        pages_of_address[requests[i].address].push_back(out);
    }

    std::string bytes;
    ASSERT_TRUE(to_lf(read_file(site.users_file()), end, bytes)) << "a line end of another kind in the users file";
    // A file shorter than old also fails here, and the ASSERT returns, so the erase below removes
    // exactly the old entries.
    ASSERT_EQ(bytes.compare(0, old.size(), old), 0) << "the entries from before were changed";
    bytes.erase(0, old.size());
    std::vector<Entry> entries;
    std::string problem;
    ASSERT_TRUE(read_entries(bytes, entries, problem)) << problem;

    std::map<std::string, Registration> request_of_address;
    // The logins asked for by a request that got more than the busy page.
    std::set<std::string> logins_asked;
    for (size_t i = 0; i < requests.size(); i++) {
        // Copies of an address overwrite each other harmlessly: they share login and password.
        request_of_address[requests[i].address] = requests[i];
        // A login whose every request got the busy page needs no entry. A response with wrong line
        // ends converts to an empty string, which differs from the busy page, so its login still
        // counts as asked for.
        if (to_lf_or_empty(outputs[i], end) != busy)
            logins_asked.insert(requests[i].login);
    }
    std::set<std::string> addresses, logins;
    for (const Entry& entry : entries) {
        EXPECT_TRUE(addresses.insert(entry.email).second) << "address twice: " << entry.email;
        EXPECT_TRUE(logins.insert(entry.login).second) << "login twice: " << entry.login;
        auto asked = request_of_address.find(entry.email);
        ASSERT_NE(asked, request_of_address.end()) << "entry for an address never sent: " << entry.email;
        EXPECT_EQ(entry.login, asked->second.login);
        EXPECT_EQ(entry.password, asked->second.password);
        EXPECT_EQ(entry.read_access, "ABB");
        EXPECT_EQ(entry.real_name, "Name of " + entry.login);
    }
    // Exactly one entry per login asked for; its address got one success page
    // and then "registered"; an address that lost its login got only refusals.
    EXPECT_EQ(logins, logins_asked);
    for (const auto& [address, got] : pages_of_address) {
        size_t successes = std::count(got.begin(), got.end(), success);
        size_t busy_ones = std::count(got.begin(), got.end(), busy);
        // If dup0 won pair0 and one of its five copies was busy, it must have one success and
        // three "registered" pages. dup1 must then have only "taken" pages besides busy ones. The
        // winner's later copies must get "registered", although their login is taken too.
        if (addresses.count(address)) {
            EXPECT_EQ(successes, 1u) << address;
            EXPECT_EQ((size_t)std::count(got.begin(), got.end(), registered), got.size() - 1 - busy_ones) << address;
        } else {
            EXPECT_EQ((size_t)std::count(got.begin(), got.end(), taken), got.size() - busy_ones) << address;
        }
    }
    EXPECT_EQ(count_success, (int)entries.size());
    EXPECT_EQ(count_success + count_registered + count_taken + count_busy, (int)requests.size());
    // Strictly fewer than half: of 40 requests, 19 busy pages pass and 20 fail.
    EXPECT_LT(count_busy * 2, (int)requests.size()) << "most requests got the busy page";

    if (notices == Notices::queued) {
        // Multisets keep duplicates, so a notice stored twice differs from one stored once.
        std::multiset<std::string> kept, expected;
        for (const std::string& name : site.notice_files()) {
            std::string text;
            EXPECT_TRUE(to_lf(read_file(site.notify + "/" + name), end, text)) << name;
            kept.insert(text);
        }
        for (const Entry& entry : entries)
            expected.insert(message_for(entry.login, entry.email));
        EXPECT_EQ(kept, expected) << "a notice lost or kept twice";
        return;
    }
    // The message file holds one whole message, that of one of the entries.
    std::string message;
    EXPECT_TRUE(to_lf(read_file(site.message_file()), end, message));
    // Which message is left depends on the order of the runs, so that of any new entry will do.
    bool whole = false;
    for (const Entry& entry : entries)
        whole = whole || message == message_for(entry.login, entry.email);
    EXPECT_TRUE(whole) << message;
    // Each postit.cmd ran after its own message was written and before the
    // next request wrote another: the log holds each new account's message once.
    std::string log;
    EXPECT_TRUE(to_lf(file_exists(site.posted_log()) ? read_file(site.posted_log()) : "", end, log));
    std::multiset<std::string> posted, expected;
    for (const Entry& entry : entries) {
        std::string one = message_for(entry.login, entry.email);
        expected.insert(one);
        // Searching from 1 skips the opening words of the message at the front and finds the start
        // of the next. With two messages logged, the first pass cuts at the second; the next finds
        // no further start and takes the rest. This relies on "This message" occurring only at the
        // start of a message. If the log runs out early, an empty string goes into posted and the
        // comparison below fails.
        size_t at = log.find("This message", 1);
        posted.insert(log.substr(0, at));
        log.erase(0, at == std::string::npos ? log.size() : at);
    }
    EXPECT_EQ(log, "") << "more messages were posted than accounts added";
    EXPECT_EQ(posted, expected);
}

void run_stress(const InstalledSite& site, const std::vector<Registration>& requests, double limit_seconds, const std::string& old,
                bool busy_allowed)
{
    // old comes with LF line ends and is written with the host's. check_outcome gets the LF form,
    // since it converts the file back before comparing.
    std::string written;
    for (char byte : old)
        written += byte == '\n' ? site.host.line_end : std::string(1, byte);
    write_file(site.users_file(), written);
    std::vector<ChildLaunch> launches;
    for (const Registration& request : requests)
        launches.push_back(site.request(request.body));
    std::vector<ChildResult> results = run_together(launches, limit_seconds);
    std::vector<std::string> outputs;
    for (size_t i = 0; i < results.size(); i++) {
        EXPECT_FALSE(results[i].timed_out) << i;
        EXPECT_EQ(results[i].exit_status, 0) << i << " signal " << results[i].signal;
        // A refusal names its cause in the error log; nothing else is logged.
        bool refused = results[i].output.find("That user name is already taken") != std::string::npos;
        // Where busy pages are not allowed, such a run falls to the last branch below, which
        // demands an empty error log.
        bool busy = busy_allowed && results[i].output.find("The server is busy") != std::string::npos;
        // rfind with position 0 tests for a prefix only, so the rest of the log line may vary.
        if (refused)
            EXPECT_EQ(results[i].error.rfind("tarnic: refused a registration: the login ", 0), 0u) << i << results[i].error;
        else if (busy)
            EXPECT_EQ(results[i].error.rfind("tarnic: refused a registration: the server is busy", 0), 0u) << i << results[i].error;
        else
            EXPECT_EQ(results[i].error, "") << i;
        outputs.push_back(results[i].output);
    }
    check_outcome(site, requests, outputs, old, Notices::posted_log, busy_allowed);
}

std::string old_entries(int count)
{
    std::string users;
    for (int i = 0; i < count; i++) {
        std::string n = std::to_string(i);
        // Each entry is two lines: a comment with address and date, then login, password, two
        // access fields and quoted name. The earlierN logins and example.net addresses never
        // collide with those stress_requests makes, as check_outcome requires.
        users += "# <earlier" + n + "@example.net> / date added: Sun, 5 Jan 2025 09:03:07 UTC \n"
                 "earlier" + n + " pw" + n + " AB AB \"Earlier " + n + "\"\n";
    }
    return users;
}
