// tarnic.cfg beside the program: four lines taken whole, and the four a site
// may add for the addresses and the access letters.
#include <gtest/gtest.h>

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
        {"a ninth and tenth line", "\n", {"", "", "", "", "/elsewhere/", "anything"}, false},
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
        std::vector<std::string> config = site.default_config();
        config.insert(config.end(), row.more_lines.begin(), row.more_lines.end());
        site.write_config(config);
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

TEST(SiteConfig, BlanksAroundValuesStayPartOfThem)
{
    Site site;
    site.make_dir("news ");
    site.write("news /jamnntpd.users", "");
    site.back_url = " /back.html ";
    site.page_head = "  <BODY>  ";
    site.message_file = "notify/ tarnic.txt";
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
