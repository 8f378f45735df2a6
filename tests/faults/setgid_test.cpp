// tarnic installed setgid to a group of its own, started by a caller who
// is not in it: COMSPEC, and only the COMSPEC beside tarnic, runs with the
// group as its real and effective one, in tarnic's directory, with an
// environment of tarnic's own; from a directory others may write, tarnic
// gives the group up. Root alone can lay such an install out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/kit/installed_site.h"

namespace {

const gid_t group = 65533;  // neither root's group nor nobody's
const std::string body = post_body("x.users", "Newbie", "Secret1", "A", "B", "New@Example.org", "New Bie");

// What postit.cmd saw, one line each: its effective and real group, its
// current directory, then its environment.
std::string recording_postit(const std::string& record)
{
    return "{ id -g; id -rg; pwd; env | sort; } > " + record + "\n";
}

struct Recorded {
    std::string effective, real, directory;
    std::vector<std::string> environment;
};

Recorded read_record(const std::string& path)
{
    Recorded seen;
    std::string text = read_file(path);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    if (lines.size() >= 3) {
        seen.effective = lines[0];
        seen.real = lines[1];
        seen.directory = lines[2];
        seen.environment.assign(lines.begin() + 3, lines.end());
    }
    return seen;
}

// A directory of the caller's own, holding a COMSPEC and a postit.cmd of
// theirs, each leaving a mark when it runs.
struct CallersDirectory {
    std::string dir = make_temp_dir();
    std::string mark = dir + "/ran";
    CallersDirectory()
    {
        write_file(dir + "/COMSPEC", "#!/bin/sh\ntouch " + mark + "\n", 0755);
        write_file(dir + "/postit.cmd", "touch " + mark + "\n");
    }
    ~CallersDirectory() { remove_tree(dir); }
};

void set_group(const std::string& program)
{
    ASSERT_EQ(chown(program.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(program.c_str(), 02755), 0);
}

class Setgid : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "only root can give a program a group of its own";
        if (!linux_host().launcher.empty())
            GTEST_SKIP() << "a program run by an emulator gets no group from its file";
    }
};

// The caller's directory, environment and programs, started directly and
// through a link of theirs to tarnic: none of it reaches what runs with the group.
TEST_F(Setgid, OnlyTheInstallsOwnCommandsRunWithTheGroupAndNothingOfTheCallers)
{
    InstalledSite site;
    set_group(site.program);
    std::string record = site.root + "/record";
    write_file(site.cgi + "/postit.cmd", recording_postit(record));
    CallersDirectory caller;
    ASSERT_EQ(symlink(site.program.c_str(), (caller.dir + "/tarnic").c_str()), 0);
    const std::vector<std::string> callers_environment = {
        "PATH=" + caller.dir + ":/usr/bin:/bin", "PERL5OPT=-Mstrict", "PERL5LIB=" + caller.dir,
        "BASH_ENV=" + caller.dir + "/env", "ENV=" + caller.dir + "/env", "IFS=x"};
    for (const std::string& started : {site.program, caller.dir + "/tarnic"}) {
        SCOPED_TRACE(started);
        unlink(record.c_str());
        write_file(site.users_file(), "");
        ChildLaunch launch = site.request(body);
        launch.argv = {started};
        launch.directory = caller.dir;
        launch.environment.insert(launch.environment.end(), callers_environment.begin(), callers_environment.end());
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.exit_status, 0) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.output, pages_of(site).success());
        EXPECT_FALSE(file_exists(caller.mark)) << "the caller's COMSPEC or postit.cmd ran";
        Recorded seen = read_record(record);
        EXPECT_EQ(seen.effective, std::to_string(group));
        EXPECT_EQ(seen.real, std::to_string(group));
        EXPECT_EQ(seen.directory, site.cgi);
        for (const std::string& entry : seen.environment) {
            EXPECT_TRUE(entry == "PATH=/usr/sbin:/usr/bin:/sbin:/bin" || entry.compare(0, 4, "PWD=") == 0
                        || entry.compare(0, 6, "SHLVL=") == 0 || entry.compare(0, 2, "_=") == 0)
                << "COMSPEC's environment holds " << entry;
        }
        struct stat status;
        ASSERT_EQ(stat(site.message_file().c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, group) << "tarnic.txt is not the group's";
    }
}

