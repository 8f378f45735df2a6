// tarnic under the faults of a real host: a web server gone or a disk full
// under standard output, a file-size limit while the entry is written, files
// and directories that cannot be opened, a COMSPEC that misbehaves, and a
// users file locked by another process. Each case checks the report on the
// standard error, the exit status and the files afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>

#include "tests/kit/installed_site.h"

namespace {

const std::string body = post_body("x.users", "Newbie", "Secret1", "A", "B", "New@Example.org", "New Bie");
const std::string old_entry = "# <old@example.org> / date added: Sun, 5 Jan 2025 09:03:07 UTC \n"
                              "old pw AB AB \"Old Timer\"\n";
const std::string new_entry_start = "# <new@example.org> / date added: ";
const std::string new_account_line = "newbie Secret1 AB AB \"New Bie\"\n";

// The sysop's line naming the cause (a pattern), then the one-line report of
// the run-time error stop for code.
::testing::AssertionResult is_report(const std::string& error, int code, const std::string& cause)
{
    std::regex form("tarnic: " + cause + "[^\r\n]* \\(" + std::to_string(code) + "\\)[^\r\n]*\n" + "Runtime error "
                    + std::to_string(code) + " at [0-9A-F]{8}\r\n");
    if (std::regex_match(error, form))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the report of error " << code << " after \"" << cause
                                         << "\": " << ::testing::PrintToString(error);
}

// Runs the child as an unprivileged user when the tests run as root, for whom
// file modes open everything.
void as_unprivileged_user()
{
    if (geteuid() != 0)
        return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(125);
}

// The users file after one new entry behind old: the old bytes, then a whole entry.
void expect_new_entry_after(const std::string& users, const std::string& old)
{
    ASSERT_EQ(users.compare(0, old.size(), old), 0) << users;
    std::string entry = users.substr(old.size());
    EXPECT_EQ(entry.compare(0, new_entry_start.size(), new_entry_start), 0) << entry;
    size_t account = entry.find('\n') + 1;
    EXPECT_EQ(entry.substr(account), new_account_line);
}

TEST(Faults, StandardOutputThatCannotBeWritten)
{
    struct Case {
        const char* what;
        OutputKind output;
        int code;
    };
    const Case cases[] = {
        {"the web server closed the pipe before the first write", OutputKind::reader_closed, 32},
        {"standard output on /dev/full", OutputKind::dev_full, 28},
        // Held with /dev/null read-only, so no file the program opens takes its place.
        {"standard output not open at all", OutputKind::descriptor_closed, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site;
        // A setgid program's C library itself opens /dev/null, for writing, in
        // the place of a standard descriptor left closed: the page is lost there.
        if (c.output == OutputKind::descriptor_closed && site.runs_setgid())
            continue;
        write_file(site.users_file(), old_entry);
        ChildLaunch launch = site.request(body);
        launch.output = c.output;
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.exit_status, c.code);
        EXPECT_TRUE(is_report(result.error, c.code, "cannot write the standard output: "));
        EXPECT_EQ(read_file(site.users_file()), old_entry);
        EXPECT_FALSE(file_exists(site.message_file()));
        EXPECT_FALSE(file_exists(site.posted_log()));
    }
}

// The page that says the registration did not happen, and its line in the
// log: what could not be written, the cause, and the member.
std::string not_kept_page(const InstalledSite& site)
{
    return pages_of(site).refused(problem_line(Problem::not_kept));
}

::testing::AssertionResult is_not_kept_line(const std::string& error, const std::string& cause)
{
    std::regex form("tarnic: " + cause + "[^\n]*; the registration of \"newbie\" <new@example\\.org> did not happen\n");
    if (std::regex_match(error, form))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the line of \"" << cause << "\": " << ::testing::PrintToString(error);
}

// The entry, the last of the account's three writes, past the file-size
// limit: the users file is cut back, the notice and the count taken back.
TEST(Faults, FileSizeLimitWhileTheEntryIsWrittenLeavesNoHalfEntry)
{
    // Longer than the notice and the rate file, which the limit then lets be.
    const std::string older = "# " + std::string(1000, 'x') + "\n" + old_entry;
    struct Case {
        const char* what;
        std::string before, after;  // the users file before and after the request
        size_t room;                // bytes the limit leaves beyond the old size
    };
    const Case cases[] = {
        {"no byte fits", older, older, 0},
        {"the limit falls in the comment line", older, older, 20},
        {"the limit falls in the account line", older, older, new_entry_start.size() + 40},
        {"the line end written before the entry fits alone", older + "a line written by hand",
         older + "a line written by hand", 1},
        // The Ctrl-Z is gone before the entry begins; the cut goes back to there.
        {"an old end-of-file mark", older + "\x1A", older, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site;
        write_file(site.users_file(), c.before);
        ChildLaunch launch = site.request(body);
        rlim_t limit = c.before.size() + c.room;
        launch.in_child = [limit] {
            rlimit size{limit, limit};
            setrlimit(RLIMIT_FSIZE, &size);
        };
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(is_not_kept_line(result.error, "cannot write the users file \".*/x\\.users\": File too large"));
        EXPECT_EQ(read_file(site.users_file()), c.after);
        EXPECT_EQ(result.output, not_kept_page(site));
        EXPECT_EQ(site.notice_files(), std::vector<std::string>{}) << "the notice was not taken back";
        if (build_has_limits())
            EXPECT_EQ(read_file(site.notify + "/tarnic.rate"), "") << "the count was not taken back";
        EXPECT_FALSE(file_exists(site.posted_log()));
    }
}

// The notice is written before the entry: a notification directory that is
// missing opens no account.
TEST(Faults, NotificationDirectoryMissingOpensNoAccount)
{
    InstalledSite site;
    write_file(site.users_file(), old_entry);
    site.write_config(site.root + "/gone/");
    ChildResult result = run_child(site.request(body));
    EXPECT_EQ(result.exit_status, 0);
    // Where a limit is on, its key, which lies there too, is looked for first.
    EXPECT_TRUE(is_not_kept_line(result.error, build_has_limits()
                                                   ? "cannot read the rate limit's key file \".*/gone/tarnic\\.key\": "
                                                     "No such file or directory"
                                                   : "cannot create the message file \".*/gone/tarnic\\.txt\": No "
                                                     "such file or directory"));
    EXPECT_EQ(result.output, not_kept_page(site));
    EXPECT_EQ(read_file(site.users_file()), old_entry);
    EXPECT_FALSE(file_exists(site.root + "/gone"));
    EXPECT_FALSE(file_exists(site.posted_log())) << "COMSPEC was started";
}

const std::string new_notice = message_for("newbie", "new@example.org");
const std::string long_old_notice = message_for("an-old-member-whose-login-is-long", "an.old.member@example.org")
                                    + "and a line of the sysop's own.\n";

// A tarnic.txt that is a FIFO, with the sysop's reader holding it open, gets
// the notice through it and stays a FIFO; a link to /dev/null stays that link.
TEST(Faults, MessageFileThatIsAPipeOrADeviceIsWrittenInPlace)
{
    {
        SCOPED_TRACE("a FIFO");
        InstalledSite site;
        write_file(site.cgi + "/postit.cmd", "");  // the sample's cat would wait for a writer
        ASSERT_EQ(mkfifo(site.message_file().c_str(), 0600), 0);
        int reader = open(site.message_file().c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.output, pages_of(site).success());
        std::string got;
        char bytes[4096];
        ssize_t count;
        while ((count = read(reader, bytes, sizeof bytes)) > 0)
            got.append(bytes, (size_t)count);
        close(reader);
        EXPECT_EQ(got, new_notice);
        struct stat status;
        ASSERT_EQ(lstat(site.message_file().c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_EQ(site.notice_files(), std::vector<std::string>{"tarnic.txt"});
    }
    {
        SCOPED_TRACE("a link to /dev/null");
        InstalledSite site;
        ASSERT_EQ(symlink("/dev/null", site.message_file().c_str()), 0);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.error, "");
        char target[64] = {};
        EXPECT_EQ(readlink(site.message_file().c_str(), target, sizeof target - 1), 9);
        EXPECT_STREQ(target, "/dev/null");
        EXPECT_EQ(site.notice_files(), std::vector<std::string>{"tarnic.txt"});
        EXPECT_EQ(read_file(site.posted_log()), "");  // postit.cmd read it back from /dev/null
    }
}

// No new file can be made beside tarnic.txt, which may be written: it is
// written over in place and cut to the new notice, as before. The old
// notice cannot be moved into the queue either: the log names its member.
TEST(Faults, MessageFileInADirectoryThatMayNotBeWrittenIsWrittenInPlace)
{
    InstalledSite site;
    write_file(site.cgi + "/postit.cmd", "");  // the unprivileged user may not write its log
    chmod(site.users_file().c_str(), 0666);
    write_file(site.message_file(), long_old_notice, 0666);
    if (geteuid() == 0)
        ASSERT_EQ(chown(site.message_file().c_str(), 65534, (gid_t)-1), 0);  // the user tarnic runs as: its own file
    chmod(site.notify.c_str(), 0555);
    struct stat before;
    ASSERT_EQ(stat(site.message_file().c_str(), &before), 0);
    ChildLaunch launch = site.request(body);
    launch.in_child = as_unprivileged_user;
    ChildResult result = run_child(launch);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(std::regex_match(result.error, std::regex("tarnic: cannot move the notice \".*/notify/tarnic\\.txt\", which "
                                                          "postit\\.cmd did not take, into \".*/notify/tarnic-queue/\": "
                                                          "Permission denied \\(13\\); it is written over: "
                                                          "\"This message is to let you know, a new user "
                                                          "an-old-member-whose-login-is-long with an\"\n")))
        << result.error;
    EXPECT_EQ(result.output, pages_of(site).success());
    EXPECT_EQ(read_file(site.message_file()), new_notice);
    struct stat after;
    ASSERT_EQ(stat(site.message_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(site.notice_files(), std::vector<std::string>{"tarnic.txt"});
}

TEST(Faults, ConfigurationThatCannotBeRead)
{
    {
        SCOPED_TRACE("tarnic.cfg with no permission to read it");
        InstalledSite site;
        chmod((site.cgi + "/tarnic.cfg").c_str(), 0);
        ChildLaunch launch = site.request(body);
        launch.in_child = as_unprivileged_user;
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.error, "tarnic: cannot open the configuration file \"" + site.cgi
                                    + "/tarnic.cfg\": Permission denied (13)\n");
        EXPECT_EQ(result.output, pages_of(site).missing_config());
        EXPECT_EQ(read_file(site.users_file()), "");
    }
    {
        // A directory opens as no file to read, as on Win32 and OS/2.
        SCOPED_TRACE("tarnic.cfg is a directory");
        InstalledSite site;
        unlink((site.cgi + "/tarnic.cfg").c_str());
        mkdir((site.cgi + "/tarnic.cfg").c_str(), 0755);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.error, "tarnic: cannot open the configuration file \"" + site.cgi
                                    + "/tarnic.cfg\": Is a directory (21)\n");
        EXPECT_EQ(result.output, pages_of(site).missing_config());
        EXPECT_EQ(read_file(site.users_file()), "");
    }
}

TEST(Faults, UsersFileReadOnlyGivesTheBlankListPage)
{
    InstalledSite site;
    write_file(site.users_file(), old_entry, 0444);
    ChildLaunch launch = site.request(body);
    launch.in_child = as_unprivileged_user;
    ChildResult result = run_child(launch);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error, "tarnic: cannot open the users file \"" + site.users_file()
                                + "\" for appending: Permission denied (13)\n");
    EXPECT_EQ(result.output, pages_of(site).blank_list());
    EXPECT_EQ(read_file(site.users_file()), old_entry);
    EXPECT_FALSE(file_exists(site.message_file()));
}

TEST(Faults, InputThatCannotBeRead)
{
    Pages pages{"/index.html", "<BODY BGCOLOR=\"Black\">"};
    {
        // Standard input on a directory: the read of the body fails after the header.
        SCOPED_TRACE("standard input is a directory");
        InstalledSite site;
        ChildLaunch launch = site.request("x");
        std::string dir = site.root;
        launch.in_child = [dir] {
            int descriptor = open(dir.c_str(), O_RDONLY);
            dup2(descriptor, 0);
        };
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.exit_status, 21);
        EXPECT_TRUE(is_report(result.error, 21, "cannot read the standard input: Is a directory"));
        EXPECT_EQ(result.output, "Content-type: text/html\n\n");
        EXPECT_EQ(read_file(site.users_file()), "");
    }
    {
        // x.users is a directory: it opens as no file to read, so the
        // duplicate check reads nothing, and the append answers.
        SCOPED_TRACE("the users file is a directory");
        InstalledSite site;
        unlink(site.users_file().c_str());
        mkdir(site.users_file().c_str(), 0755);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.error, "tarnic: cannot open the users file \"" + site.users_file()
                                    + "\" for appending: Is a directory (21)\n");
        EXPECT_EQ(result.output, pages.blank_list());
        EXPECT_FALSE(file_exists(site.message_file()));
    }
}

