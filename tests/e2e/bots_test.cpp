// What keeps a program that fills in forms from opening accounts by the
// thousand: the field that people never see, and the limits on new accounts
// by client address and for the whole site, kept in the notification
// directory's rate file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/kit/expected.h"

namespace {

const unsigned per_address = E2E_ACCOUNTS_PER_ADDRESS;
const unsigned per_hour = E2E_ACCOUNTS_PER_HOUR;

Request from(const std::string& address, const Form& form)
{
    Request request = post(form);
    request.extra_environment.push_back("REMOTE_ADDR=" + address);
    return request;
}

// A visitor of their own: login, address and full name.
Form visitor(int number)
{
    Form form;
    form.user_name = "user" + std::to_string(number);
    form.email = "user" + std::to_string(number) + "@example.org";
    form.real_name = "User Number " + std::to_string(number);
    return form;
}

// The rate file's lines, each "seconds hash" (the seconds without the zeros
// a record puts in front), without their line ends.
std::vector<std::string> rate_lines(const Site& site)
{
    std::vector<std::string> lines;
    std::istringstream text(site.read("notify/tarnic.rate").value_or(""));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t digits = line.find_first_not_of('0');
        lines.push_back(line.substr(digits == std::string::npos || line[digits] == ' ' ? digits - 1 : digits));
    }
    return lines;
}

// A record as tarnic writes it: the seconds with zeros in front, a blank and
// the hash, 32 bytes with the deliverable's line end.
std::string rate_record(std::time_t opened, int hash)
{
    char text[64];
    std::snprintf(text, sizeof text, "%0*lld %016x", (int)(32 - 17 - deliverable().line_end.size()),
                  (long long)opened, hash);
    return text + deliverable().line_end;
}

// Writes rate lines in the host's line ends.
void write_rate_lines(const Site& site, const std::vector<std::string>& lines)
{
    site.write("notify/tarnic.rate", lines.empty() ? "" : ::lines(lines));
}

std::string rate_line(std::time_t opened, int hash)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld %016x", (long long)opened, hash);
    return text;
}

TEST(Trap, TheEighthValueMustBeEmpty)
{
    struct Row {
        const char* name;
        std::function<void(Site&, Form&)> change;
        std::function<Expected(const Form&)> expected;
    };
    const Row rows[] = {
        {"no eighth field, as forms made before it", [](Site&, Form&) {},
         [](const Form& f) { return added(f); }},
        {"the eighth field left empty", [](Site&, Form& f) { f.trap = ""; },
         [](const Form& f) { return added(f); }},
        {"the eighth field filled", [](Site&, Form& f) { f.trap = "http://spam.example/"; },
         [](const Form&) { return refused(Problem::trap); }},
        {"the eighth field a blank", [](Site&, Form& f) { f.trap = " "; },
         [](const Form&) { return refused(Problem::trap); }},
        // A typed "&" shifts the values: the visitor reads why, not that a bot was seen.
        {"a typed & shifts the full name into the eighth place",
         [](Site&, Form& f) { f.real_name = "Tom & Jerry"; f.trap = ""; },
         [](const Form&) { return refused(Problem::percent_or_ampersand); }},
        {"a typed & in the address", [](Site&, Form& f) { f.email = "bob&x=1@example.org"; },
         [](const Form&) { return refused(Problem::percent_or_ampersand); }},
        // Before every refusal of a value, after the answers that write nothing.
        {"filled, with refused values", [](Site&, Form& f) { f.trap = "x"; f.password = "two words"; f.real_name = ""; },
         [](const Form&) { return refused(Problem::trap); }},
        {"filled, for an address already there", [](Site&, Form& f) { f.trap = "x"; f.email = "ALICE@example.org"; },
         [](const Form&) { return registered(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        Form form;
        row.change(site, form);
        Expected expected = row.expected(form);
        if (expected.answer == Answer::refused && expected.problem == Problem::trap)
            expected.logged = "refused a registration: the form's eighth value, the field that people never see, is "
                              "not empty .*";
        Request request = from("192.0.2.1", form);
        check_request(site, request, expected);
        EXPECT_EQ(rate_lines(site).size(), expected.answer == Answer::added && (per_address || per_hour) ? 1u : 0u);
    }
    // Before the cut of a body past 255 bytes, which a ninth pair makes.
    Site site;
    Form form;
    form.trap = "x";
    Request request = from("192.0.2.1", form);
    request.body = form.short_body() + "&ninth=" + std::string(300, 'n') + "\n";
    check_request(site, request, refused(Problem::trap));
}

TEST(RateLimits, AccountsFromOneAddressIn24Hours)
{
    if (per_address == 0)
        GTEST_SKIP() << "built with accounts_per_address 0";
    Site site;
    int number = 0;
    for (unsigned i = 0; i < per_address; i++) {
        Form form = visitor(++number);
        check_request(site, from("192.0.2.1", form), added(form));
    }
    Form over = visitor(++number);
    Expected refusal = refused(Problem::address_limit);
    refusal.logged = "refused a registration: the limit per address, accounts_per_address \\(" +
                     std::to_string(per_address) + " new accounts from one address in 24 hours\\) is reached; the "
                     "client's address \"192\\.0\\.2\\.1\"";
    check_request(site, from("192.0.2.1", over), refusal);
    // The same address written as IPv6.
    check_request(site, from("::ffff:192.0.2.1", over), refused(Problem::address_limit));
    // Another address, and a run without one (a command line's, a test's),
    // which the limit per address does not count and the hourly one does.
    check_request(site, from("192.0.2.2", over), added(over));
    Form unlimited = visitor(++number);
    check_request(site, post(unlimited), added(unlimited));

    // One record per account counted, the address in none of them.
    std::vector<std::string> lines = rate_lines(site);
    ASSERT_EQ(lines.size(), per_address + (per_hour ? 2 : 1));
    EXPECT_EQ(site.read("notify/tarnic.rate")->size(), 32 * lines.size()) << "records of 32 bytes";
    std::time_t now = std::time(nullptr);
    for (const std::string& line : lines) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, std::regex("([0-9]+) ([0-9a-f]{16})"))) << line;
        EXPECT_LE(std::abs(std::stoll(parts[1]) - (long long)now), 60) << line;
    }
    std::string file = site.read("notify/tarnic.rate").value_or("");
    // The address, in its text or its bytes: a random hash may hold "192" by chance, not these.
    for (const char* clear : {"192.0.2.1", "c0000201"})
        EXPECT_EQ(file.find(clear), std::string::npos) << clear;
}

