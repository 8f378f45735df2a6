// The sysop's notice: tarnic.txt in notify_dir, then COMSPEC started with
// "<program dir>/C" and "postit.cmd".
#include <gtest/gtest.h>

#include <regex>

#include "tests/kit/expected.h"

namespace {

TEST(Notification, ShowsTheLowerCaseLoginAndAddressAndReplacesAnOldMessage)
{
    Site site;
    site.write("notify/tarnic.txt", std::string(1000, 'o') + "\nan old message, longer than the new one\n");
    Form form;
    form.user_name = "BoB";
    form.email = "Bob.Smith@Example.ORG";
    check_request(site, post(form), added(form));
    EXPECT_EQ(site.read("notify/tarnic.txt"), message("bob", "bob.smith@example.org"));
}

TEST(Notification, SecondRegistrationReplacesTheFirstMessage)
{
    Site site;
    Form first;
    check_request(site, post(first), added(first));
    std::string after_first = site.users();
    Form second;
    second.user_name = "carl";
    second.email = "carl@example.org";
    second.real_name = "Carl";
    Expected expected = added(second);
    expected.before_entry = after_first;
    check_request(site, post(second), expected);
    EXPECT_EQ(site.read("notify/tarnic.txt"), message("carl", "carl@example.org"));
}

TEST(Notification, NotifyDirWithoutSeparatorJoinsTheFileName)
{
    Site site;
    std::vector<std::string> config = site.default_config();
    config[3] = site.host("notify");
    site.write_config(config);
    site.message_file = "notifytarnic.txt";
    site.write_limit_files("notify");
    Form form;
    check_request(site, post(form), added(form));
    EXPECT_FALSE(site.exists("notify/tarnic.txt"));
}

TEST(Notification, MissingNotifyDirStopsAfterTheEntryAndThePage)
{
    if (build_has_limits())
        GTEST_SKIP() << "the limits' key lies there too (RateLimits.WithoutTheirFilesTheLimitsLetNoAccountThrough)";
    Site site;
    std::vector<std::string> config = site.default_config();
    config[3] = site.host("missing") + deliverable().separator;
    site.write_config(config);
    std::string before = site.users();
    Form form;
    Request request = post(form);
    Outcome outcome = site.run(request);

    int error = deliverable().error_missing_directory;
    EXPECT_EQ(outcome.out, cgi_header() + page_head(site.page_head) + success_page(site.back_url));
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex("tarnic: cannot create the message file \"[^\"]*tarnic\\.txt\": .+ \\("
                                                         + std::to_string(error) + "\\); the account was added, no notice was posted"
                                                         + deliverable().line_end + "Runtime error "
                                                         + std::to_string(error) + " at [0-9A-F]{8}\r\n")))
        << outcome.err;
    EXPECT_EQ(outcome.status, error);
    EXPECT_TRUE(holds_entry(site.users(), before, lower(form.email), account_line(form), outcome, request.tz));
    EXPECT_FALSE(site.exists("missing"));
    EXPECT_EQ(site.comspec_log(), std::nullopt) << "COMSPEC was started";
}

}  // namespace

TEST(Notification, CommandInterpreterBesideTheProgramWhateverTheWorkingDirectory)
{
    // A web server may start the program elsewhere than in its own directory.
    Site site;
    Form form;
    Request request = post(form);
    request.working_directory = "news";
    Outcome outcome = site.run(request);
    EXPECT_EQ(outcome.out, cgi_header() + page_head(site.page_head) + success_page(site.back_url));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    // The recording COMSPEC logs into its working directory.
    std::optional<std::string> log = site.read("news/comspec.log");
    ASSERT_TRUE(log) << "COMSPEC beside the program was not started";
    std::string words;
    for (char byte : *log)
        if (byte != '\r')
            words += byte;
    std::string expected;
    for (const std::string& word : deliverable().comspec_record(site.host_program_dir()))
        expected += word + "\n";
    EXPECT_EQ(words, expected);
}
