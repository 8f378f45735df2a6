// What the end-to-end suite needs to know about one deliverable: how to start
// it, where it lies in a cgi-bin directory, and how its host writes lines and
// names files. Every case of the suite runs against whichever deliverable was
// chosen on the command line:
//
//     e2e_tests --deliverable=linux --program=build/linux/tarnic
//
// (or TARNIC_E2E_DELIVERABLE and TARNIC_E2E_PROGRAM in the environment; the
// flags win). "linux" is the default deliverable.
//
// Adding a deliverable is one file, tests/e2e/deliverable_<name>.cpp, picked
// up by the glob in tests/e2e/CMakeLists.txt. It defines a function that fills
// a Deliverable for the given program path and registers it by name:
//
//     static Deliverable make_win32(const std::string& program)
//     {
//         Deliverable d = linux_deliverable(program);  // start from the defaults
//         d.name = "win32";
//         d.launcher = {"wine"};
//         d.environment = {"WINEPREFIX=...", "WINEDEBUG=-all", "HOME=...", "PATH=..."};
//         d.program_name = "tarnicw.exe";
//         d.line_end = "\r\n";
//         d.separator = '\\';
//         d.host_path = ...;            // /tmp/a -> Z:\tmp\a
//         d.make_recording_comspec = ...;
//         d.comspec_record = ...;
//         d.error_missing_directory = 3;
//         return d;
//     }
//     static DeliverableRegistration win32("win32", make_win32);
//
// and a CTest entry beside the others, for instance in the CMakeLists.txt of
// the directory that builds that deliverable:
//
//     add_test(NAME e2e_win32 COMMAND e2e_tests --deliverable=win32 --program=<path>)
//
// A case that cannot hold on some host is left out of that entry with
// --gtest_filter=-Suite.Case, the reason written beside it.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Deliverable {
    std::string name;

    // Words put in front of the program's path to start it ({"wine"}); empty
    // when the program is started directly. A first word without "/" is
    // looked up in the PATH of the test process.
    std::vector<std::string> launcher;

    // NAME=value entries added to the environment of every request, beside
    // REQUEST_METHOD and TZ (WINEPREFIX, WINEDEBUG ...).
    std::vector<std::string> environment;

    // The program's file name in the cgi-bin directory; the suite copies the
    // program there under this name.
    std::string program_name;

    // What the program ends every line it writes with.
    std::string line_end;

    // The host's directory separator: tarnic.cfg's users_dir is completed with it.
    char separator = '/';

    // A Linux path in the form the program sees it on its host (identity on
    // Linux; /tmp/a -> Z:\tmp\a under Wine).
    std::function<std::string(const std::string& linux_path)> host_path;

    // Puts a program named COMSPEC into the given directory (Linux path) that
    // appends each of its argument words, one per line, to comspec.log in its
    // current directory.
    std::function<void(const std::string& linux_dir)> make_recording_comspec;

    // The argument words the recording COMSPEC must log after one new account,
    // for the program's directory as the program sees it (host form, ending
    // with the separator).
    std::function<std::vector<std::string>(const std::string& host_program_dir)> comspec_record;

    // The local time of day the host gives for a moment of the clock, under the
    // TZ value of the request (unset when empty optional). The kernel zone
    // here is 0, so tarnic gives UTC whatever TZ says.
    std::function<std::tm(std::time_t, const std::optional<std::string>& tz)> local_clock;

    // Takes an exclusive lock on an open users file (a Linux descriptor) of the
    // kind that the program's own lock on it waits for; flock on Linux.
    std::function<void(int fd)> lock_exclusive;

    // Host error numbers of the run-time error stop: creating a file in a
    // directory that does not exist, and writing beyond the file-size limit.
    int error_missing_directory = 2;
    int error_file_too_big = 27;

    // How long one request may take before the suite kills it.
    double timeout_seconds = 20;
};

typedef Deliverable (*MakeDeliverable)(const std::string& program);

// Registers a deliverable under its name; a static object in the
// deliverable's own file does this before main runs.
struct DeliverableRegistration {
    DeliverableRegistration(const char* name, MakeDeliverable make);
};

// The Linux deliverable; other deliverables start from it and change what differs.
Deliverable linux_deliverable(const std::string& program);

// Chooses the deliverable from the command line (--deliverable=, --program=,
// removed from argv) or the environment. False with a message on stderr when
// the name is unknown or no program was given.
bool choose_deliverable(int& argc, char** argv);

// The chosen deliverable and the path of the built program (Linux path).
const Deliverable& deliverable();
const std::string& program_path();
