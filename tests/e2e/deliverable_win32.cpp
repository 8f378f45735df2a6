// tarnicw, the Win32 program, under Wine: started through tests/win32/wine-run
// in a private prefix, CR LF line ends, "\" paths in the Z:\ form Wine gives
// the Linux file system. Its CTest entry (tests/win32/CMakeLists.txt) names
// the launcher, the prefix and the recording COMSPEC in the environment.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/e2e/deliverable.h"

static std::string setting(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        ADD_FAILURE() << name << " is not set: run e2e_win32 through CTest";
    return value ? value : "";
}

static std::string wine_path(const std::string& linux_path)
{
    std::string path = "Z:" + linux_path;
    for (char& byte : path)
        if (byte == '/')
            byte = '\\';
    return path;
}

// Wine gives the local time as the C library does for the process's TZ.
static std::tm wine_local_clock(std::time_t moment, const std::optional<std::string>& tz)
{
    const char* saved = std::getenv("TZ");
    std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    if (tz)
        setenv("TZ", tz->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    std::tm parts;
    localtime_r(&moment, &parts);
    if (before)
        setenv("TZ", before->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return parts;
}

// tarnicw locks one byte at 2^62 with LockFileEx; Wine holds that as a POSIX
// lock on the same byte, which a write lock here makes wait. An open-file-
// description lock goes with fd, as flock does.
static void lock_far_byte(int fd)
{
    struct flock far_byte;
    std::memset(&far_byte, 0, sizeof far_byte);
    far_byte.l_type = F_WRLCK;
    far_byte.l_whence = SEEK_SET;
    far_byte.l_start = (off_t)1 << 62;
    far_byte.l_len = 1;
    if (fcntl(fd, F_OFD_SETLKW, &far_byte) != 0)
        ADD_FAILURE() << "cannot lock the users file (it must be open for writing): " << std::strerror(errno);
}

static Deliverable make_win32(const std::string& program)
{
    Deliverable d = linux_deliverable(program);
    d.name = "win32";
    std::string prefix = setting("TARNIC_WINEPREFIX");
    d.launcher = {setting("TARNIC_WINE_RUN"), prefix};
    const char* home = std::getenv("HOME");
    d.environment = {"PATH=/usr/bin:/bin", std::string("HOME=") + (home ? home : "/root")};
    d.program_name = "tarnicw.exe";
    d.line_end = "\r\n";
    d.separator = '\\';
    d.host_path = wine_path;
    std::string recorder = setting("TARNIC_WIN32_RECORD_COMSPEC");
    d.make_recording_comspec = [recorder](const std::string& dir) {
        std::filesystem::copy_file(recorder, dir + "/COMSPEC");
    };
    // The recorder logs the raw command line that CreateProcessA gave it.
    d.comspec_record = [](const std::string& dir) {
        return std::vector<std::string>{"\"COMSPEC\" " + dir + "/C postit.cmd"};
    };
    d.local_clock = wine_local_clock;
    d.lock_exclusive = lock_far_byte;
    d.error_missing_directory = 3;  // ERROR_PATH_NOT_FOUND
    d.error_file_too_big = 31;      // ERROR_GEN_FAILURE: Wine's report of EFBIG
    d.timeout_seconds = 40;
    return d;
}

static DeliverableRegistration win32_registration("win32", make_win32);