TEST(Faults, CommandInterpreterThatFailsChangesNothing)
{
    struct Case {
        const char* what;
        const char* script;  // the file COMSPEC, or nullptr for none
        int mode;
        std::string output_after_page;
        std::string logged;  // the end of the line in the error log, when a start failed
    };
    const Case cases[] = {
        {"COMSPEC missing", nullptr, 0, "", "No such file or directory (2)\n"},
        {"COMSPEC not executable", "#!/bin/sh\necho ran >stray\n", 0644, "", "Permission denied (13)\n"},
        {"COMSPEC exits with status 3", "#!/bin/sh\nexit 3\n", 0755, "", ""},
        {"COMSPEC writes to standard output", "#!/bin/sh\necho posted \"$@\"\n", 0755, "posted ", ""},
        {"COMSPEC killed by a signal", "#!/bin/sh\nkill -KILL $$\n", 0755, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site;
        std::string comspec = site.cgi + "/COMSPEC";
        unlink(comspec.c_str());
        if (c.script)
            write_file(comspec, c.script, c.mode);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        if (c.logged.empty())
            EXPECT_EQ(result.error, "");
        else
            EXPECT_EQ(result.error, "tarnic: cannot start COMSPEC \"" + site.cgi
                                        + "//C postit.cmd\" to post the notice of \"newbie\": " + c.logged);
        std::string after = c.output_after_page.empty() ? "" : c.output_after_page + site.cgi + "//C postit.cmd\n";
        EXPECT_EQ(result.output, pages_of(site).success() + after);
        expect_new_entry_after(read_file(site.users_file()), "");
        EXPECT_EQ(read_file(site.message_file()), message_for("newbie", "new@example.org"));
        EXPECT_FALSE(file_exists(site.cgi + "/stray"));
    }
}

// A web server that starts tarnic in some other directory: COMSPEC is still
// the one beside tarnic, not one of the working directory.
TEST(Faults, StartedInAnotherDirectoryRunsTheCommandInterpreterBesideIt)
{
    InstalledSite site;
    write_file(site.users_file(), old_entry);
    write_file(site.root + "/COMSPEC", "#!/bin/sh\necho ran >" + site.root + "/stray\n", 0755);
    ChildLaunch launch = site.request(body);
    launch.directory = site.root;
    ChildResult result = run_child(launch);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, pages_of(site).success());
    expect_new_entry_after(read_file(site.users_file()), old_entry);
    ASSERT_TRUE(file_exists(site.posted_log())) << "COMSPEC beside tarnic was not started";
    EXPECT_EQ(read_file(site.posted_log()), message_for("newbie", "new@example.org"));
    EXPECT_FALSE(file_exists(site.root + "/stray")) << "the working directory's COMSPEC was started";
}