TEST(RateLimits, AnIpv6AddressCountsByItsSlash64)
{
    if (per_address == 0)
        GTEST_SKIP() << "built with accounts_per_address 0";
    Site site;
    int number = 0;
    for (unsigned i = 0; i < per_address; i++) {
        Form form = visitor(++number);
        check_request(site, from("2001:db8:1:2::" + std::to_string(i + 1), form), added(form));
    }
    Form next = visitor(++number);
    check_request(site, from("2001:db8:1:2:ffff:ffff:ffff:ffff", next), refused(Problem::address_limit));
    check_request(site, from("2001:DB8:0001:0002:0:0:0:99%eth0", next), refused(Problem::address_limit));
    check_request(site, from("2001:db8:1:3::1", next), added(next));
}

TEST(RateLimits, AccountsOfTheWholeSiteInAnHour)
{
    if (per_hour == 0)
        GTEST_SKIP() << "built with accounts_per_hour 0";
    std::time_t now = std::time(nullptr);
    struct Row {
        const char* name;
        unsigned in_hour;     // lines of a minute ago
        const char* address;  // REMOTE_ADDR; null: not set, which the hour counts as well
        bool accepted;
    };
    const Row rows[] = {
        {"one short of the limit", per_hour - 1, "198.51.100.7", true},
        {"at the limit", per_hour, "198.51.100.7", false},
        {"one short of the limit, without a client address", per_hour - 1, nullptr, true},
        {"at the limit, without a client address", per_hour, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        std::vector<std::string> lines;
        for (int i = 0; i < 50; i++)
            lines.push_back(rate_line(now - 3 * 3600, 0x1000 + i));  // earlier today: not this hour's
        for (unsigned i = 0; i < row.in_hour; i++)
            lines.push_back(rate_line(now - 60, 0x2000 + (int)i));
        write_rate_lines(site, lines);
        Form form = visitor(1);
        std::string shown = row.address ? std::regex_replace(row.address, std::regex("\\."), "\\.") : "";
        Expected refusal = refused(Problem::hour_limit);
        refusal.logged = "refused a registration: the limit for the site, accounts_per_hour \\(" +
                         std::to_string(per_hour) + " new accounts in the last hour\\) is reached; the client's "
                         "address \"" + shown + "\"";
        check_request(site, row.address ? from(row.address, form) : post(form), row.accepted ? added(form) : refusal);
        EXPECT_EQ(rate_lines(site).size(), lines.size() + (row.accepted ? 1 : 0));
    }
}

TEST(RateLimits, AccountsOfADayAgoAreForgotten)
{
    if (per_address == 0)
        GTEST_SKIP() << "built with accounts_per_address 0";
    Site site;
    int number = 0;
    for (unsigned i = 0; i < per_address; i++) {
        Form form = visitor(++number);
        check_request(site, from("192.0.2.1", form), added(form));
    }
    // The same hashes, opened a day and a second ago; and lines of no form.
    std::time_t now = std::time(nullptr);
    std::vector<std::string> lines;
    for (const std::string& line : rate_lines(site))
        lines.push_back(std::to_string(now - 86401) + line.substr(line.find(' ')));
    lines.push_back("not a line of the file");
    lines.push_back(std::to_string(now) + " 12345");
    write_rate_lines(site, lines);
    Form next = visitor(++number);
    check_request(site, from("192.0.2.1", next), added(next));
    EXPECT_EQ(rate_lines(site).size(), 1u) << "the file keeps the last 24 hours only";
}

// An older tarnic's lines, of any length: read as before, those of the last
// 24 hours written anew as records, the others dropped.
TEST(RateLimits, OlderLinesAreReadAndWrittenAnewInSlots)
{
    if (per_address == 0 && per_hour == 0)
        GTEST_SKIP() << "built with both limits 0";
    Site site;
    // Two hours ago, so that no line counts for the hour, nor, by its hash,
    // for the visitor's address.
    std::string opened = std::to_string(std::time(nullptr) - 7200);
    std::vector<std::string> lines = {
        opened + " 0123456789abcdef",          // kept
        opened + " 0123456789ABCDEF",          // kept, written in small letters
        "1234567890123456789 0123456789abcdef",  // 19 digits: no line of the file
        "-5 0123456789abcdef",
        opened + " 0123456789abcde",
        opened + " 0123456789abcdef0",
        opened + " 0123456789abcdeg",
        opened + "  0123456789abcdef",
        " " + opened + " 0123456789abcdef",
        opened + " 0123456789abcdef ",
        opened + " " + std::string(300, 'a'),
        "",
        opened + " fedcba9876543210",          // kept
    };
    write_rate_lines(site, lines);
    Form form = visitor(1);
    check_request(site, from("192.0.2.1", form), added(form));
    std::vector<std::string> written = rate_lines(site);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(site.read("notify/tarnic.rate")->size(), 4 * 32u);
    EXPECT_EQ(written[0], opened + " 0123456789abcdef");
    EXPECT_EQ(written[1], opened + " 0123456789abcdef");
    EXPECT_EQ(written[2], opened + " fedcba9876543210");
    std::string visitor_hash = written[3].substr(written[3].find(' '));

    // A full file: 2,048 lines, of which the oldest is forgotten for the new one.
    site.remove("notify/tarnic.rate");
    lines.clear();
    for (int i = 0; i < 2048; i++)
        lines.push_back(rate_line(std::time(nullptr) - 7200 - 2048 + i, 0x10000 + i));
    write_rate_lines(site, lines);
    Form next = visitor(2);
    check_request(site, from("192.0.2.2", next), added(next));
    written = rate_lines(site);
    ASSERT_EQ(written.size(), 2048u);
    EXPECT_TRUE(std::equal(lines.begin() + 1, lines.end(), written.begin()));
    std::string next_hash = written.back().substr(written.back().find(' '));
    EXPECT_EQ(next_hash.size(), 17u);
    EXPECT_NE(next_hash, visitor_hash) << "another address, another hash";
}

// Records in slots: the new account's goes into the first slot of an
// account older than 24 hours (or of no record), else after the last, else,
// 2,048 of them, over the oldest; every other byte stays as it was.
TEST(RateLimits, ARecordIsWrittenIntoItsSlot)
{
    if (per_address == 0 && per_hour == 0)
        GTEST_SKIP() << "built with both limits 0";
    std::time_t now = std::time(nullptr);
    std::string recent = rate_record(now - 7200, 0x11), other = rate_record(now - 7100, 0x22);
    std::string free_slots[] = {rate_record(now - 2 * 86400, 0x33), std::string(31 - deliverable().line_end.size(), ' ') +
                                                                        "x" + deliverable().line_end};
    struct Row {
        std::string name, before;
        size_t slot;  // where the new record must be
    };
    std::vector<Row> rows = {
        {"into a day-old record's slot", recent + free_slots[0] + other, 1},
        {"into a slot of no record", recent + other + free_slots[1], 2},
        {"after the last", recent + other, 2},
    };
    std::string full;
    for (int i = 0; i < 2048; i++)
        full += rate_record(now - 7200 + (i == 700 ? -10 : i), 0x1000 + i);
    rows.push_back({"over the oldest of 2,048", full, 700});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.write("notify/tarnic.rate", row.before);
        Form form = visitor(1);
        check_request(site, from("192.0.2.1", form), added(form));
        std::string after = site.read("notify/tarnic.rate").value_or("");
        ASSERT_EQ(after.size(), std::max(row.before.size(), 32 * (row.slot + 1)));
        std::string expected = row.before;
        expected.resize(after.size(), ' ');
        std::string record = after.substr(32 * row.slot, 32);
        expected.replace(32 * row.slot, 32, record);
        EXPECT_EQ(after, expected) << "another slot changed";
        EXPECT_TRUE(std::regex_match(record, std::regex("0*([0-9]+) [0-9a-f]{16}" + deliverable().line_end)));
        EXPECT_LE(std::abs(std::stoll(record) - (long long)now), 60);
    }
}

