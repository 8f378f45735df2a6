// Writes the seed corpus of each fuzz target into the directory given: the
// decoding table's bodies, forms that meet each row of the refusal table,
// and users files with the edge cases of the duplicate check and the append.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/kit/fixed_texts.h"

using namespace std::string_literals;

namespace {

const std::vector<std::string> decoding_table = {
    "a+b", "%2B", "%2b", "%2541", "%2525", "100%25", "%25", "%", "%4", "%zz", "%4z", "%414", "%00", "%0A",
    "k=x=y", "k", "=x", "a=1&b=2&c=3", "a=%4&b=2", "a=x%26y=z&b=2",
    "1=1&2=2&3=3&4=4&5=5&6=6&7=7&8=8&9=9", "",
};

// One form per refusal row, each value otherwise good.
struct Form {
    std::string users_file = "x.users", user = "Bob", password = "Secret", a = "A", b = "B",
                email = "Bob@Example.org", real = "Bob Smith";
    std::string body() const { return post_body(users_file, user, password, a, b, email, real); }
};

std::vector<Form> refusal_forms()
{
    std::vector<Form> forms(1);
    auto with = [&](std::string Form::*field, const std::string& value) {
        Form form;
        form.*field = value;
        forms.push_back(form);
    };
    for (const char* user : {"", "a b", "a\"b", "a/b", "#bob", "a\x01", "a\x7F", "old"})
        with(&Form::user, user);
    for (const char* password : {"", "a b", "a\"b", "a\tb"})
        with(&Form::password, password);
    for (const char* access : {"", "*", "-", "A-B", "a b", "x!"})
        with(&Form::a, access);
    with(&Form::b, "");
    for (const char* email : {"", "<a>", "a b", "a\nb", "old@example.org", "OLD@EXAMPLE.ORG"})
        with(&Form::email, email);
    for (const char* real : {"", "a\"b", "a,b", "a*", "a?", "a\x1A"})
        with(&Form::real, real);
    with(&Form::email, std::string(230, 'e'));
    with(&Form::real, std::string(200, 'r'));
    for (const std::string& name : {"jamnntpd.allow"s, "../x.users"s, "x.users/.."s, "C:x.users"s, "a\\b.users"s,
                                    ".users"s, "x.USERS"s, ""s, "."s, ".."s, "jamnntpd.allow\0.users"s})
        with(&Form::users_file, name);
    return forms;
}

const std::vector<std::string> users_files = {
    "",
    "# <old@example.org> / date added: Sun, 5 Jan 2025 09:03:07 EST \nold pw A A \"Old\"\n",
    "old pw A A \"Old\"",                      // no line end at the end
    "old pw A A \"Old\"\n\x1A",                // an old end-of-file mark
    "old pw A A \"Old\"\n\x1Atrailing junk",   // and bytes after it
    std::string(200, '#') + "\x1A\n",          // a mark in the last 128 bytes of a long line
    "\x1A" + std::string(200, 'z') + "\n",     // a mark too early to count
    // A mark that is the first of the last 128 bytes, after a line without its end.
    "\x1A" + std::string(73, 'z') + "\x1A" + std::string(127, 'y'),
    "no angle > here <old@example.org\r\n",
    "   \n#comment\n\tbob x y z\n",
};

void write_seed(const std::string& dir, int number, const std::string& bytes)
{
    std::ofstream(dir + "/seed-" + std::to_string(number), std::ios::binary) << bytes;
}

// The whole-request target's input: flags, budget, the users file's length, the users file, the body.
std::string request_input(uint8_t flags, uint8_t budget, const std::string& users, const std::string& body)
{
    std::string input;
    input += (char)flags;
    input += (char)budget;
    input += (char)(users.size() & 255);
    input += (char)(users.size() >> 8);
    return input + users + body + "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string top = argv[1];
    for (const char* target : {"decoder", "line_reader", "request"})
        mkdir((top + "/" + target).c_str(), 0755);
    std::vector<Form> forms = refusal_forms();
    int n = 0;
    for (const std::string& body : decoding_table)
        write_seed(top + "/decoder", n++, body);
    for (const Form& form : forms)
        write_seed(top + "/decoder", n++, form.body());

    // The line reader's input: read size, extra at_end tests, stop, sieve,
    // the sieve's high bytes, the file.
    n = 0;
    for (const std::string& users : users_files) {
        write_seed(top + "/line_reader", n++, std::string("\x7F\x00\x01\x01\x00", 5) + users);
        write_seed(top + "/line_reader", n++, std::string("\x02\xAA\xFF\xCB\x01", 5) + users);
        write_seed(top + "/line_reader", n++, std::string("\xFF\x00\x00\x4E\x00", 5) + users);
        write_seed(top + "/line_reader", n++, std::string("\xFF\x00\x02\x00\x01", 5) + users);
    }
    for (const char* lines : {"abc\r\n", "a\rb\n", "xyz", "ab\x1A" "cd\n", "\r\r\r\n\n", "a\n\xe9\n\xc3\xb1\r\n"})
        write_seed(top + "/line_reader", n++, std::string("\x00\x01\x00\x05\x01", 5) + lines);
    for (const char* head : {"\x10\x00\x01\x03\x00", "\xFF\x00\x01\x8D\x01"}) {
        for (size_t length : {254, 255, 256, 300}) {
            write_seed(top + "/line_reader", n++, std::string(head, 5) + std::string(length, 'l') + "\nnext\n");
            write_seed(top + "/line_reader", n++, std::string(head, 5) + std::string(length, 'l') + "\r\nnext\r\n");
        }
    }

    n = 0;
    for (const std::string& users : users_files)
        for (const Form& form : forms)
            write_seed(top + "/request", n++, request_input(0, 0, users, form.body()));
    Form good;
    for (uint8_t flags : {1, 2, 4, 8, 16, 32, 64})
        for (uint8_t budget : {0, 10, 60, 255})
            write_seed(top + "/request", n++, request_input(flags, budget, users_files[1], good.body()));
    return 0;
}
