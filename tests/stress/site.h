// A cgi-bin directory laid out in a temporary directory, as a sysop installs
// tarnic: the program copied in (its configuration lies beside it), its
// COMSPEC, postit.cmd, a users directory and a notification directory; and the
// pages the program may answer with, built from their fixed texts.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "expected.h"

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

inline Pages pages_of(const Site& site)
{
    return Pages{site.back_url, site.page_head};
}
