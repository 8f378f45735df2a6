// tarnic under strace's fault injection: the users file's flush to the disk
// or its close failing, and a SIGKILL before each system call from the users
// file's open for appending to its close and before each write of the run;
// the message file's writes, close and rename failing, and a SIGKILL before
// each of its calls. strace stops the program at the chosen call (the N-th of
// that name in its process), so a kill lands exactly between two calls.
// tarnic4 runs the same cases over the DOSCALLS stand-in, whose calls reach
// the same system calls.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/personality.h>

#include <ctime>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include "tests/kit/installed_site.h"

namespace {

const std::string old_entry = "# <old@example.org> / date added: Sun, 5 Jan 2025 09:03:07 UTC \n"
                              "old pw AB AB \"Old Timer\"\n";
// An entry of about 200 bytes: more than one 128-byte buffer. The full
// name may hold no more than 35 of them, the password 99.
const std::string long_password = "Secret1-" + std::string(91, 'w');
const std::string first_body =
    post_body("x.users", "Newbie", long_password, "A", "B", "New@Example.org", "Maximiliane Featherstonehaugh");
const std::string next_body = post_body("x.users", "second", "Secret2", "A", "B", "next@example.org", "Next One");

// The text with each LF turned into the host's line end.
std::string in_host_lines(const Host& host, const std::string& text)
{
    return std::regex_replace(text, std::regex("\n"), host.line_end);
}

// Whether this machine lets a process turn off the random layout of the
// address spaces of what it starts (a container's filter may refuse it).
bool fixed_layout_allowed()
{
    int own = personality(0xffffffff);
    bool allowed = own != -1 && personality(own | ADDR_NO_RANDOMIZE) != -1;
    if (allowed)
        personality(own);
    return allowed;
}

// The launch with strace in front of the program, in the same address space
// layout each run: the sanitizer's runtime opens and closes /proc/self/maps
// before the program starts, a number of times that changes with a layout
// chosen at random, and so would move the N-th close that a fault is aimed at.
ChildLaunch under_strace(ChildLaunch launch, const std::vector<std::string>& options)
{
    static const bool fixed_layout = fixed_layout_allowed();
    std::vector<std::string> argv = {STRACE_PROGRAM, "-f", "-qq"};
    if (fixed_layout)
        argv.insert(argv.begin(), {SETARCH_PROGRAM, "-R"});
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
    std::map<std::string, std::string> unfinished;
    static const std::regex call_form("([0-9]+) +([a-z0-9_]+)\\(.*");
    static const std::regex resumed_form("([0-9]+) +<\\.\\.\\. [a-z0-9_]+ resumed>(.*)");
    static const std::string cut = " <unfinished ...>";
    while (std::getline(lines, line)) {
        // A call that another thread's (qemu-user's own) or process's cut in
        // two is joined again: its arguments, its result and its place are
        // those of the call's start.
        std::smatch found;
        if (line.size() > cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0
            && std::regex_match(line, found, call_form)) {
            unfinished[found[1]] = line.substr(0, line.size() - cut.size());
            continue;
        }
        if (std::regex_match(line, found, resumed_form)) {
            auto start = unfinished.find(found[1]);
            if (start == unfinished.end())
                continue;
            line = start->second + found[2].str();
            unfinished.erase(start);
        }
        if (!std::regex_match(line, found, call_form))
            continue;  // a signal, an exit
        if (program_pid.empty())
            program_pid = found[1];
        if (found[1] != program_pid)
            continue;
        std::string name = found[2];
        // tarnic keeps no heap and runs one thread: a brk or a futex is made
        // by what runs it (qemu-user for another processor's build, whose
        // allocator and threads call them), as often as that likes, which
        // differs from run to run, so no kill can be aimed at one.
        if (name == "brk" || name == "futex")
            continue;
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
        if ((call.name == "openat" || call.name == "open") && call.line.find(quoted) != std::string::npos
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

std::string result_of(const Call& call)
{
    size_t at = call.line.rfind(" = ");
    return at == std::string::npos ? "" : call.line.substr(at + 3);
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
    InstalledSite site(host);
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

// Each failure answers that the registration did not happen, with the log
// line naming the host's EIO code and the member; the users file is as it
// was, and the notice, written before the entry, is taken back.
void failures_cut_the_entry_back(const Host& host, const std::vector<Failure>& failures, int code)
{
    std::string old = in_host_lines(host, old_entry);
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        InstalledSite site(host);
        write_file(site.users_file(), old);
        std::vector<std::string> options = {"-o", "/dev/null"};
        options.insert(options.end(), failure.strace_options.begin(), failure.strace_options.end());
        ChildResult result = run_child(under_strace(site.request(first_body), options), 60);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(std::regex_match(result.error, std::regex("tarnic: cannot write the users file \"[^\"]*x\\.users\": "
                                                              "[^\r\n]* \\(" + std::to_string(code) + "\\); the "
                                                              "registration of \"newbie\" <new@example\\.org> did not "
                                                              "happen\r?\n")))
            << result.error;
        EXPECT_EQ(read_file(site.users_file()), old);
        EXPECT_EQ(lf_output(host, result), pages_of(site).refused(problem_line(Problem::not_kept)));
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

TEST(SystemCallFaults, FailedFlushOrCloseOfTheUsersFileCutsTheEntryBackLinux)
{
    Host host = linux_host();
    failures_cut_the_entry_back(host, flush_and_close_failures(host), 5);  // EIO
}

TEST(SystemCallFaults, FailedFlushOrCloseOfTheUsersFileCutsTheEntryBackOs2)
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
TEST(SystemCallFaults, FailedFlushOfTheUsersFileCutsTheEntryBackWin32)
{
    Host host = win32_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    // A plain request first starts the Wine server, which would otherwise be
    // traced and hold strace for the minute it stays.
    InstalledSite site(host);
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
        InstalledSite site(host);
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

// The rate file of the limits on new accounts, changed in place: a SIGKILL
// before each call that the run makes on it, from its open on, leaves the
// records of before, or those and the new account's, each whole; and the
// next visitor is counted beside them. Its records are in slots, one of them
// free (the new account's), or in the lines of an older tarnic, which the
// count writes anew in slots.
const std::string rate_key = "000102030405060708090a0b0c0d0e0f";

// A record as tarnic writes it: 32 bytes with the host's line end.
std::string rate_record(const Host& host, long long opened, const std::string& hash)
{
    char text[64];
    std::snprintf(text, sizeof text, "%0*lld %s", (int)(32 - 17 - host.line_end.size()), opened, hash.c_str());
    return text + host.line_end;
}

// One record two days old, the slot the count takes, and eight of the last
// hour: as records, or as an older tarnic's lines.
std::string old_rate_file(const Host& host, long long now, bool older_lines)
{
    std::string file;
    for (int i = 0; i < 9; i++) {
        long long opened = i == 0 ? now - 2 * 86400 : now - 600 + i;
        std::string hash = i == 0 ? "00000000000000ff" : "000000000000" + std::to_string(1000 + i);
        file += older_lines ? in_host_lines(host, std::to_string(opened) + " " + hash + "\n")
                            : rate_record(host, opened, hash);
    }
    return file;
}

// The records of the last day that a rate file holds, as "seconds hash".
// A line of another form counts as none, as tarnic reads it (what is left
// of an older line where the slots written anew end before it).
bool records_of(const Host& host, const std::string& bytes, long long now, std::multiset<std::string>& records)
{
    std::string lf;
    if (!to_lf(bytes, host.line_end, lf))
        return false;
    std::istringstream lines(lf);
    std::regex form("0*([0-9]+) ([0-9a-f]{16})");
    for (std::string line; std::getline(lines, line);) {
        std::smatch parts;
        if (std::regex_match(line, parts, form) && std::llabs(std::stoll(parts[1]) - now) < 86400)
            records.insert(parts[1].str() + " " + parts[2].str());
    }
    return true;
}

// How many records the rate file holds past those of before, all of which it
// still holds; -1 when it holds anything else.
int records_past(const Host& host, const std::string& before, const std::string& after, long long now)
{
    std::multiset<std::string> old_records, records;
    if (!records_of(host, before, now, old_records) || !records_of(host, after, now, records))
        return -1;
    for (const std::string& record : old_records) {
        auto found = records.find(record);
        if (found == records.end())
            return -1;
        records.erase(found);
    }
    return (int)records.size();
}

void kill_at_each_call_of_the_rate_file(const Host& host, bool older_lines)
{
    auto site_with_rates = [&](InstalledSite& site, long long now) {
        write_file(site.users_file(), in_host_lines(host, old_entry));
        write_file(site.notify + "/tarnic.key", in_host_lines(host, rate_key + "\n"));
        write_file(site.notify + "/tarnic.rate", old_rate_file(host, now, older_lines));
    };
    auto counted = [&](const InstalledSite& site, const std::string& body) {
        ChildLaunch launch = site.request(body);
        launch.environment.push_back("REMOTE_ADDR=192.0.2.1");
        return launch;
    };
    // The recorded run, and the calls from the rate file's open on to the
    // last on its descriptor.
    std::vector<Call> calls;
    size_t first = 0, last = 0;
    {
        InstalledSite site(host);
        site_with_rates(site, (long long)time(nullptr));
        std::string record = site.root + "/record";
        ChildResult result = run_child(under_strace(counted(site, first_body), {"-s", "4096", "-o", record}));
        ASSERT_EQ(result.exit_status, 0) << result.error;
        calls = calls_of_program(read_file(record));
        std::string rate_path = "\"" + site.notify + "/tarnic.rate\"";
        for (first = 0; first < calls.size(); first++) {
            const Call& call = calls[first];
            if ((call.name == "openat" || call.name == "open") && call.line.find(rate_path) != std::string::npos
                && call.line.find("O_RDWR") != std::string::npos && call.line.find(" = -1 ") == std::string::npos)
                break;
        }
        ASSERT_LT(first, calls.size()) << "no open of the rate file for writing in the record";
        std::string descriptor = result_of(calls[first]);
        for (size_t i = first + 1; i < calls.size(); i++) {
            if (calls[i].line.find("(" + descriptor + ",") != std::string::npos
                || calls[i].line.find("(" + descriptor + ")") != std::string::npos)
                last = i;
        }
        ASSERT_GT(last, first) << "no write of the rate file in the record";
    }
    for (size_t i = first; i <= last + 1 && i < calls.size(); i++) {
        const Call& call = calls[i];
        SCOPED_TRACE("SIGKILL before " + call.line);
        InstalledSite site(host);
        long long now = (long long)time(nullptr);
        site_with_rates(site, now);
        std::string rate_file = site.notify + "/tarnic.rate";
        std::string old = read_file(rate_file);
        std::string inject = "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence);
        ChildResult killed = run_child(
            under_strace(counted(site, first_body), {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", inject}));
        ASSERT_EQ(killed.signal, SIGKILL) << "the kill did not land: exit status " << killed.exit_status;
        std::string after = read_file(rate_file);
        int counted_here = records_past(host, old, after, now);
        EXPECT_TRUE(counted_here == 0 || counted_here == 1) << "neither the records of before nor those and one: " << after;
        ChildResult next = run_child(counted(site, next_body));
        EXPECT_EQ(next.exit_status, 0);
        EXPECT_EQ(lf_output(host, next), pages_of(site).success());
        EXPECT_EQ(records_past(host, old, read_file(rate_file), now), counted_here + 1) << read_file(rate_file);
    }
}

TEST(SystemCallFaults, KillAtEachCallOfTheRateFileLeavesItWholeLinux)
{
    for (bool older_lines : {false, true}) {
        SCOPED_TRACE(older_lines ? "an older tarnic's lines" : "records in slots");
        kill_at_each_call_of_the_rate_file(linux_host(), older_lines);
    }
}

TEST(SystemCallFaults, KillAtEachCallOfTheRateFileLeavesItWholeOs2)
{
    Host host = os2_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    for (bool older_lines : {false, true}) {
        SCOPED_TRACE(older_lines ? "an older tarnic's lines" : "records in slots");
        kill_at_each_call_of_the_rate_file(host, older_lines);
    }
}

TEST(SystemCallFaults, KillAtEachCallOfTheAppendLeavesNoHalfEntryLinux)
{
    kill_at_each_call(linux_host());
}

TEST(SystemCallFaults, KillAtEachCallOfTheAppendLeavesNoHalfEntryOs2)
{
    Host host = os2_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    kill_at_each_call(host);
}

// The message file's part of a recorded run: the calls from the first that
// names tarnic.txt or its new file to the last that does or closes the new
// file, and the new file's descriptor.
struct MessageCalls {
    std::vector<Call> calls;
    size_t first = 0, last = 0;
    std::string descriptor;
};

// An old tarnic.txt, or none.
struct OldNotice {
    const char* what;
    bool exists;
    std::string text;
};

void lay_out_notice(const InstalledSite& site, const OldNotice& old)
{
    if (old.exists)
        write_file(site.message_file(), old.text);
}

// Old notices longer and shorter than the new one, and none at all.
std::vector<OldNotice> old_notices(const Host& host)
{
    std::string longer = message_for("an-old-member-whose-login-is-long", "an.old.member@a-long-domain.example.org")
                         + "and a line of the sysop's own, which makes it longer still.\n";
    return {
        {"an old notice longer than the new one", true, in_host_lines(host, longer)},
        {"an old notice shorter than the new one", true, in_host_lines(host, "a short old notice\n")},
        {"no old notice", false, ""},
    };
}

std::string new_notice(const Host& host)
{
    return in_host_lines(host, message_for("newbie", "new@example.org"));
}

::testing::AssertionResult recorded_notice(const Host& host, const OldNotice& old, MessageCalls& found)
{
    InstalledSite site(host);
    lay_out_notice(site, old);
    std::string record = site.root + "/record";
    ChildResult result = run_child(under_strace(site.request(first_body), {"-s", "4096", "-o", record}));
    if (result.exit_status != 0)
        return ::testing::AssertionFailure() << "the recorded run ended with " << result.exit_status << result.error;
    found.calls = calls_of_program(read_file(record));
    std::string quoted = "\"" + site.message_file() + "\"";
    std::string quoted_start = "\"" + site.message_file();
    std::string quoted_beside = quoted_start + ".";  // tarnic.txt.old on Linux, tarnic.txt.new-N on OS/2
    bool first_seen = false, renamed = false, closed = false;
    for (size_t i = 0; i < found.calls.size(); i++) {
        const Call& call = found.calls[i];
        bool names_either = call.line.find(quoted_start) != std::string::npos;
        if (!first_seen && names_either) {
            found.first = i;
            first_seen = true;
        }
        if (call.name.compare(0, 6, "openat") == 0 && call.line.find(quoted_beside) != std::string::npos)
            found.descriptor = result_of(call);
        if (call.name.compare(0, 6, "rename") == 0 && call.line.find(quoted) != std::string::npos)
            renamed = true;
        std::string close_call = "close(" + found.descriptor + ")";
        bool closes_it = !found.descriptor.empty() && call.line.compare(0, close_call.size(), close_call) == 0;
        if (closes_it)
            closed = true;
        if (names_either || closes_it)
            found.last = i;
    }
    if (!renamed || !closed)
        return ::testing::AssertionFailure() << "no new file written and renamed to tarnic.txt in the record";
    return ::testing::AssertionSuccess();
}

// What the notification directory holds but tarnic.txt and the queue: the
// file written beside it (tarnic.txt.old on Linux, kept; tarnic.txt.new-N on
// OS/2, what a killed process left), and only that.
::testing::AssertionResult only_files_left_by_a_kill(const InstalledSite& site)
{
    for (const std::string& name : site.notice_files()) {
        if (name != "tarnic.txt" && name.compare(0, 13, "tarnic-queue/") != 0
            && !std::regex_match(name, std::regex("tarnic\\.txt\\.(old|new-[0-9]+)")))
            return ::testing::AssertionFailure() << "the notification directory holds " << name;
    }
    return ::testing::AssertionSuccess();
}

// How often the text is a notice kept: tarnic.txt, or a file of the queue.
size_t times_kept(const InstalledSite& site, const std::string& text)
{
    size_t times = 0;
    for (const std::string& name : site.notice_files()) {
        if ((name == "tarnic.txt" || name.compare(0, 13, "tarnic-queue/") == 0) && read_file(site.notify + "/" + name) == text)
            times++;
    }
    return times;
}

// A SIGKILL before each of the message file's calls, and after the last:
// tarnic.txt is then the old notice, the new one, or absent, never anything
// else, and each outcome of expected is seen; the old notice is kept once
// (in tarnic.txt or the queue), the new one at most once. The next
// registration writes its own notice and keeps the others.
void kill_at_each_call_of_the_notice(const Host& host)
{
    std::string fresh = new_notice(host);
    std::string second = in_host_lines(host, message_for("second", "next@example.org"));
    for (const OldNotice& old : old_notices(host)) {
        MessageCalls found;
        ASSERT_TRUE(recorded_notice(host, old, found)) << old.what;
        std::set<std::string> seen;
        for (size_t i = found.first; i <= found.last + 1 && i < found.calls.size(); i++) {
            const Call& call = found.calls[i];
            SCOPED_TRACE(std::string(old.what) + "; SIGKILL before " + call.line);
            InstalledSite site(host);
            lay_out_notice(site, old);
            std::string inject = "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence);
            ChildResult killed = run_child(
                under_strace(site.request(first_body), {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", inject}));
            ASSERT_EQ(killed.signal, SIGKILL) << "the kill did not land: exit status " << killed.exit_status;
            std::string after = file_exists(site.message_file()) ? read_file(site.message_file()) : "";
            if (!file_exists(site.message_file()))
                seen.insert("absent");
            else if (old.exists && after == old.text)
                seen.insert("old");
            else if (after == fresh)
                seen.insert("new");
            else
                ADD_FAILURE() << "neither the old notice nor the new one: " << after;
            EXPECT_TRUE(only_files_left_by_a_kill(site));
            size_t fresh_kept = times_kept(site, fresh);
            EXPECT_LE(fresh_kept, 1u);
            if (old.exists)
                EXPECT_EQ(times_kept(site, old.text), 1u) << "the old notice lost or doubled";

            ChildResult next = run_child(site.request(next_body));
            EXPECT_EQ(next.exit_status, 0);
            EXPECT_EQ(next.error, "");
            EXPECT_EQ(read_file(site.message_file()), second);
            EXPECT_EQ(times_kept(site, fresh), fresh_kept) << "the killed run's notice lost or doubled";
            if (old.exists)
                EXPECT_EQ(times_kept(site, old.text), 1u) << "the old notice lost or doubled";
        }
        std::set<std::string> expected = old.exists ? std::set<std::string>{"old", "absent", "new"}
                                                    : std::set<std::string>{"absent", "new"};
        EXPECT_EQ(seen, expected) << old.what;
    }
}

// The old notice goes into the queue first, so that tarnic.txt is absent
// until the new one takes the name.
TEST(SystemCallFaults, KillAtEachCallOfTheNoticeKeepsEveryNoticeLinux)
{
    kill_at_each_call_of_the_notice(linux_host());
}

TEST(SystemCallFaults, KillAtEachCallOfTheNoticeKeepsEveryNoticeOs2)
{
    Host host = os2_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    kill_at_each_call_of_the_notice(host);
}

enum class Outcome { new_notice, no_notice };

struct NoticeFailure {
    std::string what;
    std::vector<std::string> strace_options;
    int code;  // in the log line; 0: the registration goes through
    Outcome outcome;
    // The old notice in the queue; otherwise it is written over, and the log
    // line says so, naming its member (Linux's tarnic.txt.old then holds it).
    bool old_queued = true;
    size_t kept_beside = 0;  // where it is not: Linux's tarnic.txt.old, which holds it after the swap
};

// The first call in the message file's part whose name matches names (a
// pattern: a processor may have unlinkat where another has unlink) and
// whose line holds text.
const Call& call_of(const MessageCalls& found, const std::string& names, const std::string& text)
{
    for (size_t i = found.first; i <= found.last; i++) {
        const Call& call = found.calls[i];
        if (std::regex_match(call.name, std::regex(names)) && call.line.find(text) != std::string::npos)
            return call;
    }
    ADD_FAILURE() << "no " << names << " of " << text << " in the record";
    return found.calls[found.first];
}

std::vector<std::string> fail_at(const Call& call, const std::string& error)
{
    return {"-e", "inject=" + call.name + ":error=" + error + ":when=" + std::to_string(call.occurrence)};
}

// The old notice's take into the queue, the new file's write, and the
// host's own cases of its close and rename failing: where the notice cannot
// be written, the registration does not happen (the page and the log line
// say so, naming the member), no entry is written, no new file is left and
// no notice is posted. tarnic.txt is as the case says, and the old notice
// is in the queue, or named in the log.
void failures_of_the_notice(const Host& host, int disk_full, const MessageCalls& found,
                            const std::vector<NoticeFailure>& more)
{
    const OldNotice old = old_notices(host)[0];
    const Call& write = call_of(found, "write", "write(" + found.descriptor + ",");
    std::vector<NoticeFailure> cases = {
        {"the write fails, the disk full", fail_at(write, "ENOSPC"), disk_full, Outcome::no_notice},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    std::string old_users = in_host_lines(host, old_entry);
    const std::string written_over = "tarnic: cannot move the notice \"[^\"]*[/\\\\]notify[/\\\\]tarnic\\.txt\", which "
                                     "postit\\.cmd did not take, into \"[^\"]*tarnic-queue.\": [^\r\n]* \\([0-9]+\\); "
                                     "it is written over: \"This message is to let you know, a new user "
                                     "an-old-member-whose-login-is-long with an\"\r?\n";
    for (const NoticeFailure& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSite site(host);
        lay_out_notice(site, old);
        write_file(site.users_file(), old_users);
        std::vector<std::string> options = {"-o", "/dev/null"};
        options.insert(options.end(), c.strace_options.begin(), c.strace_options.end());
        ChildResult result = run_child(under_strace(site.request(first_body), options));
        EXPECT_EQ(result.exit_status, 0);
        if (c.code == 0) {
            EXPECT_EQ(lf_output(host, result), pages_of(site).success());
            EXPECT_TRUE(std::regex_match(result.error, std::regex(c.old_queued ? "" : written_over))) << result.error;
        } else {
            EXPECT_EQ(lf_output(host, result), pages_of(site).refused(problem_line(Problem::not_kept)));
            std::string code = std::to_string(c.code);
            EXPECT_TRUE(std::regex_match(result.error, std::regex("tarnic: cannot write the message file \"[^\"]*"
                                                                  "[/\\\\]notify[/\\\\]tarnic\\.txt\": [^\r\n]* \\("
                                                                  + code + "\\); the registration of \"newbie\" "
                                                                  "<new@example\\.org> did not happen\r?\n")))
                << result.error;
            EXPECT_EQ(read_file(site.users_file()), old_users);
            EXPECT_FALSE(file_exists(site.posted_log())) << "COMSPEC was started";
        }
        if (c.outcome == Outcome::no_notice)
            EXPECT_FALSE(file_exists(site.message_file()));
        else
            EXPECT_EQ(read_file(site.message_file()), new_notice(host));
        std::vector<std::string> files = site.notice_files();
        std::vector<std::string> queued;
        for (const std::string& name : files) {
            if (name.compare(0, 13, "tarnic-queue/") == 0)
                queued.push_back(name);
        }
        if (c.old_queued) {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(read_file(site.notify + "/" + queued[0]), old.text);
        } else {
            EXPECT_EQ(queued.size(), 0u);
        }
        EXPECT_EQ(files.size(), (c.outcome == Outcome::no_notice ? 0u : 1u) + (c.old_queued ? 1u : c.kept_beside))
            << ::testing::PrintToString(files);
    }
}

TEST(SystemCallFaults, FailedWriteCloseOrRenameOfTheNoticeLeavesNoNewFileLinux)
{
    Host host = linux_host();
    MessageCalls found;
    ASSERT_TRUE(recorded_notice(host, old_notices(host)[0], found));
    const Call& take = call_of(found, "renameat2", "RENAME_NOREPLACE");
    const Call& swap = call_of(found, "renameat2", "RENAME_EXCHANGE");
    const Call& close = call_of(found, "close", "close(" + found.descriptor + ")");
    // The rename is not in the record: either of the two calls that C libraries make for it.
    std::vector<std::string> no_swap_nor_rename = fail_at(swap, "EINVAL");
    no_swap_nor_rename.insert(no_swap_nor_rename.end(), {"-e", "inject=rename,renameat:error=EIO"});
    failures_of_the_notice(host, 28, found,  // ENOSPC
                           {
                               // The close comes after the name is given: the notice is in place, whole.
                               {"the close fails", fail_at(close, "EIO"), 0, Outcome::new_notice},
                               {"a file system that swaps no names", fail_at(swap, "EINVAL"), 0, Outcome::new_notice},
                               {"one that neither swaps nor renames", no_swap_nor_rename, 5, Outcome::no_notice},
                               {"the queue takes no notice", fail_at(take, "EACCES"), 0, Outcome::new_notice, false, 1},
                               // The next name is tried: the old notice is queued under it.
                               {"the queue's first name is taken", fail_at(take, "EEXIST"), 0, Outcome::new_notice},
                           });
}

TEST(SystemCallFaults, FailedWriteCloseOrRenameOfTheNoticeLeavesNoNewFileOs2)
{
    Host host = os2_host();
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    MessageCalls found;
    ASSERT_TRUE(recorded_notice(host, old_notices(host)[0], found));
    // DosClose and DosMove of the stand-in: close and renameat2; the first move takes the old notice.
    const Call& close = call_of(found, "close", "close(" + found.descriptor + ")");
    const Call& take = call_of(found, "renameat2", "tarnic-queue");
    const Call& move = call_of(found, "renameat2", "tarnic.txt.new-");
    failures_of_the_notice(host, 112, found,  // ERROR_DISK_FULL
                           {
                               {"the close fails", fail_at(close, "EIO"), 31, Outcome::no_notice},  // ERROR_GEN_FAILURE
                               {"the move fails", fail_at(move, "EIO"), 31, Outcome::no_notice},
                               {"the queue takes no notice", fail_at(take, "EIO"), 0, Outcome::new_notice, false},
                           });
}

}  // namespace