TEST(RateLimits, RefusedFormsAndFailedAppendsNeverCount)
{
    if (per_address == 0)
        GTEST_SKIP() << "built with accounts_per_address 0";
    Site site;
    for (unsigned i = 0; i < per_address + 2; i++) {
        Form form = visitor((int)i);
        form.password = "two words";
        check_request(site, from("192.0.2.1", form), refused(Problem::password));
    }
    EXPECT_EQ(site.read("notify/tarnic.rate"), "");
    for (unsigned i = 0; i < per_address; i++) {
        Form form = visitor(100 + (int)i);
        check_request(site, from("192.0.2.1", form), added(form));
    }
}

// With a limit on, the rate file and its key must be there, as the install
// makes them: where either cannot be used, no account is opened (the limits
// never let one through uncounted), the log names the file and the member,
// and tarnic makes neither file.
TEST(RateLimits, WithoutTheirFilesTheLimitsLetNoAccountThrough)
{
    if (per_address == 0 && per_hour == 0)
        GTEST_SKIP() << "built without limits";
    const std::string member = "; the registration of \"bob\" <bob@example\\.org> did not happen";
    const std::string key = "cannot read the rate limit's key file \"[^\"]*tarnic\\.key\": .+ \\([0-9]+\\)" + member;
    const std::string rates = "cannot open the rate file \"[^\"]*tarnic\\.rate\" for reading and writing: .+ "
                              "\\([0-9]+\\)" + member;
    struct Row {
        const char* name;
        std::function<void(Site&)> change;
        std::string logged;
    };
    const Row rows[] = {
        {"no key", [](Site& site) { site.remove("notify/tarnic.key"); }, key},
        {"the key a directory",
         [](Site& site) {
             site.remove("notify/tarnic.key");
             site.make_dir("notify/tarnic.key");
         },
         key},
        {"a key of 31 hex digits", [](Site& site) { site.write("notify/tarnic.key", std::string(31, 'a') + "\n"); },
         "the rate limit's key file \"[^\"]*tarnic\\.key\" holds no key of 32 hex digits" + member},
        {"no rate file", [](Site& site) { site.remove("notify/tarnic.rate"); }, rates},
        {"the rate file a directory",
         [](Site& site) {
             site.remove("notify/tarnic.rate");
             site.make_dir("notify/tarnic.rate");
         },
         rates},
        {"the notification directory missing",
         [](Site& site) {
             std::vector<std::string> config = site.default_config();
             config[3] = site.host("missing") + deliverable().separator;
             site.write_config(config);
         },
         key},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        row.change(site);
        std::vector<std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(site.path("notify")))
            before.push_back(entry.path().filename().string());
        Expected expected = refused(Problem::not_kept);
        expected.logged = row.logged;
        check_request(site, from("192.0.2.1", Form()), expected);
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(site.path("notify")))
            after.push_back(entry.path().filename().string());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << "tarnic made a file";
        EXPECT_FALSE(site.exists("missing"));
    }
}

}  // namespace
