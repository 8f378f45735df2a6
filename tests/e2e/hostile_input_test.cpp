// Hostile bytes in each field of the form, sent raw and %-encoded: every
// request must end in the page its values call for, with the entry exactly
// as the values give it or no entry at all; and users_file values that try to
// reach another file.
#include <gtest/gtest.h>

#include <array>

#include "tests/fuzz/model.h"
#include "tests/kit/expected.h"

namespace {

struct Byte {
    const char* name;
    char byte;
};
const Byte hostile_bytes[] = {
    {"LF", '\n'}, {"CR", '\r'}, {"Ctrl-Z", '\x1A'}, {"NUL", '\0'}, {"blank", ' '}, {"double quote", '"'},
    {"#", '#'},   {"/", '/'},   {"*", '*'},         {"?", '?'},    {",", ','},     {"<", '<'},
    {">", '>'},
};

const char* const field_names[7] = {"users_file", "user_name", "password", "access_a",
                                    "access_b",   "email",     "real_name"};

std::array<std::string*, 7> fields_of(Form& form)
{
    return {&form.users_file, &form.user_name, &form.password, &form.access_a,
            &form.access_b,   &form.email,     &form.real_name};
}

bool any_control(const std::string& text)
{
    for (unsigned char byte : text)
        if (byte < 0x20 || byte == 0x7F)
            return true;
    return false;
}

bool holds_any(const std::string& text, const std::string& bytes)
{
    return text.find_first_of(bytes) != std::string::npos || any_control(text);
}

bool access_given(const std::string& access)
{
    if (access == "-")
        return true;
    if (access.empty())
        return false;
    for (unsigned char byte : access) {
        bool letter_or_digit = std::isalnum(byte) != 0;
        bool offered = visitor_access.empty();
        for (char letter : visitor_access)
            offered = offered || std::toupper(letter) == std::toupper(byte);
        if (!letter_or_digit || !offered)
            return false;
    }
    return true;
}

bool plain_users_name(const std::string& name)
{
    if (name.empty() || name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos || name.size() < 6)
        return false;
    return lower(name.substr(name.size() - 6)) == ".users";
}

// What the values of a form call for, in the order of the answers: the site's
// users file holds no entry for these addresses and logins.
Expected answer_for(const Form& form)
{
    if (!plain_users_name(form.users_file))
        return blank_list();
    const std::string& user = form.user_name;
    if (user.empty() || user[0] == '#' || holds_any(user, " \"/<>"))
        return refused(Problem::user_name);
    if (form.password.empty() || holds_any(form.password, " \"<>"))
        return refused(Problem::password);
    if (!access_given(form.access_a) || !access_given(form.access_b))
        return refused(Problem::access);
    if (!model::email_ok(form.email))
        return refused(Problem::email);
    if (form.real_name.empty() || holds_any(form.real_name, "\",*?<>"))
        return refused(Problem::real_name);
    if (form.users_file != "jamnntpd.users")
        return blank_list();  // a plain name, but no such file
    return added(form);
}

// The body of the form with the byte put raw into field's value at 1: what
// follows an LF or a Ctrl-Z is not read, a CR is dropped, any other byte is
// taken as it stands. Sets the form to the values the program gets.
std::string raw_body(Form& form, int field, char byte)
{
    std::array<std::string*, 7> values = fields_of(form);
    std::string body;
    bool cut = false;
    for (int i = 0; i < 7; i++) {
        std::string& value = *values[i];
        body += std::string(i ? "&" : "") + field_names[i] + "=";
        if (cut) {
            body += url_encode(value);
            value.clear();
            continue;
        }
        if (i != field) {
            body += url_encode(value);
            continue;
        }
        body += url_encode(value.substr(0, 1)) + byte + url_encode(value.substr(1));
        if (byte == '\n' || byte == '\x1A') {
            value.erase(1);
            cut = true;
        } else if (byte != '\r') {
            value.insert(1, 1, byte);
        }
    }
    return body + "\n";
}

TEST(HostileInput, HostileBytesInEachField)
{
    for (const Byte& hostile : hostile_bytes) {
        for (int field = 0; field < 7; field++) {
            for (bool raw : {false, true}) {
                SCOPED_TRACE(std::string(hostile.name) + (raw ? " raw" : " %-encoded") + " in " + field_names[field]);
                Site site;
                Form form;
                Request request;
                if (raw) {
                    request.body = raw_body(form, field, hostile.byte);
                } else {
                    fields_of(form)[field]->insert(1, 1, hostile.byte);
                    request.body = form.body() + "\n";
                }
                check_request(site, request, answer_for(form));
                const std::string& name = form.users_file;
                if (name != "jamnntpd.users" && name.find_first_of(std::string("/\0", 2)) == std::string::npos)
                    EXPECT_FALSE(site.exists("news/" + name)) << "a users file was made";
            }
        }
    }
}

TEST(HostileInput, NumberSignStartingTheLogin)
{
    for (const char* user_name : {"#Bob", "%23Bob"}) {
        SCOPED_TRACE(user_name);
        Site site;
        Form form;
        Request request = post(form);
        size_t at = request.body.find("user_name=") + 10;
        request.body.replace(at, form.user_name.size(), user_name);
        check_request(site, request, refused(Problem::user_name));
    }
}

// users_file values that would reach another file than a plain *.users one
// in the users directory: each target exists beforehand, only a plain name
// may get the entry, and no other file changes.
TEST(HostileInput, UsersFileNamesReachingOtherFiles)
{
    struct Row {
        std::string users_file;
        std::string target;  // the file the name would reach, relative to the site
        bool accepted;
    };
    const Row rows[] = {
        {"", "news/jamnntpd.users", false},
        {".", "news/jamnntpd.users", false},
        {"..", "news/jamnntpd.users", false},
        {"../news/jamnntpd.users", "news/jamnntpd.users", false},
        {"news\\jamnntpd.users", "news/jamnntpd.users", false},
        {"c:jamnntpd.users", "news/jamnntpd.users", false},
        {"jamnntpd.allow", "news/jamnntpd.allow", false},
        {"jamnntpd.users.bak", "news/jamnntpd.users.bak", false},
        {"jamnntpd.user", "news/jamnntpd.user", false},
        {"users", "news/users", false},
        {"../x.users", "x.users", false},
        {"x.users/..", "news/x.users", false},
        {"C:x.users", "news/C:x.users", false},
        {"a\\b.users", "news/a\\b.users", false},
        // The host is handed the name up to its first zero byte (sent as %00).
        {std::string("jamnntpd.allow\0.users", 21), "news/jamnntpd.allow", false},
        {std::string("x.users\0.users", 14), "news/x.users", false},
        {".users", "news/.users", true},
        {"x.USERS", "news/x.USERS", true},
        {"NEWS.USERS", "news/NEWS.USERS", true},
        {"other.Users", "news/other.Users", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("users_file \"" + row.users_file + "\"");
        Site site;
        if (!site.exists(row.target))
            site.write(row.target, "# " + row.target + "\n");
        std::optional<std::string> target = site.read(row.target);
        std::string users = site.users();
        Form form;
        form.users_file = row.users_file;
        check_request(site, post(form), row.accepted ? added(form) : blank_list(), row.target);
        if (!row.accepted)
            EXPECT_EQ(site.read(row.target), target);
        if (row.target != "news/jamnntpd.users")
            EXPECT_EQ(site.users(), users);
    }
}

}  // namespace