// However the web server names tarnic, its directory is the one its file
// lies in: started through a link, or a path with "." and "..", or by a
// relative name, it reads the configuration and starts the COMSPEC beside
// the file itself, never those beside a link.
TEST(Faults, TheProgramsDirectoryIsTheFilesHoweverItIsNamed)
{
    InstalledSite site;
    std::string elsewhere = site.root + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    write_file(elsewhere + "/tarnic.cfg", "/nowhere/\n/decoy.html\n\n/nowhere/\n");
    write_file(elsewhere + "/COMSPEC", "#!/bin/sh\necho ran >" + site.root + "/stray\n", 0755);
    ASSERT_EQ(symlink(site.program.c_str(), (elsewhere + "/tarnic").c_str()), 0);
    ASSERT_EQ(symlink(site.cgi.c_str(), (site.root + "/linked-cgi").c_str()), 0);
    struct Case {
        const char* what;
        std::string started_by;
        std::string directory;
    };
    const Case cases[] = {
        {"its own path", site.program, site.root},
        {"a link to it beside another tarnic.cfg", elsewhere + "/tarnic", elsewhere},
        {"a link to its directory", site.root + "/linked-cgi/tarnic", site.root},
        {"a path with . and ..", elsewhere + "/../cgi-bin/./tarnic", elsewhere},
        {"a name relative to its directory", "./tarnic", site.cgi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(site.users_file(), old_entry);
        unlink(site.posted_log().c_str());
        ChildLaunch launch = site.request(body);
        launch.argv = site.host.launcher;
        launch.argv.push_back(c.started_by);
        launch.directory = c.directory;
        ChildResult result = run_child(launch);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.output, pages_of(site).success());
        EXPECT_TRUE(file_exists(site.posted_log())) << "COMSPEC beside tarnic was not started";
        EXPECT_FALSE(file_exists(site.root + "/stray")) << "the COMSPEC beside a link was started";
    }
}

