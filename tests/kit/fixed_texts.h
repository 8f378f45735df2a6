// What the program must write, built from the fixed texts: the pages for
// each way out, the notification message, and the users file's entries as
// the news server reads them; and form bodies to send.
#pragma once

#include <string>
#include <vector>

#include "tests/kit/news_server.h"

// A form body with the seven values in order, each %-encoded where it must be.
std::string post_body(const std::string& users_file, const std::string& user_name,
                      const std::string& password, const std::string& access_a,
                      const std::string& access_b, const std::string& email,
                      const std::string& real_name);

// The whole standard output for each way out, header included (LF line ends).
struct Pages {
    std::string back_url, page_head;
    std::string success() const;
    std::string registered() const;
    std::string blank_list() const;
    std::string missing_config() const;
    std::string refused(const std::string& problem_line) const;
    std::string head() const;  // the header and the page head alone
};
extern const char login_taken_line[];

// The eight lines of tarnic.txt for a login and an address.
std::string message_for(const std::string& login, const std::string& email);

// One two-line entry of the users file, read back as the news server reads it.
struct Entry {
    std::string email, date;                 // from the comment line
    std::string login, password, read_access, post_access, real_name;  // the account line's words
};
// Reads a users file made only of whole entries; problem names the first line
// that is not one (a cut, joined or interleaved line, a stray byte).
bool read_entries(const std::string& bytes, std::vector<Entry>& entries, std::string& problem);
