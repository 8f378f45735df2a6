// tarnic.cfg beside the program: four lines taken whole, the four a site may
// add for the addresses and the access letters, and the three for the limits
// on new accounts and the character set of the full names.
#include <gtest/gtest.h>

#include <optional>

#include "build_settings.h"
#include "tests/kit/expected.h"

namespace {

TEST(SiteConfig, EmptyFileGivesEmptyValuesAndTheRootDirectory)
{
    Site site;
    site.write("tarnic.cfg", "");
    site.back_url = "";
    site.page_head = "";
    // users_dir is the separator alone: the users file is looked for in the
    // root directory, where there is none.
    check_request(site, post(Form()), blank_list());
}

TEST(SiteConfig, LineEndsAndFurtherLinesChangeNothing)
{
    struct Row {
        const char* name;
        std::string line_end;
        std::vector<std::string> more_lines;
        bool users_dir_with_separator;
    };
    const Row rows[] = {
        {"LF", "\n", {}, false},
        {"CR LF", "\r\n", {}, false},
        {"users_dir ending with the separator", "\n", {}, true},
        {"a twelfth and thirteenth line", "\n", {"", "", "", "", "", "", "", "/elsewhere/", "anything"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        std::vector<std::string> config = site.default_config();
        if (row.users_dir_with_separator)
            config[0] += deliverable().separator;
        config.insert(config.end(), row.more_lines.begin(), row.more_lines.end());
        site.write_config(config, row.line_end);
        Form form;
        check_request(site, post(form), added(form));
    }
}

// The site's four lines of tarnic.cfg and these after them, from line 5 on.
void write_config_with(Site& site, const std::vector<std::string>& more_lines)
{
    std::vector<std::string> config = site.default_config();
    config.insert(config.end(), more_lines.begin(), more_lines.end());
    site.write_config(config);
}

TEST(SiteConfig, LinesFiveToEightReplaceTheBuildsAddressesAndAccess)
{
    struct Row {
        const char* name;
        std::vector<std::string> more_lines;  // lines 5 to 8, as far as given
        std::string news_url, contact_url, site_url;  // what the pages show; empty: the build's
        std::string access_a, access_b;  // the form's; empty: the build's letters
        bool already_registered;
        bool refused;
    };
    const std::string long_news = "nntp://" + std::string(240, 'n') + ".org:119";
    const Row rows[] = {
        {"all three addresses", {"nntp://news.example.org", "https://bbs.example.org/contact", "https://bbs.example.org/"},
         "nntp://news.example.org", "https://bbs.example.org/contact", "https://bbs.example.org/", "", "", false, false},
        {"the same on the already-registered page",
         {"nntp://news.example.org", "https://bbs.example.org/contact", "https://bbs.example.org/"},
         "nntp://news.example.org", "https://bbs.example.org/contact", "https://bbs.example.org/", "", "", true, false},
        {"empty lines keep the build's", {"", "", "", ""}, "", "", "", "", "", false, false},
        {"the site's address alone", {"", "", "https://bbs.example.org/"}, "", "", "https://bbs.example.org/", "", "",
         false, false},
        // The news link holds the address twice: the line goes out whole.
        {"a news address of 255 bytes", {long_news}, long_news, "", "", "", "", false, false},
        {"access letters of the site's", {"", "", "", "Q9"}, "", "", "", "q", "9", false, false},
        {"the build's letters no longer offered", {"", "", "", "Q9"}, "", "", "", "A", "-", false, true},
    };
    ASSERT_EQ(long_news.size(), 255u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        write_config_with(site, row.more_lines);
        site.news_url = row.news_url;
        site.contact_url = row.contact_url;
        site.site_url = row.site_url;
        Form form;
        if (!row.access_a.empty()) {
            form.access_a = row.access_a;
            form.access_b = row.access_b;
        }
        if (row.already_registered)
            site.set_users("# <" + lower(form.email) + "> / date added: 1 Jan 2024 -0000 \nbob x A A \"Bob\"\n");
        Expected expected = row.already_registered ? registered() : row.refused ? refused(Problem::access) : added(form);
        if (row.refused)
            expected.logged = "refused a registration: the access \"A\" is not - nor letters and digits in "
                              "visitor_access \\(Q9\\)";
        check_request(site, post(form), expected);
    }
}

// A visitor of their own from a client address: login, address and full name.
Request visitor_from(const std::string& address, int number, Form& form)
{
    form.user_name = "user" + std::to_string(number);
    form.email = "user" + std::to_string(number) + "@example.org";
    form.real_name = "User Number " + std::to_string(number);
    Request request = post(form);
    request.extra_environment.push_back("REMOTE_ADDR=" + address);
    return request;
}

// Lines 9 and 10 set the limits: the second account of an address, or of
// the hour, is refused where a line says 1; 0 turns a limit off.
TEST(SiteConfig, LinesNineAndTenReplaceTheBuildsLimits)
{
    struct Row {
        const char* name;
        std::vector<std::string> more_lines;  // lines 5 on
        int accepted;                         // accounts opened before the refusal
        std::string second_address;           // of the accounts after the first
        std::optional<Problem> refusal;
        std::string logged;
    };
    const std::string over = "refused a registration: the limit ";
    const Row rows[] = {
        {"one account an address", {"", "", "", "", "1"}, 1, "192.0.2.1", Problem::address_limit,
         over + "per address, accounts_per_address \\(1 new accounts from one address in 24 hours\\) .*"},
        {"one account an hour", {"", "", "", "", "", "1"}, 1, "192.0.2.2", Problem::hour_limit,
         over + "for the site, accounts_per_hour \\(1 new accounts in the last hour\\) .*"},
        {"both limits off", {"", "", "", "", "0", "0"}, E2E_ACCOUNTS_PER_ADDRESS + 2, "192.0.2.1", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        write_config_with(site, row.more_lines);
        std::optional<std::string> rates = site.read("notify/tarnic.rate");
        for (int number = 1; number <= row.accepted; number++) {
            Form form;
            Request request = visitor_from(number == 1 ? "192.0.2.1" : row.second_address, number, form);
            check_request(site, request, added(form));
        }
        if (!row.refusal) {
            EXPECT_EQ(site.read("notify/tarnic.rate"), rates) << "an account was counted";
            continue;
        }
        Form form;
        Expected refusal = refused(*row.refusal);
        refusal.logged = row.logged;
        check_request(site, visitor_from(row.second_address, row.accepted + 1, form), refusal);
    }
}

// Line 11 names the character set in which the full names are written.
TEST(SiteConfig, LineElevenReplacesTheBuildsCharacterSet)
{
    const std::pair<std::string, std::string> rows[] = {
        {"CP437", "Zo\x89"},
        {"LATIN-1", "Zo\xeb"},
        {"UTF-8", "Zo\xc3\xab"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        Site site;
        write_config_with(site, {"", "", "", "", "", "", row.first});
        Form form;
        form.real_name = "Zo\xc3\xab";
        Expected expected = added(form);
        expected.account = account_line(form, row.first);
        EXPECT_NE(expected.account.find("\"" + row.second + "\""), std::string::npos) << expected.account;
        check_request(site, post(form), expected);
    }
}

// A line of lines 9 to 11 that breaks its rule (the build's: a number of
// accounts from 0 to 1000000, a set's name) is logged; the build's value
// holds, as for an empty line.
TEST(SiteConfig, LinesNineToElevenThatBreakTheirRuleKeepTheBuildsValue)
{
    struct Row {
        int line;
        std::string value;
        std::string logged;
    };
    const std::string limit = "not a number of accounts from 0 to 1000000, so the build's ";
    const Row rows[] = {
        {9, "five", "tarnic.cfg's line 9, accounts_per_address, is \"five\": " + limit +
                        std::to_string(E2E_ACCOUNTS_PER_ADDRESS) + " holds"},
        {9, "-1", "tarnic.cfg's line 9, accounts_per_address, is \"-1\": " + limit +
                      std::to_string(E2E_ACCOUNTS_PER_ADDRESS) + " holds"},
        {10, "1000001", "tarnic.cfg's line 10, accounts_per_hour, is \"1000001\": " + limit +
                            std::to_string(E2E_ACCOUNTS_PER_HOUR) + " holds"},
        {11, "latin-1", "tarnic.cfg's line 11, news_charset, is \"latin-1\": not LATIN-1, CP437 or UTF-8, so the "
                        "build's " NEWS_CHARSET " holds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        Site site;
        std::vector<std::string> config = site.default_config();
        config.resize(11);
        config[row.line - 1] = row.value;
        site.write_config(config);
        Form form;
        form.real_name = "Zo\xc3\xab";
        Request request = post(form);
        std::string before = site.users();
        Outcome outcome = site.run(request);
        EXPECT_EQ(outcome.out, cgi_header() + page_head(site.page_head) + success_page(site.back_url));
        EXPECT_EQ(outcome.err, "tarnic: " + row.logged + deliverable().line_end);
        EXPECT_TRUE(holds_entry(site.users(), before, lower(form.email), account_line(form), outcome, request.tz));
    }
}

TEST(SiteConfig, BlanksAroundValuesStayPartOfThem)
{
    Site site;
    site.make_dir("news ");
    site.write("news /jamnntpd.users", "");
    site.back_url = " /back.html ";
    site.page_head = "  <BODY>  ";
    site.message_file = "notify/ tarnic.txt";
    site.write_limit_files("notify/ ");
    site.write_config({site.host("news "), site.back_url, site.page_head,
                       site.host("notify") + deliverable().separator + " "});
    std::string untouched = site.users();
    Form form;
    check_request(site, post(form), added(form), "news /jamnntpd.users");
    EXPECT_EQ(site.users(), untouched);
}

TEST(SiteConfig, LineLongerThan255BytesGivesItsFirst255)
{
    Site site;
    std::string long_url = "/" + std::string(299, 'u');
    site.back_url = long_url.substr(0, 255);  // the back link line is then cut too
    site.write_config({site.host("news"), long_url, site.page_head, site.host("notify") + deliverable().separator});
    Form form;
    check_request(site, post(form), added(form));
}

// users_dir of a given length without a final separator; the directory it
// names is <site>/news however many separators pad it.
std::string users_dir_of_length(const Site& site, size_t length)
{
    std::string start = site.host("");
    size_t padding = length - start.size() - 4;
    return start + std::string(padding, deliverable().separator) + "news";
}

TEST(SiteConfig, UsersDirNearThe255ByteLimit)
{
    // With the separator added and "n.users" after it the path has
    // length + 8 bytes; one that does not fit opens nothing.
    struct Row {
        size_t length;
        bool fits;
    };
    const Row rows[] = {{247, true}, {248, false}, {255, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        Site site;
        site.write("news/n.users", "");
        std::vector<std::string> config = site.default_config();
        config[0] = users_dir_of_length(site, row.length);
        ASSERT_EQ(config[0].size(), row.length);
        site.write_config(config);
        Form form;
        form.users_file = "n.users";
        check_request(site, post(form), row.fits ? added(form) : blank_list(), "news/n.users");
    }
}

}  // namespace
