/*
 * Starts child processes with pipes on their standard streams, feeds them input and gathers what
 * they print, how they end and how long they take. run_child and run_together do this in one go:
 * start_held forks each child, then collect serves all the pipes until the children end or the
 * time limit passes. A caller that wants a child to sit waiting on its input calls start_held
 * itself, and later either release, which goes through collect, or stop_held, which discards the
 * output. The rest are file helpers, which like the process code report many failed system calls
 * as exceptions through fail.
 */
#include "tests/kit/child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

// Monotonic, so setting the system clock neither stretches nor cuts a time limit.
static double now_seconds()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec + at.tv_nsec / 1e9;
}

static void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// The first word of a command, found as a shell would find it.
static std::string on_path(const std::string& program)
{
    // A name with a slash is not searched for. A relative one is resolved by execve after the
    // chdir, so against launch.directory.
    if (program.find('/') != std::string::npos)
        return program;
    const char* search = getenv("PATH");
    std::string dirs = search ? search : "/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        size_t end = dirs.find(':', from);
        // An empty entry means the current directory: "/a::/b" tries /a, then ".", then /b.
        std::string entry = dirs.substr(from, end == std::string::npos ? std::string::npos : end - from);
        std::string candidate = (entry.empty() ? "." : entry) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return program;
        from = end + 1;
    }
}

// Returns without waiting for the child. The caller owns the process and the pipe ends in the
// result until release or stop_held reaps and closes them. The child sees only launch.environment,
// though the program is looked up with this process's PATH.
HeldChild start_held(const ChildLaunch& launch)
{
    // Stays in force for the whole process: writing to a child that has closed its input then
    // fails with EPIPE, which collect handles, instead of killing this process.
    signal(SIGPIPE, SIG_IGN);
    int input[2], output[2] = {-1, -1}, error[2];
    // Close-on-exec keeps these ends out of other children. A sibling holding the write end of an
    // input would keep that input from ever reaching its end. The dup2 copies on 0, 1 and 2 lack
    // the flag and so survive the exec.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0)
        fail("pipe");
    if (launch.output != OutputKind::dev_full && launch.output != OutputKind::descriptor_closed
        && pipe2(output, O_CLOEXEC) != 0)
        fail("pipe");
    // With no read end left anywhere, the child's first write to its output meets a broken pipe.
    if (launch.output == OutputKind::reader_closed) {
        close(output[0]);
        output[0] = -1;
    }
    const std::string& at_start = launch.input_at_start;
    // Written before the fork, so the bytes are waiting when the child first reads. Nothing
    // empties the pipe yet, so they must fit in its buffer.
    if (!at_start.empty() && write(input[1], at_start.data(), at_start.size()) != (ssize_t)at_start.size())
        fail("write the input");
    std::string executable = on_path(launch.argv.at(0));
    std::string cannot_start = "cannot start " + executable + "\n";
    // The pointers lead into launch's own strings and are used only while launch is alive. Both
    // lists need the closing null that execve looks for.
    std::vector<char*> argv;
    for (const std::string& word : launch.argv)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : launch.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // An ignored signal stays ignored across execve, so the default is put back for the child.
        signal(SIGPIPE, SIG_DFL);
        dup2(input[0], 0);
        dup2(error[1], 2);
        if (launch.output == OutputKind::dev_full) {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
        } else if (launch.output == OutputKind::descriptor_closed) {
            close(1);
        } else {
            dup2(output[1], 1);
        }
        if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0)
            _exit(126);
        // Runs last before the exec, with the streams and the directory already in place.
        if (launch.in_child)
            launch.in_child();
        execve(executable.c_str(), argv.data(), envp.data());
        ssize_t ignored = write(2, cannot_start.data(), cannot_start.size());
        (void)ignored;
        // _exit skips exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be written twice.
        _exit(127);
    }
    HeldChild child;
    // Keeping a read end here lets collect fetch afterwards what the child left unread.
    if (launch.unread_input_kept)
        child.input_reader = input[0];
    else
        close(input[0]);
    // The parent must drop its write ends, or its reads would never see the end of the child's
    // streams.
    close(error[1]);
    if (output[1] >= 0)
        close(output[1]);
    child.pid = pid;
    child.input = input[1];
    child.output = output[0];
    child.error = error[0];
    child.input_left_open = launch.input_left_open;
    return child;
}

