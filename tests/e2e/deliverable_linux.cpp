// tarnic, the Linux program: started directly, LF line ends, "/" paths.
#include <sys/file.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/e2e/deliverable.h"

static void make_shell_comspec(const std::string& dir)
{
    std::string path = dir + "/COMSPEC";
    std::ofstream script(path, std::ios::binary);
    // The quoted "$@" keeps an argument containing blanks as one logged line, which lets
    // comspec_record tell one word from two.
    script << "#!/bin/sh\n"
              "for word in \"$@\"; do\n"
              "  printf '%s\\n' \"$word\" >> comspec.log\n"
              "done\n";
    // Closing flushes the script and drops the write handle; Linux refuses to execute a file still
    // open for writing.
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                           | std::filesystem::perms::group_exec);
}

Deliverable linux_deliverable(const std::string&)
{
    Deliverable d;
    d.name = "linux";
    d.program_name = "tarnic";
    d.line_end = "\n";
    d.separator = '/';
    d.host_path = [](const std::string& path) { return path; };
    d.make_recording_comspec = make_shell_comspec;
    // dir already ends with the separator, so "/x/" gives the words "/x//C" and "postit.cmd".
    d.comspec_record = [](const std::string& dir) { return std::vector<std::string>{dir + "/C", "postit.cmd"}; };
    d.local_clock = [](std::time_t moment, const std::optional<std::string>&) {
        std::tm parts;
        gmtime_r(&moment, &parts);
        return parts;
    };
    // flock waits until the lock is free, and the lock lasts until the open file behind fd is
    // closed or unlocked.
    d.lock_exclusive = [](int fd) { flock(fd, LOCK_EX); };
    d.error_missing_directory = 2;  // ENOENT
    d.error_file_too_big = 27;      // EFBIG
    return d;
}

static DeliverableRegistration linux_registration("linux", linux_deliverable);
