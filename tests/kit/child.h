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
    std::vector<std::string> argv;  // argv[0] is the path that is run
    std::string directory;
    std::vector<std::string> environment;
    std::string input;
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
};

// Starts every child before any of them gets its input, then hands out the
// inputs, then collects. Children still running after limit_seconds are killed.
std::vector<ChildResult> run_together(const std::vector<ChildLaunch>& launches, double limit_seconds);

ChildResult run_child(const ChildLaunch& launch, double limit_seconds = 20);

// A child that has been started and gets its input only when released.
struct HeldChild {
    int pid = -1;
    int input = -1, output = -1, error = -1;
};
HeldChild start_held(const ChildLaunch& launch);
// Gives the input, closes it, and collects until the child ends.
ChildResult release(HeldChild& child, const std::string& input, double limit_seconds);
// True while the child has not ended (it is not reaped).
bool still_running(const HeldChild& child);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, int mode = 0644);
bool file_exists(const std::string& path);
// The names a directory holds, but . and .., in the order it gives them;
// none when it cannot be read.
std::vector<std::string> names_in(const std::string& path);
std::string make_temp_dir();
void remove_tree(const std::string& path);