namespace {
// A descriptor of -1 in child is closed or was never there; given counts the bytes of input
// already written.
struct Running {
    HeldChild child;
    std::string input;
    size_t given = 0;
    ChildResult result;
    bool ended = false;
};
}

// One poll loop serves every pipe of all the children, so none of them stalls on a full output
// pipe while another is being fed. The limit runs from start for the whole group, not for each
// child.
static void collect(std::vector<Running>& all, double start, double limit_seconds)
{
    for (Running& run : all) {
        if (run.child.input < 0)
            continue;
        // A long input then goes in pieces as the pipe has room, instead of blocking the loop.
        fcntl(run.child.input, F_SETFL, O_NONBLOCK);
        if (run.input.empty() && !run.child.input_left_open) {
            close(run.child.input);
            run.child.input = -1;
        }
    }
    size_t left = all.size();
    while (left > 0) {
        std::vector<pollfd> watched;
        std::vector<std::pair<Running*, int*>> owners;
        for (Running& run : all) {
            for (int* descriptor : {&run.child.input, &run.child.output, &run.child.error}) {
                if (*descriptor < 0)
                    continue;
                // An input left open once given is not watched: it stays ready.
                if (descriptor == &run.child.input && run.given == run.input.size())
                    continue;
                short events = descriptor == &run.child.input ? POLLOUT : POLLIN;
                // revents starts at 0, so after a poll interrupted by a signal no entry counts as
                // ready.
                watched.push_back({*descriptor, events, 0});
                owners.push_back({&run, descriptor});
            }
        }
        double remaining = start + limit_seconds - now_seconds();
        if (remaining <= 0)
            break;
        if (!watched.empty()) {
            // Rounded up: with 0.0004 s left the wait is 1 ms, not 0, which would spin.
            int ready = poll(watched.data(), watched.size(), (int)(remaining * 1000) + 1);
            if (ready < 0 && errno != EINTR)
                fail("poll");
        }
        for (size_t i = 0; i < watched.size(); i++) {
            if (watched[i].revents == 0)
                continue;
            Running& run = *owners[i].first;
            int* descriptor = owners[i].second;
            if (descriptor == &run.child.input) {
                ssize_t put = write(*descriptor, run.input.data() + run.given, run.input.size() - run.given);
                if (put > 0)
                    run.given += (size_t)put;
                if (put < 0 && errno == EAGAIN)
                    continue;
                // A write error such as EPIPE means the child reads no more; the rest of the input
                // is dropped.
                if (put < 0 || (run.given == run.input.size() && !run.child.input_left_open)) {
                    close(*descriptor);
                    *descriptor = -1;
                }
                continue;
            }
            char bytes[65536];
            ssize_t got = read(*descriptor, bytes, sizeof bytes);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0) {
                close(*descriptor);
                *descriptor = -1;
                continue;
            }
            std::string& into = descriptor == &run.child.output ? run.result.output : run.result.error;
            into.append(bytes, (size_t)got);
        }
        // A child is reaped only after its output and error have both ended, so its result holds
        // all it printed. A descendant that keeps one of them open delays this too.
        for (Running& run : all) {
            if (run.ended || run.child.output >= 0 || run.child.error >= 0)
                continue;
            int status;
            if (waitpid(run.child.pid, &status, WNOHANG) == run.child.pid) {
                run.ended = true;
                left--;
                run.result.seconds = now_seconds() - start;
                if (WIFEXITED(status))
                    run.result.exit_status = WEXITSTATUS(status);
                else
                    run.result.signal = WTERMSIG(status);
            }
        }
        // The streams can close before the process is gone; with nothing to poll, this pause keeps
        // the waitpid loop from spinning.
        if (watched.empty() && left > 0)
            usleep(1000);
    }
    for (Running& run : all) {
        // Past the limit the child is killed and reaped. The output read so far stays in the
        // result, and timed_out marks it.
        if (!run.ended) {
            kill(run.child.pid, SIGKILL);
            int status;
            waitpid(run.child.pid, &status, 0);
            run.result.timed_out = true;
            run.result.seconds = now_seconds() - start;
        }
        // What is still in the input pipe was never read.
        if (run.child.input_reader >= 0) {
            // Our own write end may still be open, so a blocking read would hang once the pipe is
            // empty.
            fcntl(run.child.input_reader, F_SETFL, O_NONBLOCK);
            char bytes[4096];
            ssize_t got;
            while ((got = read(run.child.input_reader, bytes, sizeof bytes)) > 0)
                run.result.unread_input.append(bytes, (size_t)got);
        }
        for (int* descriptor : {&run.child.input, &run.child.output, &run.child.error, &run.child.input_reader}) {
            if (*descriptor >= 0)
                close(*descriptor);
            *descriptor = -1;
        }
    }
}