// COMSPEC runs an executable postit.cmd that begins with "#!" by itself, so
// the kernel starts the interpreter named there, and any other through
// /bin/sh, which reads the "#!" line as a comment; an interpreter that cannot
// be started leaves the shell to run it, as before.
TEST(Faults, CommandFileStartedByItsFirstLineOrThroughTheShell)
{
    struct Case {
        const char* what;
        std::string first_line;
        int mode;
        const char* ran;
    };
    const Case cases[] = {
        {"executable, with its interpreter", "#!INTERPRETER\n", 0755, "interpreter\n"},
        {"not executable", "#!INTERPRETER\n", 0644, "shell\n"},
        {"executable, without #!", "# a comment\n", 0755, "shell\n"},
        {"executable, its interpreter missing", "#!/no/such/interpreter\n", 0755, "shell\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site;
        std::string interpreter = site.cgi + "/interpreter";
        write_file(interpreter, "#!/bin/sh\necho interpreter >ran\n", 0755);
        std::string first_line = std::regex_replace(c.first_line, std::regex("INTERPRETER"), interpreter);
        std::string postit = site.cgi + "/postit.cmd";
        write_file(postit, first_line + "echo shell >ran\n", c.mode);
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, pages_of(site).success());
        EXPECT_EQ(read_file(site.cgi + "/ran"), c.ran);
    }
}

