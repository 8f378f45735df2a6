// A cgi-bin directory laid out in a temporary directory, as a sysop installs
// tarnic: the program copied in (its configuration lies beside it), its
// COMSPEC, postit.cmd, a users directory and a notification directory; and the
// pages the program may answer with, built from their fixed texts.
#pragma once

#include <string>
#include <vector>

#include "tests/kit/child.h"
#include "tests/kit/fixed_texts.h"
#include "tests/kit/host.h"

struct InstalledSite {
    Host host;
    std::string root;     // removed with it
    std::string cgi;      // root/cgi-bin: the program, tarnic.cfg, COMSPEC, postit.cmd
    std::string users;    // root/news: x.users
    std::string notify;   // root/notify
    std::string program;  // the program in cgi
    std::string back_url = "/index.html";
    std::string page_head = "<BODY BGCOLOR=\"Black\">";

    // Lays out the site with an empty users file x.users and a postit.cmd
    // that appends each message it is started for to root/posted.log.
    explicit InstalledSite(const Host& host = linux_host());
    ~InstalledSite();
    InstalledSite(const InstalledSite&) = delete;
    InstalledSite& operator=(const InstalledSite&) = delete;

    // users_dir is users (the host completes it with its separator); both in the host's form.
    void write_config(const std::string& notify_dir);
    std::string users_file() const { return users + "/x.users"; }
    std::string message_file() const { return notify + "/tarnic.txt"; }
    std::string posted_log() const { return root + "/posted.log"; }

    // What the notification directory holds but the limits' files, and
    // what its queue holds, as "tarnic-queue/NAME".
    std::vector<std::string> notice_files() const;
    // A run of the program as the web server starts it for a POST of body.
    ChildLaunch request(const std::string& body) const;
    // True when the program was installed setgid (TARNIC_SETGID_GROUP).
    bool runs_setgid() const;
};

inline Pages pages_of(const InstalledSite& site)
{
    return Pages{site.back_url, site.page_head};
}