// Results come in the order of the launches. The clock starts once all the children have been
// started.
std::vector<ChildResult> run_together(const std::vector<ChildLaunch>& launches, double limit_seconds)
{
    std::vector<Running> all(launches.size());
    for (size_t i = 0; i < launches.size(); i++) {
        all[i].child = start_held(launches[i]);
        all[i].input = launches[i].input;
    }
    collect(all, now_seconds(), limit_seconds);
    std::vector<ChildResult> results;
    for (Running& run : all)
        results.push_back(run.result);
    return results;
}

ChildResult run_child(const ChildLaunch& launch, double limit_seconds)
{
    return run_together({launch}, limit_seconds)[0];
}

// The limit counts from this call, not from start_held. The caller's child is reset because
// collect has reaped the process and closed its descriptors.
ChildResult release(HeldChild& child, const std::string& input, double limit_seconds)
{
    std::vector<Running> all(1);
    all[0].child = child;
    all[0].input = input;
    collect(all, now_seconds(), limit_seconds);
    child = HeldChild();
    return all[0].result;
}

bool still_running(const HeldChild& child)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // WNOWAIT leaves an ended child to be reaped, so a later release can still read its exit
    // status.
    if (waitid(P_PID, (id_t)child.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

// Waits without a limit after SIGTERM, so the child must be one that ends on that signal.
void stop_held(HeldChild& child)
{
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        int status;
        waitpid(child.pid, &status, 0);
    }
    for (int descriptor : {child.input, child.output, child.error, child.input_reader})
        if (descriptor >= 0)
            close(descriptor);
    child = HeldChild();
}

std::string read_file(const std::string& path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        fail(("open " + path).c_str());
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, (size_t)got);
    close(descriptor);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes, int mode)
{
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        fail(("create " + path).c_str());
    if (write(descriptor, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        fail(("write " + path).c_str());
    // Sets the mode exactly, whatever the umask: 0666 stays 0666 even under umask 022. It also
    // applies to a file that existed before.
    fchmod(descriptor, (mode_t)mode);
    close(descriptor);
}

// lstat does not follow links, so a symbolic link with no target counts as existing.
bool file_exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// The names come in readdir's order, unsorted; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> names_in(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

std::string make_temp_dir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnic-XXXXXX";
    // mkdtemp writes the chosen name over the Xs, so it needs a writable copy ending in a zero
    // byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        fail("mkdtemp");
    // mkdtemp gives the directory to its owner alone; this lets other users enter and list it.
    chmod(name.data(), 0755);
    return name.data();
}

// Because of lstat, a symbolic link to a directory is itself removed and the directory behind it
// left alone. A missing path is no error.
void remove_tree(const std::string& path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode)) {
        // A directory whose mode denies its owner access could not be listed or emptied.
        chmod(path.c_str(), 0755);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    remove_tree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}