double now_seconds()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec + at.tv_nsec / 1e9;
}

TEST(Faults, ProgramLeftRunningByPostitDoesNotHoldTheRequest)
{
    InstalledSite site;
    // postit.cmd leaves a program behind, its outputs elsewhere, that would
    // hold the users file's lock or the start's pipe if either leaked into it.
    write_file(site.cgi + "/postit.cmd", "sleep 5 </dev/null >/dev/null 2>&1 &\n");
    double start = now_seconds();
    ChildResult result = run_child(site.request(body));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, pages_of(site).success());
    ChildLaunch second = site.request(post_body("x.users", "other", "pw", "A", "B", "o@example.org", "O"));
    ChildResult next = run_child(second);
    EXPECT_EQ(next.exit_status, 0);
    EXPECT_LT(now_seconds() - start, 4.0) << "the request waited for the program postit.cmd left running";
}

// An editor's save (sed -i) renames a new file over the users file; one that
// made its copy before the entry was written would lose it. postit.cmd, which
// runs after the entry, stands in for it here: the entry is written into the
// new file as well, with a line that says so, unless the copy holds it.
TEST(Faults, AUsersFileRenamedOverAfterTheEntryGetsItToo)
{
    struct Case {
        const char* what;
        const char* copy;  // what postit.cmd renames over the users file
        bool written_again;
    };
    const Case cases[] = {
        {"a copy made before the entry", "before", true},
        {"a copy made after it", "users", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site;
        write_file(site.users_file(), old_entry);
        write_file(site.root + "/before", old_entry + "# the sysop's note\n");
        std::string copy = std::string(c.copy) == "users" ? site.users_file() : site.root + "/before";
        write_file(site.cgi + "/postit.cmd", "cat " + copy + " > " + site.users + "/x.new && mv " + site.users
                                                 + "/x.new " + site.users_file() + "\n");
        ChildResult result = run_child(site.request(body));
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, pages_of(site).success());
        std::string users = read_file(site.users_file());
        if (c.written_again) {
            EXPECT_EQ(result.error, "tarnic: the users file \"" + site.users_file() + "\" was replaced by another file "
                                    "while the entry of \"newbie\" was written, and that one did not hold it: the "
                                    "entry is written there too\n");
            expect_new_entry_after(users, old_entry + "# the sysop's note\n");
        } else {
            EXPECT_EQ(result.error, "");
            expect_new_entry_after(users, old_entry);
        }
    }
}

