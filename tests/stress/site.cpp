/*
 * Builds a throwaway CGI site under one temporary root, describes POST runs against it, and
 * removes the whole tree when the Site goes.
 */
#include "site.h"

#include <sys/stat.h>

Site::Site(const std::string& program_file)
{
    root = make_temp_dir();
    cgi = root + "/cgi-bin";
    users = root + "/news";
    notify = root + "/notify";
    for (const std::string& dir : {cgi, users, notify})
        mkdir(dir.c_str(), 0755);
    program = cgi + "/tarnic";
    write_file(program, read_file(program_file), 0755);
    write_file(cgi + "/COMSPEC", read_file(COMSPEC_PROGRAM), 0755);
    // The log path is absolute, so lines land in the same file whatever directory the script runs
    // in.
    write_file(cgi + "/postit.cmd", "head -n 1 " + notify + "/tarnic.txt >>" + posted_log() + "\n");
    write_file(users_file(), "");
    write_config(notify + "/");
}

Site::~Site()
{
    remove_tree(root);
}

void Site::write_config(const std::string& notify_dir)
{
    write_file(cgi + "/tarnic.cfg", users + "/\n" + back_url + "\n" + page_head + "\n" + notify_dir + "\n");
}

ChildSpec Site::request(const std::string& body) const
{
    ChildSpec spec;
    spec.argv = {program};
    spec.directory = cgi;
    // The length counts bytes of the body as sent: "a=1" gives CONTENT_LENGTH=3.
    spec.environment = {"REQUEST_METHOD=POST", "PATH=/usr/bin:/bin", "TZ=UTC",
                        "CONTENT_LENGTH=" + std::to_string(body.size())};
    spec.input = body;
    return spec;
}

