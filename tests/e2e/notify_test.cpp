// The sysop's notice: tarnic.txt in notify_dir, then COMSPEC started with
// "<program dir>/C" and "postit.cmd".
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

#include "tests/kit/expected.h"

namespace {

// The names in the queue, each with its text.
std::map<std::string, std::string> queued(const Site& site)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(site.path("notify/tarnic-queue")))
        files[entry.path().filename().string()] = *site.read("notify/tarnic-queue/" + entry.path().filename().string());
    return files;
}

TEST(Notification, ShowsTheLowerCaseLoginAndAddress)
{
    Site site;
    Form form;
    form.user_name = "BoB";
    form.email = "Bob.Smith@Example.ORG";
    check_request(site, post(form), added(form));
    EXPECT_EQ(site.read("notify/tarnic.txt"), message("bob", "bob.smith@example.org"));
    EXPECT_EQ(queued(site), (std::map<std::string, std::string>{}));
}

// A notice that no postit.cmd took goes into the queue, under a name of
// tarnic's own that no waiting notice holds, before the new one is written.
TEST(Notification, AnUntakenNoticeIsQueuedNeverWrittenOver)
{
    Site site;
    Form first;
    check_request(site, post(first), added(first));
    // Notices waiting under postit.cmd's names and tarnic's own.
    std::map<std::string, std::string> waiting;
    long long now = (long long)time(nullptr);
    for (const std::string& name : std::vector<std::string>{"4242.txt", "4242-1.txt", "tarnic-" + std::to_string(now) + "-1-0.txt"})
        waiting[name] = "waiting as " + name;
    for (const auto& [name, text] : waiting)
        site.write("notify/tarnic-queue/" + name, text);
    Form second;
    second.user_name = "carl";
    second.email = "carl@example.org";
    second.real_name = "Carl";
    Expected expected = added(second);
    expected.before_entry = site.users();
    check_request(site, post(second), expected);
    EXPECT_EQ(site.read("notify/tarnic.txt"), message("carl", "carl@example.org"));
    std::map<std::string, std::string> after = queued(site);
    for (const auto& [name, text] : waiting) {
        EXPECT_EQ(after[name], text) << name;
        after.erase(name);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(std::regex_match(after.begin()->first, std::regex("tarnic-[0-9]+-[0-9]+-0\\.txt"))) << after.begin()->first;
    EXPECT_EQ(after.begin()->second, message("bob", "bob@example.org"));
}

// Where the queue is missing, the notice written over is named in the log by its first line.
TEST(Notification, AnUntakenNoticeThatCannotBeQueuedIsNamedInTheLog)
{
    Site site;
    site.remove("notify/tarnic-queue");
    site.write("notify/tarnic.txt", message("alice", "alice@example.org"));
    Form form;
    Expected expected = added(form);
    expected.logged = "cannot move the notice \"[^\"]*tarnic\\.txt\", which postit\\.cmd did not take, into "
                      "\"[^\"]*tarnic-queue.\": .+ \\([0-9]+\\); it is written over: \"This message is to let you know, a "
                      "new user alice with an\"";
    check_request(site, post(form), expected);
    EXPECT_EQ(site.read("notify/tarnic.txt"), message("bob", "bob@example.org"));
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
