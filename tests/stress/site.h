// A cgi-bin directory laid out in a temporary directory, as a sysop installs
// tarnic: the program copied in (its configuration lies beside it), its
// COMSPEC, postit.cmd, a users directory and a notification directory; and the
// pages the program may answer with, built from their fixed texts.
#pragma once

#include <string>
#include <vector>

#include "child.h"

struct Site {
    std::string root;     // removed when the Site goes
    std::string cgi;      // root/cgi-bin: tarnic, tarnic.cfg, COMSPEC, postit.cmd
    std::string users;    // root/news: x.users
    std::string notify;   // root/notify
    std::string program;  // cgi/tarnic
    std::string back_url = "/index.html";
    std::string page_head = "<BODY BGCOLOR=\"Black\">";

    // Lays out the site with an empty users file x.users and postit.cmd
    // appending line 1 of each message it is started for to root/posted.log.
    explicit Site(const std::string& program_file = TARNIC_PROGRAM);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    void write_config(const std::string& notify_dir);  // users_dir is users + "/"
    std::string users_file() const { return users + "/x.users"; }
    std::string message_file() const { return notify + "/tarnic.txt"; }
    std::string posted_log() const { return root + "/posted.log"; }

    // A run of the program as the web server starts it for a POST of body.
    ChildSpec request(const std::string& body) const;
};

// A form body with the seven values in order, each %-encoded where it must be.
std::string form_body(const std::string& users_file, const std::string& user_name,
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
// The words of an account line as the news server splits it: at blanks and
// tabs, a double-quoted word kept whole (without its quotes). quoted tells
// which words were quoted.
std::vector<std::string> news_server_words(const std::string& line, std::vector<bool>* quoted = nullptr);

inline Pages pages_of(const Site& site)
{
    return Pages{site.back_url, site.page_head};
}
