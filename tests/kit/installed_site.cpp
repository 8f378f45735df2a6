/*
 * Installs one Host's program in a temporary directory with everything it needs beside it, and
 * describes requests to it without starting them: request() returns a ChildLaunch for the caller
 * to run. The paths set at the top of the constructor feed the file name helpers and the
 * configuration, so they come before any file is written. The directory lasts as long as the
 * object.
 */
#include "tests/kit/installed_site.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

InstalledSite::InstalledSite(const Host& for_host) : host(for_host)
{
    root = make_temp_dir();
    cgi = root + "/cgi-bin";
    users = root + "/news";
    notify = root + "/notify";
    for (const std::string& dir : {cgi, users, notify})
        mkdir(dir.c_str(), 0755);
    // The poster's queue, which the group (here, any user) may drop notices into but not list.
    std::string queue = notify + "/tarnic-queue";
    mkdir(queue.c_str(), 0700);
    // mkdir's mode is cut by the umask, so chmod sets the exact bits: sticky, with write and
    // search but no read for group and others.
    chmod(queue.c_str(), 01733);
    program = cgi + "/" + host.program_name;
    write_file(program, read_file(host.program), 0755);
    // The setgid install of a group of its own (a run's TARNIC_SETGID_GROUP,
    // a number), as root alone can make it.
    const char* group = getenv("TARNIC_SETGID_GROUP");
    // With a launcher the kernel executes the launcher and not this file, so a setgid bit here
    // would have no effect.
    if (group && geteuid() == 0 && host.launcher.empty()) {
        // The owner changes before the mode because chown can clear the setgid bit.
        if (chown(program.c_str(), 0, (gid_t)atoi(group)) != 0 || chmod(program.c_str(), 02755) != 0)
            abort();
    }
    write_file(cgi + "/COMSPEC", read_file(host.comspec), 0755);
    write_file(cgi + "/postit.cmd", host.postit(message_file(), posted_log()));
    write_file(users_file(), "");
    if (build_has_limits()) {
        // For the unprivileged user some cases run tarnic as, too.
        write_file(notify + "/tarnic.rate", "", 0666);
        write_file(notify + "/tarnic.key", new_rate_key(host.line_end), 0644);
    }
    // The slash goes on before the conversion, so it becomes the host's own separator.
    write_config(host.host_path(notify + "/"));
}

InstalledSite::~InstalledSite()
{
    remove_tree(root);
}

void InstalledSite::write_config(const std::string& notify_dir)
{
    const std::string& end = host.line_end;
    write_file(cgi + "/tarnic.cfg", host.host_path(users) + end + back_url + end + page_head + end + notify_dir + end);
}

std::vector<std::string> InstalledSite::notice_files() const
{
    std::vector<std::string> names;
    // Any other name is listed, including leftovers: tarnic.txt, tarnic.key and a queued "a" give
    // "tarnic.txt" and "tarnic-queue/a".
    for (const std::string& name : names_in(notify)) {
        if (name == "tarnic-queue") {
            for (const std::string& queued : names_in(notify + "/" + name))
                names.push_back(name + "/" + queued);
        } else if (name != "tarnic.rate" && name != "tarnic.key") {
            names.push_back(name);
        }
    }
    return names;
}

ChildLaunch InstalledSite::request(const std::string& body) const
{
    ChildLaunch launch;
    launch.argv = host.launcher;
    launch.argv.push_back(program);
    launch.directory = cgi;
    launch.environment = {"REQUEST_METHOD=POST", "PATH=/usr/bin:/bin", "TZ=UTC",
                        "CONTENT_LENGTH=" + std::to_string(body.size())};
    launch.environment.insert(launch.environment.end(), host.environment.begin(), host.environment.end());
    launch.input = body;
    return launch;
}

// Asks the installed file and not the environment, so it is false when the constructor passed over
// the setgid step.
bool InstalledSite::runs_setgid() const
{
    struct stat status;
    return stat(program.c_str(), &status) == 0 && (status.st_mode & S_ISGID);
}
