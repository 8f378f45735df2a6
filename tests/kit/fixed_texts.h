// What the program must write, built from the fixed texts: the pages for
// each way out, the notification message, and the users file's entries as
// the news server reads them; and form bodies to send. The texts take the
// line end they are written with: the deliverable's where the end-to-end
// tests read the host's bytes, LF for the fault, stress and fuzz tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/kit/news_server.h"

// A value %-encoded as a browser sends it: blanks as "+", bytes other than
// ASCII letters, digits and . - _ @ as %XX.
std::string url_encode(const std::string& value);

// The names a body gives the form's seven values and its trap. The program
// takes the values by their place and ignores the names, so bodies name them
// as suits their test.
struct FieldNames {
    const char *users_file, *user_name, *password, *access_a, *access_b, *email, *real_name, *trap;
};

// A form body: the seven values in order, each "name=" and its encoding,
// joined by "&"; the trap last, when given.
std::string encoded_body(const FieldNames& names, const std::string& users_file, const std::string& user_name,
                         const std::string& password, const std::string& access_a, const std::string& access_b,
                         const std::string& email, const std::string& real_name,
                         const std::optional<std::string>& trap = std::nullopt);

// A form body with the seven values under the names file, user, pass, read,
// post, email and name.
std::string post_body(const std::string& users_file, const std::string& user_name,
                      const std::string& password, const std::string& access_a,
                      const std::string& access_b, const std::string& email,
                      const std::string& real_name);

// The addresses a page shows: the build's, unless a site's tarnic.cfg gives
// its own.
struct Addresses {
    Addresses();
    std::string news, contact, site;
};

// Why a form is refused, each with the line its page gives.
enum class Problem {
    percent_or_ampersand,
    trap,
    user_name,
    user_name_not_ascii,
    login_taken,
    password,
    password_not_ascii,
    access,
    email,
    real_name,
    real_name_charset,
    real_name_taken,
    too_long,
    address_limit,
    hour_limit,
    not_kept,
    busy,
};
std::string problem_line(Problem problem);

// The texts for each way out, every line followed by line_end. A page for a
// request is the header, the page head with the configured head line, then
// one of the pages after it; missing_config_page and method_error follow the
// header alone.
std::string text_lines(const std::vector<std::string>& texts, const std::string& line_end);
std::string cgi_header(const std::string& line_end);
std::string method_error(const std::string& line_end);
std::string page_head(const std::string& head_line, const std::string& line_end);
std::string success_page(const std::string& back_url, const Addresses& shown, const std::string& line_end);
std::string registered_page(const std::string& back_url, const Addresses& shown, const std::string& line_end);
std::string blank_list_page(const std::string& back_url, const Addresses& shown, const std::string& line_end);
std::string refused_page(const std::string& problem_line, const std::string& back_url, const Addresses& shown,
                         const std::string& line_end);
std::string missing_config_page(const std::string& line_end);

// The whole standard output for each way out, header included, with the
// build's addresses and LF line ends.
struct Pages {
    std::string back_url, page_head;
    std::string success() const;
    std::string registered() const;
    std::string blank_list() const;
    std::string missing_config() const;
    std::string method_error() const;
    std::string refused(const std::string& problem_line) const;
    std::string head() const;  // the header and the page head alone
};

// The eight lines of tarnic.txt for a login and an address, each followed
// by line_end.
std::string message_for(const std::string& login, const std::string& email, const std::string& line_end = "\n");

// The limits' files as the install makes them, in the notification
// directory: the rate file empty, the key 16 random bytes of its own as 32
// hex digits and line_end. Where the build has no limit, a site needs neither.
bool build_has_limits();
std::string new_rate_key(const std::string& line_end);

// One two-line entry of the users file, read back as the news server reads it.
struct Entry {
    std::string email, date;                 // from the comment line
    std::string login, password, read_access, post_access, real_name;  // the account line's words
};
// Reads a users file made only of whole entries; problem names the first line
// that is not one (a cut, joined or interleaved line, a stray byte).
bool read_entries(const std::string& bytes, std::vector<Entry>& entries, std::string& problem);
