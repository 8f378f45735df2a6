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

// The notice is written before the entry: where it cannot be, the
// registration does not happen, and the page and the log say so.
TEST(Notification, MissingNotifyDirLeavesNoAccount)
{
    Site site;
    std::vector<std::string> config = site.default_config();
    config[3] = site.host("missing") + deliverable().separator;
    site.write_config(config);
    // Where a limit is on, its key, which lies there too, is looked for first.
    std::string file = build_has_limits() ? "cannot read the rate limit's key file \"[^\"]*tarnic\\.key\""
                                          : "cannot create the message file \"[^\"]*tarnic\\.txt\"";
    Expected expected = refused(Problem::not_kept);
    expected.logged = file + ": .+ \\(" + std::to_string(deliverable().error_missing_directory)
                      + "\\); the registration of \"bob\" <bob@example\\.org> did not happen";
    check_request(site, post(Form()), expected);
    EXPECT_FALSE(site.exists("missing"));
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