// A copy of the setgid program in a directory that others may write into is
// no install: it runs with the caller's group alone, and says so.
TEST_F(Setgid, InADirectoryOthersMayWriteTheGroupIsGivenUp)
{
    InstalledSite site;
    std::string record = site.root + "/record";
    write_file(site.cgi + "/postit.cmd", recording_postit(record));
    ASSERT_EQ(chmod(site.cgi.c_str(), 01777), 0);
    set_group(site.program);
    ChildResult result = run_child(site.request(body));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, pages_of(site).success());
    EXPECT_EQ(result.error, "tarnic: runs setgid where the directory \"" + site.cgi
                                + "\" is not root's alone: the group is given up\n");
    Recorded seen = read_record(record);
    EXPECT_EQ(seen.effective, std::to_string(getgid()));
    EXPECT_EQ(seen.real, std::to_string(getgid()));
    // Without the group, what the caller gave is passed on as it always was.
    EXPECT_EQ(seen.directory, site.cgi);
    EXPECT_NE(std::find(seen.environment.begin(), seen.environment.end(), "TZ=UTC"), seen.environment.end());
}

// The files tarnic reads and starts beside itself, followed through the
// package's links into a directory of root's, and the directories that
// tarnic.cfg names for the users file and the notices: each root's, and
// written by nobody else (the notices' directory by the group too), or the
// group is given up before anything runs with it. A postit.cmd of the web
// server's user ran with the group. The directories above the program's
// count too: whoever may rename one of them can swap the path between
// tarnic's check and its opens by name. A sticky one such as /tmp keeps
// root's entries in place, so it will do.
TEST_F(Setgid, TheGroupIsKeptOnlyWhereTheFilesItReadsAndStartsAreRootsAlone)
{
    const uid_t other_user = 65534;  // nobody, as the web server's user would be
    struct Case {
        const char* what;
        std::function<void(const InstalledSite&)> change;
        // What the line names as not root's alone; nothing: the group is kept.
        std::function<std::string(const InstalledSite&)> named;
    };
    auto owned_by_other = [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), other_user, 0), 0); };
    // A file moved into a directory of the site, and a link to it in its place.
    auto linked_from = [](const std::string& dir, const std::string& file) {
        std::string target = dir + "/" + file.substr(file.rfind('/') + 1);
        mkdir(dir.c_str(), 0755);
        ASSERT_EQ(rename(file.c_str(), target.c_str()), 0);
        ASSERT_EQ(symlink(("../" + target.substr(target.rfind('/', target.rfind('/') - 1) + 1)).c_str(),
                          file.c_str()),
                  0);
    };
    // postit.cmd moved into the site's directory dir, a link to it in its
    // place, and owned (below the site's root) made another user's.
    auto postit_linked = [&](const char* dir, const char* owned) {
        return [&, dir, owned](const InstalledSite& site) {
            linked_from(site.root + "/" + dir, site.cgi + "/postit.cmd");
            owned_by_other(site.root + "/" + owned);
        };
    };
    auto through_link = [](const char* kind, const char* name) {
        return [kind, name](const InstalledSite& site) {
            return std::string(kind) + " \"" + site.cgi + "/../" + name + "\" is not root's alone";
        };
    };
    auto above = [](uid_t owner, mode_t mode) {
        return [owner, mode](const InstalledSite& site) {
            ASSERT_EQ(chown(site.root.c_str(), owner, 0), 0);
            ASSERT_EQ(chmod(site.root.c_str(), mode), 0);
        };
    };
    auto directory_above = [](const InstalledSite& site) {
        return "directory \"" + site.root + "\" is not root's alone";
    };
    auto file = [](const char* name) {
        return [name](const InstalledSite& site) {
            return "file \"" + site.cgi + "/" + name + "\" is not root's alone";
        };
    };
    auto directory = [](const char* what, const char* name) {
        return [what, name](const InstalledSite& site) {
            return "directory \"" + site.root + "/" + name + "\" is not root's" + what;
        };
    };
    const Case cases[] = {
        {"every file root's", [](const InstalledSite&) {}, nullptr},
        {"the directory above is sticky, as /tmp is", above(0, 01777), nullptr},
        {"the directory above is another user's", above(other_user, 0755), directory_above},
        {"the group may write into the directory above", above(0, 0775), directory_above},
        {"everyone may write into the directory above, and it is not sticky", above(0, 0777), directory_above},
        {"postit.cmd the web server's user's", [&](const InstalledSite& site) { owned_by_other(site.cgi + "/postit.cmd"); },
         file("postit.cmd")},
        {"postit.cmd that the group may write",
         [](const InstalledSite& site) { ASSERT_EQ(chmod((site.cgi + "/postit.cmd").c_str(), 0664), 0); },
         file("postit.cmd")},
        {"COMSPEC another user's", [&](const InstalledSite& site) { owned_by_other(site.cgi + "/COMSPEC"); },
         file("COMSPEC")},
        {"tarnic.cfg that others may write",
         [](const InstalledSite& site) { ASSERT_EQ(chmod((site.cgi + "/tarnic.cfg").c_str(), 0646), 0); },
         file("tarnic.cfg")},
        {"tarnic.cfg and postit.cmd links into a directory of root's, as the package's",
         [&](const InstalledSite& site) {
             linked_from(site.root + "/etc", site.cgi + "/tarnic.cfg");
             linked_from(site.root + "/etc", site.cgi + "/postit.cmd");
         },
         nullptr},
        {"postit.cmd a link to another user's file", postit_linked("etc", "etc/postit.cmd"),
         through_link("file", "etc/postit.cmd")},
        {"postit.cmd a link into another user's directory", postit_linked("theirs", "theirs"),
         through_link("directory", "theirs")},
        {"no postit.cmd", [](const InstalledSite& site) { unlink((site.cgi + "/postit.cmd").c_str()); }, nullptr},
        {"the notices' directory the group's to write, as the package's",
         [](const InstalledSite& site) {
             ASSERT_EQ(chown(site.notify.c_str(), 0, group), 0);
             ASSERT_EQ(chmod(site.notify.c_str(), 02770), 0);
         },
         nullptr},
        {"the notices' directory another user's", [&](const InstalledSite& site) { owned_by_other(site.notify); },
         directory(" and the group's alone", "notify")},
        {"the notices' directory that others may write",
         [](const InstalledSite& site) { ASSERT_EQ(chmod(site.notify.c_str(), 0777), 0); },
         directory(" and the group's alone", "notify")},
        {"the users file's directory another user's", [&](const InstalledSite& site) { owned_by_other(site.users); },
         directory(" and the group's alone", "news")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site;
        std::string record = site.root + "/record";
        write_file(site.cgi + "/postit.cmd", recording_postit(record));
        set_group(site.program);
        c.change(site);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, pages_of(site).success());
        std::string kept_group = std::to_string(c.named ? getgid() : group);
        bool postit = file_exists(site.cgi + "/postit.cmd");
        if (c.named)
            EXPECT_EQ(result.error, "tarnic: runs setgid where the " + c.named(site) + ": the group is given up\n");
        else if (postit)
            EXPECT_EQ(result.error, "");
        else  // the shell's word on the missing postit.cmd alone
            EXPECT_EQ(result.error.find("tarnic: "), std::string::npos) << result.error;
        struct stat status;
        ASSERT_EQ(stat(site.message_file().c_str(), &status), 0);
        EXPECT_EQ(std::to_string(status.st_gid), kept_group) << "tarnic.txt";
        if (postit) {
            Recorded seen = read_record(record);
            EXPECT_EQ(seen.effective, kept_group) << "postit.cmd ran with another group";
            EXPECT_EQ(seen.real, kept_group);
        }
    }
}

// A caller's mask gives the group's files no other mode: a mask of 777
// would leave the notice unreadable to postit.cmd and the poster, and the
// file beside it unwritable to the next registration.
TEST_F(Setgid, TheNoticeIsTheGroupsToWriteAndThePostersToReadWhateverTheCallersMask)
{
    for (mode_t mask : {0777, 0}) {
        SCOPED_TRACE(mask);
        InstalledSite site;
        set_group(site.program);
        ChildLaunch launch = site.request(body);
        launch.in_child = [mask] { umask(mask); };
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.output, pages_of(site).success()) << result.error;
        struct stat status;
        ASSERT_EQ(stat(site.message_file().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0664u);
        EXPECT_EQ(status.st_gid, group);
    }
}

}  // namespace
