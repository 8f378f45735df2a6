// tarnic under strace's fault injection: the users file's flush to the disk
// or its close failing, and a SIGKILL before each system call from the users
// file's open for appending to its close and before each write of the run.
// strace stops the program at the chosen call (the N-th of that name in its
// process), so a kill lands exactly between two calls. tarnic4 runs the same
// cases over the DOSCALLS stand-in, whose calls reach the same system calls.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <regex>
#include <sstream>

#include "site.h"

namespace {

const std::string old_entry = "# <old@example.org> / date added: Sun, 5 Jan 2025 09:03:07 UTC \n"
                              "old pw AB AB \"Old Timer\"\n";
// An entry of about 200 bytes: more than one 128-byte buffer.
const std::string long_name = "Maximiliane Wilhelmina Theodora Bartholomew-Featherstonehaugh of "
                              "Llanfairpwllgwyngyll and Cholmondeley Castle";
const std::string first_body = post_body("x.users", "Newbie", "Secret1", "A", "B", "New@Example.org", long_name);
const std::string next_body = post_body("x.users", "second", "Secret2", "A", "B", "next@example.org", "Next One");

// The text with each LF turned into the host's line end.
std::string in_host_lines(const Host& host, const std::string& text)
{
    return std::regex_replace(text, std::regex("\n"), host.line_end);
}

// The launch with strace in front of the program.
ChildLaunch under_strace(ChildLaunch launch, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {STRACE_PROGRAM, "-f", "-qq"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), launch.argv.begin(), launch.argv.end());
    launch.argv = argv;
    return launch;
}

struct Call {
    std::string name;
    int occurrence;  // the how-manieth call of that name in the process, from 1
    std::string line;
};

// The system calls of the program's own process (the first in the record),
// in order, from a record written by strace -f -o.
std::vector<Call> calls_of_program(const std::string& record)
{
    std::vector<Call> calls;
    std::map<std::string, int> counts;
    std::istringstream lines(record);
    std::string line;
    std::string program_pid;
    static const std::regex call_form("([0-9]+) +([a-z0-9_]+)\\(.*");
    while (std::getline(lines, line)) {
        std::smatch found;
        if (!std::regex_match(line, found, call_form))
            continue;  // a resumed call, a signal, an exit
        if (program_pid.empty())
            program_pid = found[1];
        if (found[1] != program_pid)
            continue;
        std::string name = found[2];
        calls.push_back({name, ++counts[name], line.substr(found.position(2))});
    }
    return calls;
}

// The first and last index of the calls from the users file's open for
// appending to its close; false when the record holds no such range.
bool users_file_range(const std::vector<Call>& calls, const std::string& path, size_t& first, size_t& last)
{
    std::string quoted = "\"" + path + "\"";
    for (first = 0; first < calls.size(); first++) {
        const Call& call = calls[first];
        if (call.name == "openat" && call.line.find(quoted) != std::string::npos
            && call.line.find("O_RDWR") != std::string::npos)
            break;
    }
    if (first == calls.size())
        return false;
    size_t result = calls[first].line.rfind(" = ");
    std::string close_call = "close(" + calls[first].line.substr(result + 3) + ")";
    for (last = first + 1; last < calls.size(); last++) {
        if (calls[last].line.compare(0, close_call.size(), close_call) == 0)
            return true;
    }
    return false;
}

std::string lf_output(const Host& host, const ChildResult& result)
{
    std::string lf;
    EXPECT_TRUE(to_lf(result.output, host.line_end, lf)) << result.output;
    return lf;
}

// The users file holds before and then exactly one whole entry for email,
// read back as the news server reads it.
::testing::AssertionResult holds_new_entry(const std::string& users, const std::string& before,
                                           const std::string& email)
{
    if (users.compare(0, before.size(), before) != 0)
        return ::testing::AssertionFailure() << "the old bytes changed: " << users;
    std::vector<Entry> entries;
    std::string problem;
    if (!read_entries(users.substr(before.size()), entries, problem))
        return ::testing::AssertionFailure() << problem;
    if (entries.size() != 1 || entries[0].email != email)
        return ::testing::AssertionFailure() << "not one entry for " << email << ": " << users;
    return ::testing::AssertionSuccess();
}

// A plain run of the first visitor's request, recorded: the calls of the
// program's process, and where the users file's append lies among them.
::testing::AssertionResult recorded_append(const Host& host, std::vector<Call>& calls, size_t& first, size_t& last)
{
    Site site(host);
    write_file(site.users_file(), in_host_lines(host, old_entry));
    std::string record = site.root + "/record";
    ChildResult result = run_child(under_strace(site.request(first_body), {"-s", "4096", "-o", record}));
    if (result.exit_status != 0)
        return ::testing::AssertionFailure() << "the recorded run ended with " << result.exit_status << result.error;
    calls = calls_of_program(read_file(record));
    if (!users_file_range(calls, site.users_file(), first, last))
        return ::testing::AssertionFailure() << "no open of the users file for appending in the record";
    return ::testing::AssertionSuccess();
}

struct Failure {
    const char* what;
    std::vector<std::string> strace_options;
};