TEST(Faults, LockHeldByAnotherProcessForTwoSeconds)
{
    InstalledSite site;
    write_file(site.users_file(), old_entry);
    int lock = open(site.users_file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    double start = now_seconds();
    HeldChild child = start_held(site.request(body));
    ASSERT_EQ(write(child.input, body.data(), body.size()), (ssize_t)body.size());
    close(child.input);
    child.input = -1;
    usleep(2000000);
    EXPECT_TRUE(still_running(child));
    EXPECT_EQ(read_file(site.users_file()), old_entry);
    flock(lock, LOCK_UN);
    close(lock);
    ChildResult result = release(child, "", 20);
    EXPECT_GE(now_seconds() - start, 2.0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, pages_of(site).success());
    expect_new_entry_after(read_file(site.users_file()), old_entry);
}

// A process that takes the lock of path, stops, and holds the lock until it
// is killed. Others can send a stopped process SIGHUP and SIGCONT (as the
// shell job that started the test run ends, say), which would let it run on
// and let the lock go: it blocks every signal it can, stops again whenever it
// is continued, and dies with the test.
pid_t start_stopped_holder(const std::string& path)
{
    pid_t test = getpid();
    pid_t holder = fork();
    if (holder != 0)
        return holder;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test)
        _exit(1);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0 || flock(descriptor, LOCK_EX) != 0)
        _exit(1);
    for (;;)
        raise(SIGSTOP);
}

// Whether another process holds the lock of path.
bool locked_elsewhere(const std::string& path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);
    return held;
}

// A process that took the users file's lock and was stopped (a local user's
// tarnic under SIGSTOP, say): each visitor waits the bound, five seconds,
// and is told the server is busy, unless the form is answered otherwise
// first: an address already there, or values refused.
void lock_held_by_a_stopped_process(const Host& host)
{
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    InstalledSite site(host);
    write_file(site.users_file(), old_entry);
    pid_t holder = start_stopped_holder(site.users_file());
    int status;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    struct Case {
        const char* what;
        std::string body;
        std::string page;
        std::string logged;  // a pattern
    };
    Pages pages = pages_of(site);
    const Case cases[] = {
        {"a new account", body, pages.refused(problem_line(Problem::busy)),
         "tarnic: refused a registration: the server is busy: another process held the lock of the users file "
         "\"[^\"]*x\\.users\" for 5 seconds\n"},
        {"values refused", post_body("x.users", "Newbie", "two words", "A", "B", "New@Example.org", "New Bie"),
         pages.refused(problem_line(Problem::password)), "tarnic: refused a registration: the password .*\n"},
        {"an address already there", post_body("x.users", "Other", "pw", "A", "B", "OLD@example.org", "Old"),
         pages.registered(), ""},
    };
    std::vector<ChildLaunch> launches;
    for (const Case& c : cases)
        launches.push_back(site.request(c.body));
    std::vector<ChildResult> results = run_together(launches, 30);
    EXPECT_TRUE(locked_elsewhere(site.users_file())) << "the holder let the lock go";
    kill(holder, SIGKILL);
    waitpid(holder, &status, 0);
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        std::string output;
        EXPECT_TRUE(to_lf(results[i].output, host.line_end, output));
        EXPECT_EQ(output, cases[i].page);
        EXPECT_EQ(results[i].exit_status, 0);
        std::string error;
        EXPECT_TRUE(to_lf(results[i].error, host.line_end, error));
        EXPECT_TRUE(std::regex_match(error, std::regex(cases[i].logged))) << error;
        EXPECT_GE(results[i].seconds, 4.5);
        EXPECT_LT(results[i].seconds, 10.0);
    }
    EXPECT_EQ(read_file(site.users_file()), old_entry);
    EXPECT_FALSE(file_exists(site.message_file()));
    EXPECT_FALSE(file_exists(site.posted_log()));
}

TEST(Faults, LockHeldByAStoppedProcessLinux)
{
    lock_held_by_a_stopped_process(linux_host());
}

TEST(Faults, LockHeldByAStoppedProcessOs2)
{
    lock_held_by_a_stopped_process(os2_host());
}

}  // namespace
