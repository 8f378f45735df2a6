// The users file: the duplicate check by address, where the entry goes,
// the password as typed, no half entry after a failed write, and one
// request at a time on the file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/kit/expected.h"

namespace {

TEST(UsersFile, MissingFileGivesTheBlankListPageAndStaysMissing)
{
    Site site;
    site.remove("news/jamnntpd.users");
    check_request(site, post(Form()), blank_list());
    // Opening the users file must not create it, or the next request would find an empty list.
    EXPECT_FALSE(site.exists("news/jamnntpd.users"));
}

TEST(UsersFile, ADirectoryOfTheUsersFilesNameGivesTheBlankListPage)
{
    Site site;
    site.make_dir("news/x.users");
    Form form;
    form.users_file = "x.users";
    check_request(site, post(form), blank_list());
}

TEST(UsersFile, WhichLinesHoldTheAddress)
{
    // The request's address is Bob@Example.ORG unless the row says otherwise.
    struct Row {
        const char* name;
        std::string users;
        bool registered;
        std::string email = "Bob@Example.ORG";
    };
    const Row rows[] = {
        {"empty file", "", false},
        {"other addresses only", alice, false},
        {"same address in other case", alice + "# <bob@example.org> / date added: x \nbob pw A A \"B\"\n", true},
        {"< without >", alice + "see <bob@example.org\n", true},
        {"> without <", alice + "Bob@Example.org> was here\n", true},
        {"> before the first <", alice + "x>y <bob@example.org> z\n", true},
        {"> before the first <, other address after it", alice + "bob@example.org> <other@x.org>\n", false},
        {"neither: the whole line", alice + "bob@example.org\n", true},
        {"an account line is not an address", alice + "bob@example.org pw A A \"Bob\"\n", false},
        {"address inside a quoted full name", alice + "carl pw A A \"Carl <BOB@example.org>\"\n", true},
        {"long line: only its first 255 bytes count",
         alice + std::string(239, 'z') + "<bob@example.org" + "junk>\n", true},
        {"long line: its tail is no line of its own", alice + std::string(255, 'z') + "<bob@example.org>\n", false},
        {"after a Ctrl-Z nothing is read", alice + "\x1A" "# <bob@example.org> / date added: x \n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.set_users(row.users);
        Form form;
        form.email = row.email;
        Expected expected = row.registered ? registered() : added(form);
        if (!row.registered && row.users.find('\x1A') != std::string::npos)
            expected.before_entry = row.users.substr(0, row.users.find('\x1A'));
        check_request(site, post(form), expected);
    }
}

TEST(UsersFile, AnAddressThatIsRefusedIsNeverFoundRegistered)
{
    // The e-mail line answers before the duplicate check could: an empty
    // address would match an empty line or one whose "<" is followed by ">".
    struct Row {
        const char* name;
        std::string users;
        std::string email;
    };
    const Row rows[] = {
        {"empty, a <> line", alice + "# <> / date added: Sun, 5 Jan 2025 09:03:07 -0000 \n" + " \"\"\n", ""},
        {"empty, an empty line", alice + "\n", ""},
        {"empty, no such line", alice, ""},
        {"without @, the same line", alice + "# <bob> / date added: x \n", "Bob"},
        {"outside ASCII, the same line", alice + "# <\xC3\x89lan@x.org> / date added: x \n", "\xC3\x89LAN@x.org"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.set_users(row.users);
        Form form;
        form.email = row.email;
        check_request(site, post(form), refused(Problem::email));
    }
}

TEST(UsersFile, WhereTheEntryIsWritten)
{
    // "tail" is what follows a Ctrl-Z: 127 bytes puts the mark among the
    // file's last 128 bytes, 128 bytes just before them.
    std::string tail_127 = std::string(126, 't') + "\n";
    std::string tail_128 = std::string(127, 't') + "\n";
    struct Row {
        const char* name;
        std::string users;
        std::string before_entry;
    };
    // A mark that stays is ordinary content, and the entry goes after everything that follows it.
    // In the last row the missing line end is supplied first, or the entry would run on from
    // Carl's line.
    const Row rows[] = {
        {"after the last line", alice, alice},
        {"Ctrl-Z and what follows it are cut", alice + "\x1A" + tail_127, alice},
        {"a Ctrl-Z before the last 128 bytes stays", alice + "\x1A" + tail_128, alice + "\x1A" + tail_128},
        {"a last line without its line end is ended first", alice + "carl pw A A \"Carl\"",
         alice + "carl pw A A \"Carl\"" + deliverable().line_end},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.set_users(row.users);
        Form form;
        Expected expected = added(form);
        expected.before_entry = row.before_entry;
        check_request(site, post(form), expected);
    }
}

TEST(UsersFile, PasswordIsWrittenAsTyped)
{
    for (const char* password : {"SeCret", "UPPER", "p#ss!w.rd/1"}) {
        SCOPED_TRACE(password);
        Site site;
        Form form;
        form.password = password;
        Expected expected = added(form);
        ASSERT_NE(expected.account.find(std::string(" ") + password + " "), std::string::npos);
        check_request(site, post(form), expected);
    }
}

// The entry comes last, after its count and its notice: where it cannot be
// written, the users file is cut back, the count and the notice are taken
// back, and the page says the registration did not happen.
TEST(UsersFile, FailedWriteCutsTheUsersFileBack)
{
    // Longer than a notice, so that the file-size limit leaves room for it.
    const std::string older = "# " + std::string(1000, 'x') + "\n" + alice;
    struct Row {
        const char* name;
        std::string users;
        std::string password;
    };
    const Row rows[] = {
        {"file ending with a line end", older, "SeCret"},
        {"last line without its line end", older.substr(0, older.size() - 1), "SeCret"},
        {"entry longer than the file buffer", older, std::string(99, 'p')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.set_users(row.users);
        Form form;
        form.password = row.password;
        Request request = post(form);
        // Room for a few bytes of the entry, not for all of it.
        request.file_size_limit = (long long)row.users.size() + 20;
        Expected expected = refused(Problem::not_kept);
        expected.logged = "cannot write the users file \"[^\"]*jamnntpd\\.users\": .+ \\("
                          + std::to_string(deliverable().error_file_too_big)
                          + "\\); the registration of \"bob\" <bob@example\\.org> did not happen";
        check_request(site, request, expected);
        EXPECT_FALSE(site.exists("notify/tarnic.txt"));
        EXPECT_EQ(site.read("notify/tarnic.rate").value_or(""), "") << "the count was not taken back";
    }
}

TEST(UsersFile, RequestWaitsForTheLockOnTheUsersFile)
{
    Site site;
    std::string before = site.users();
    int held = open(site.path("news/jamnntpd.users").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    deliverable().lock_exclusive(held);

    // Two requests for one address: the second to get the lock must find the
    // first one's entry.
    Form form;
    Request request = post(form);
    auto start = std::chrono::steady_clock::now();
    Running first = site.start(request);
    Running second = site.start(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(first.still_running());
    EXPECT_TRUE(second.still_running());
    EXPECT_EQ(site.users(), before);
    close(held);

    Outcome outcomes[2] = {site.finish(first), site.finish(second)};
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    std::string head = cgi_header() + page_head(site.page_head);
    std::string success = head + success_page(site.back_url);
    std::string again = head + registered_page(site.back_url);
    int added_by = outcomes[0].out == success ? 0 : 1;
    EXPECT_EQ(outcomes[added_by].out, success);
    EXPECT_EQ(outcomes[1 - added_by].out, again);
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
    EXPECT_TRUE(holds_entry(site.users(), before, lower(form.email), account_line(form), outcomes[added_by], request.tz));
    EXPECT_EQ(site.read("notify/tarnic.txt"), message(lower(form.user_name), lower(form.email)));
    EXPECT_EQ(site.comspec_log(), deliverable().comspec_record(site.host_program_dir()));
}

}  // namespace