// Each failure stops the program with the host's EIO code before any line of
// the success page, and the users file is as it was.
void failures_cut_the_entry_back(const Host& host, const std::vector<Failure>& failures, int code)
{
    std::string old = in_host_lines(host, old_entry);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        Site site(host);
        write_file(site.users_file(), old);
        std::vector<std::string> options = {"-o", "/dev/null"};
        options.insert(options.end(), failure.strace_options.begin(), failure.strace_options.end());
        ChildResult result = run_child(under_strace(site.request(first_body), options), 60);
        EXPECT_EQ(result.exit_status, code);
        EXPECT_TRUE(std::regex_match(result.error, std::regex("tarnic: cannot (flush to the disk|close) \"[^\"]*x\\.users\": [^\r\n]* \\("
                                                              + std::to_string(code) + "\\)\r?\nRuntime error "
                                                              + std::to_string(code) + " at [0-9A-F]{8}\r\n")))
            << result.error;
        EXPECT_EQ(read_file(site.users_file()), old);
        EXPECT_EQ(lf_output(host, result), pages_of(site).head());
        EXPECT_FALSE(file_exists(site.message_file()));
        EXPECT_FALSE(file_exists(site.posted_log()));
    }
}

std::vector<Failure> flush_and_close_failures(const Host& host)
{
    std::vector<Call> calls;
    size_t first = 0, last = 0;
    EXPECT_TRUE(recorded_append(host, calls, first, last));
    int close = last < calls.size() ? calls[last].occurrence : 0;
    return {
        {"the flush to the disk fails", {"-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO"}},
        {"the close fails", {"-e", "trace=close", "-e", "inject=close:error=EIO:when=" + std::to_string(close)}},
    };
}

TEST(Injection, FailedFlushOrCloseOfTheUsersFileCutsTheEntryBackLinux)
{
    Host host = linux_host();
    failures_cut_the_entry_back(host, flush_and_close_failures(host), 5);  // EIO
}

TEST(Injection, FailedFlushOrCloseOfTheUsersFileCutsTheEntryBackOs2)
{
    Host host = os2_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    // DosResetBuffer and DosClose of the stand-in: fdatasync and close.
    failures_cut_the_entry_back(host, flush_and_close_failures(host), 31);  // ERROR_GEN_FAILURE
}

// FlushFileBuffers is an fsync in Wine's own process. The file's descriptor
// comes from the Wine server, not from an open of its name, so the record
// cannot tell which close is the users file's: only the flush fails here.
TEST(Injection, FailedFlushOfTheUsersFileCutsTheEntryBackWin32)
{
    Host host = win32_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    // A plain request first starts the Wine server, which would otherwise be
    // traced and hold strace for the minute it stays.
    Site site(host);
    ChildLaunch get = site.request("");
    get.environment[0] = "REQUEST_METHOD=GET";
    ASSERT_EQ(run_child(get, 120).exit_status, 0);
    Failure flush = {"the flush to the disk fails", {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"}};
    failures_cut_the_entry_back(host, {flush}, 21);  // ERROR_NOT_READY: Wine's report of EIO
}

// A SIGKILL before each call from the users file's open for appending to its
// close, and before each write of the run: the users file holds what it held,
// or that and the whole entry; and the next visitor's registration works.
void kill_at_each_call(const Host& host)
{
    std::string old = in_host_lines(host, old_entry);
    std::vector<Call> calls;
    size_t first = 0, last = 0;
    ASSERT_TRUE(recorded_append(host, calls, first, last));
    for (size_t i = 0; i < calls.size(); i++) {
        const Call& call = calls[i];
        if ((i < first || i > last) && call.name != "write")
            continue;
        SCOPED_TRACE("SIGKILL before " + call.line);
        Site site(host);
        write_file(site.users_file(), old);
        std::string inject = "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence);
        ChildResult killed = run_child(
            under_strace(site.request(first_body), {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", inject}));
        ASSERT_EQ(killed.signal, SIGKILL) << "the kill did not land: exit status " << killed.exit_status;

        std::string after_kill;
        ASSERT_TRUE(to_lf(read_file(site.users_file()), host.line_end, after_kill));
        if (after_kill != old_entry)
            EXPECT_TRUE(holds_new_entry(after_kill, old_entry, "new@example.org"));

        ChildResult next = run_child(site.request(next_body));
        EXPECT_EQ(next.exit_status, 0);
        EXPECT_EQ(next.error, "");
        EXPECT_EQ(lf_output(host, next), pages_of(site).success());
        std::string users;
        ASSERT_TRUE(to_lf(read_file(site.users_file()), host.line_end, users));
        EXPECT_TRUE(holds_new_entry(users, after_kill, "next@example.org"));
    }
}

TEST(Injection, KillAtEachCallOfTheAppendLeavesNoHalfEntryLinux)
{
    kill_at_each_call(linux_host());
}

TEST(Injection, KillAtEachCallOfTheAppendLeavesNoHalfEntryOs2)
{
    Host host = os2_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    kill_at_each_call(host);
}

}  // namespace
