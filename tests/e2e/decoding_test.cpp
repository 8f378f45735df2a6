// The form body as the program decodes it, seen through the entry it writes.
#include <gtest/gtest.h>

#include "tests/kit/expected.h"

namespace {

// Every value but the last, as a browser sends them; the last is real_name,
// so a piece placed after this sits at the very end of the body.
const std::string leading_pairs = "users_file=jamnntpd.users&user_name=Bob&password=SeCret&access_a=" + access_letter_a()
                                  + "&access_b=" + access_letter_b() + "&email=bob@x.org&real_name=";

// The first six values with one-letter names, up to the end of the address.
const std::string six_pairs = "f=jamnntpd.users&u=Bob&p=SeCret&a=" + access_letter_a() + "&b=" + access_letter_b()
                              + "&e=bob@x.org";

Form leading_form(const std::string& real_name)
{
    Form form;
    form.email = "bob@x.org";
    form.real_name = real_name;
    return form;
}

TEST(FormDecoding, EscapesAndPlusSignsAtTheEndOfTheBody)
{
    // Each piece follows "Bob" at the very end of the body, so what it
    // decodes to ends the full name.
    struct Row {
        const char* body_text;
        std::optional<std::string> decoded;  // nothing: refused with the problem
        Problem problem = Problem::real_name;
    };
    const Row rows[] = {
        {"a+b", std::string("Boba b")},
        {"%2B", std::string("Bob+")},
        {"%2b", std::string("Bob+")},
        {"%+41", std::string("Bob1")},  // "+" is a blank before any escape is read
        // A typed "%" or "&" would be decoded again or split the pairs anew.
        {"%2541", std::nullopt, Problem::percent_or_ampersand},
        {"%2525", std::nullopt, Problem::percent_or_ampersand},
        {"100%25", std::nullopt, Problem::percent_or_ampersand},
        {"%26", std::nullopt, Problem::percent_or_ampersand},
        {"%", std::string("Bob")},
        {"%4", std::nullopt},  // the single byte 0x04
        {"%zz", std::string("Bob")},
        {"%4z", std::string("Bob")},
        {"x%2Gy", std::string("Bobxy")},
        {"%414", std::string("BobA4")},
        {"%00", std::nullopt},
        {"%0A", std::nullopt},
        {"%7F", std::nullopt},
        {"%C3%A9", std::string("Bob\xC3\xA9")},  // written in the news server's set
        {"%E9", std::nullopt, Problem::real_name_charset},  // no UTF-8
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body_text);
        Site site;
        Request request = post(leading_pairs + "Bob" + row.body_text);
        if (row.decoded)
            check_request(site, request, added(leading_form(*row.decoded)));
        else
            check_request(site, request, refused(row.problem));
    }
}

TEST(FormDecoding, DecodedLineFeedInUsersFileNamesThatFile)
{
    Site site;
    site.write("news/c\n.users", "");
    Form form = leading_form("Bob");
    form.users_file = "c\n.users";
    check_request(site, post(form.body()), added(form), "news/c\n.users");
}

TEST(FormDecoding, PairsAreSplitAfterDecodingAndTakenByPosition)
{
    struct Row {
        const char* name;
        std::string body;
        Expected expected;
    };
    Form swallowed = leading_form("Smith");
    swallowed.email = "bob@x.orgname=Bob";
    const Row rows[] = {
        {"a %-escape with one digit takes the & after it", six_pairs + "%4&name=Bob&r=Smith",
         added(swallowed)},
        {"k=x=y gives x=y", leading_pairs + "x=y", added(leading_form("x=y"))},
        // An empty full name is refused, so the empty value shows.
        {"a pair without = is empty", six_pairs + "&Bob", refused(Problem::real_name)},
        {"=x gives x", six_pairs + "&=Bob", added(leading_form("Bob"))},
        // The eighth is the trap's, which people never fill; pairs after it are ignored.
        {"an eighth value", leading_pairs + "Bob&eighth=1&ninth=2", refused(Problem::trap)},
        {"an empty eighth value", leading_pairs + "Bob&eighth=&ninth=2", added(leading_form("Bob"))},
        {"three pairs leave access empty", "f=jamnntpd.users&u=Bob&p=SeCret", refused(Problem::access)},
        {"an empty pair takes a position", "f=jamnntpd.users&u=Bob&&p=SeCret&a=" + access_letter_a() + "&b=" + access_letter_b() + "&e=bob@x.org",
         refused(Problem::password)},
        {"only the first line counts",
         leading_pairs + "Bob\nusers_file=jamnntpd.users&user_name=Eve&password=x&access_a=A&access_b=A&email=e@x&real_name=E\n",
         added(leading_form("Bob"))},
        {"carriage returns are dropped", leading_pairs + "Bo\rb\r\n", added(leading_form("Bob"))},
        {"Ctrl-Z ends the body", leading_pairs + "Bob\x1A" "Smith", added(leading_form("Bob"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        check_request(site, post(row.body), row.expected);
    }
}

TEST(FormDecoding, BodyPastIts255thByteIsRefused)
{
    // Cut values are not what the visitor typed: refused whole, not
    // registered. A long address leaves 20 bytes for the full name.
    const std::string short_email = "bob@x.org";
    const std::string email = std::string(255 - 20 - ::leading_pairs.size() + short_email.size() - 6, 'e') + "@x.org";
    std::string leading_pairs = ::leading_pairs;
    leading_pairs.replace(leading_pairs.find(short_email), short_email.size(), email);
    auto leading_form = [&](const std::string& real_name) {
        Form form = ::leading_form(real_name);
        form.email = email;
        return form;
    };
    const size_t room = 255 - leading_pairs.size();
    struct Row {
        const char* name;
        std::string body;
        Expected expected;
    };
    const Row rows[] = {
        {"exactly 255 bytes", leading_pairs + std::string(room, 'R'), added(leading_form(std::string(room, 'R')))},
        {"255 bytes and the line end", leading_pairs + std::string(room, 'R') + "\r\nsecond line\n",
         added(leading_form(std::string(room, 'R')))},
        {"256 bytes", leading_pairs + std::string(room + 1, 'R'), refused(Problem::too_long)},
        {"a long last value and a next line", leading_pairs + std::string(2000, 'R') + "\nsecond line\n",
         refused(Problem::too_long)},
        {"the cut would leave an escape at the end", leading_pairs + std::string(room - 2, 'R') + "%41",
         refused(Problem::too_long)},
        // A lone CR ends the line read, but the body goes on behind it.
        {"255 bytes, a lone CR and one byte more", leading_pairs + std::string(room, 'R') + "\rX",
         refused(Problem::too_long)},
        {"255 bytes, a lone CR and a line more", leading_pairs + std::string(room, 'R') + "\rXY\n",
         refused(Problem::too_long)},
        {"255 bytes and a lone CR at the end", leading_pairs + std::string(room, 'R') + "\r",
         added(leading_form(std::string(room, 'R')))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        check_request(site, post(row.body), row.expected);
    }
}

}  // namespace
