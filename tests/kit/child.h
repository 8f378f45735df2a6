// Runs programs as a web server runs a CGI program: an environment, a current
// directory, the body on standard input, the page and the report collected
// from standard output and standard error. Many can be started together so
// that they race for the users file; each run is bounded in time.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class OutputKind {
    pipe,           // collected
    reader_closed,  // a pipe whose reading end is closed before the start
    descriptor_closed,
    dev_full,
};

struct ChildLaunch {
    // argv[0] is the program run; a name without "/" is looked for in this
    // process's PATH, as a shell finds it.
    std::vector<std::string> argv;
    std::string directory;
    std::vector<std::string> environment;
    std::string input;  // given once the child has started, then ended
    // Written into the input pipe before the fork, as a web server hands a CGI
    // program its body (it must fit in a pipe); what is given later follows.
    std::string input_at_start;
    bool input_left_open = false;    // the input is not ended once given
    bool unread_input_kept = false;  // what the child leaves unread is taken back
    OutputKind output = OutputKind::pipe;
    // Runs in the child between fork and exec (async-signal-safe calls only).
    std::function<void()> in_child;
};

struct ChildResult {
    std::string output;
    std::string error;
    int exit_status = -1;  // the exit status, or -1 when it ended by a signal
    int signal = 0;
    bool timed_out = false;
    double seconds = 0;
    std::string unread_input;  // when unread_input_kept
};

// Starts every child before any of them gets its input, then hands out the
// inputs, then collects. Children still running after limit_seconds are killed.
std::vector<ChildResult> run_together(const std::vector<ChildLaunch>& launches, double limit_seconds);

ChildResult run_child(const ChildLaunch& launch, double limit_seconds = 20);

// A child that has been started and gets its input only when released.
struct HeldChild {
    int pid = -1;
    int input = -1, output = -1, error = -1;
    int input_reader = -1;  // our copy of the input's reading end, when the unread input is kept
    bool input_left_open = false;
};
HeldChild start_held(const ChildLaunch& launch);
// Gives the input, ends it unless the launch left it open, and collects until
// the child ends.
ChildResult release(HeldChild& child, const std::string& input, double limit_seconds);
// True while the child has not ended (it is not reaped).
bool still_running(const HeldChild& child);
// Ends a held child that serves until told (SIGTERM), waits for it and
// closes our ends of its pipes.
void stop_held(HeldChild& child);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, int mode = 0644);
bool file_exists(const std::string& path);
// The names a directory holds, but . and .., in the order it gives them;
// none when it cannot be read.
std::vector<std::string> names_in(const std::string& path);
std::string make_temp_dir();
void remove_tree(const std::string& path);
