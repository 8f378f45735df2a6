// The users file: the duplicate check by address and where the entry goes.
#include <gtest/gtest.h>

#include "tests/kit/expected.h"

namespace {

const std::string alice =
    "# <alice@example.org> / date added: Sat, 1 Jan 2000 12:30:05 -0000 \n"
    "alice Wonder AB AB \"Alice Liddell\"\n";

TEST(UsersFile, MissingFileGivesTheBlankListPageAndStaysMissing)
{
    Site site;
    site.remove("news/jamnntpd.users");
    check_request(site, post(Form()), blank_list());
    EXPECT_FALSE(site.exists("news/jamnntpd.users"));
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
        {"differs in a byte outside ASCII", alice + "# <\xC3\x89lan@x.org> / date added: x \n", false,
         "\xC3\xA9lan@x.org"},
        {"same address outside ASCII", alice + "# <\xC3\x89lan@x.org> / date added: x \n", true, "\xC3\x89LAN@x.org"},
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

TEST(UsersFile, EmptyAddressIsFoundOnALineThatReducesToNothingElseRefused)
{
    struct Row {
        const char* name;
        std::string users;
        bool registered;
    };
    const Row rows[] = {
        {"a <> line", alice + "# <> / date added: Sun, 5 Jan 2025 09:03:07 -0000 \n" + " \"\"\n", true},
        {"an empty line", alice + "\n", true},
        {"no such line", alice, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        site.set_users(row.users);
        Form form;
        form.email = "";
        check_request(site, post(form), row.registered ? registered() : refused(Problem::email));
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

}  // namespace
