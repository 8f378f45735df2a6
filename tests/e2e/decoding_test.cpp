// The form body as the program decodes it, seen through the entry it writes.
#include <gtest/gtest.h>

#include "tests/e2e/expected.h"

namespace {

Request post(const std::string& body)
{
    Request request;
    request.body = body;
    return request;
}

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
    struct Row {
        const char* body_text;
        std::optional<std::string> decoded;  // nothing: a control byte, so real_name is refused
    };
    const Row rows[] = {
        {"a+b", std::string("a b")},
        {"%2B", std::string("+")},
        {"%2b", std::string("+")},
        {"%+41", std::string("1")},  // "+" is a blank before any escape is read
        {"%2541", std::string("A")},
        {"%2525", std::string("")},
        {"100%25", std::string("100")},
        {"%25", std::string("")},
        {"%", std::string("")},
        {"%4", std::nullopt},  // the single byte 0x04
        {"%zz", std::string("")},
        {"%4z", std::string("")},
        {"x%2Gy", std::string("xy")},
        {"%414", std::string("A4")},
        {"%00", std::nullopt},
        {"%0A", std::nullopt},
        {"%7F", std::nullopt},
        {"%C3%A9", std::string("\xC3\xA9")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body_text);
        Site site;
        Request request = post(leading_pairs + row.body_text);
        if (row.decoded)
            check_request(site, request, added(leading_form(*row.decoded)));
        else
            check_request(site, request, refused(Problem::real_name));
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
    Form swallowed = leading_form("");
    swallowed.email = "bob@x.orgname=Bob";
    Form shifted;
    shifted.password = "pw";
    shifted.access_a = access_letter_a();
    shifted.access_b = access_letter_b();
    shifted.email = "C";
    shifted.real_name = "bob@x.org";
    const Row rows[] = {
        {"a %-escape with one digit takes the & after it", six_pairs + "%4&name=Bob",
         added(swallowed)},
        {"%26 splits a value and moves every later pair on",
         "f=jamnntpd.users&u=Bob&p=pw%26=" + access_letter_a() + "&a=" + access_letter_b() + "&b=C&e=bob@x.org&n=Bob", added(shifted)},
        {"k=x=y gives x=y", leading_pairs + "x=y", added(leading_form("x=y"))},
        {"a pair without = is empty", six_pairs + "&Bob",
         added(leading_form(""))},
        {"=x gives x", six_pairs + "&=Bob", added(leading_form("Bob"))},
        {"pairs after the seventh are ignored", leading_pairs + "Bob&eighth=1&ninth=2", added(leading_form("Bob"))},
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

TEST(FormDecoding, BodyIsCutAfterIts255thByte)
{
    const size_t room = 255 - leading_pairs.size();
    struct Row {
        const char* name;
        std::string body;
        Expected expected;
    };
    const Row rows[] = {
        {"a long last value loses its tail, the rest of the line and the next line are ignored",
         leading_pairs + std::string(2000, 'R') + "\nsecond line\n", added(leading_form(std::string(room, 'R')))},
        {"the cut leaves %4 at the end: the byte 0x04", leading_pairs + std::string(room - 2, 'R') + "%41",
         refused(Problem::real_name)},
        {"the cut leaves % at the end: nothing", leading_pairs + std::string(room - 1, 'R') + "%41",
         added(leading_form(std::string(room - 1, 'R')))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Site site;
        check_request(site, post(row.body), row.expected);
    }
}

}  // namespace
