/*
 * Gathers, for each deliverable, the program, its COMSPEC, its launcher and its forms of path and
 * line end into one Host value. win32_host and os2_host set nothing until they have found the
 * program, so an empty name marks a host that is not available. Paths kept in a Host are Linux
 * paths, and drive forms are made only where the host's own program or script reads them.
 */
#include "tests/kit/host.h"

#include <stdlib.h>

#include "tests/kit/child.h"

// The path must be absolute, since its first slash becomes the root of the drive: "Z:" and
// "/tmp/x/" give "Z:\tmp\x\", with the final separator kept.
static std::string drive_path(const std::string& drive, const std::string& linux_path)
{
    std::string path = drive + linux_path;
    for (char& byte : path)
        if (byte == '/')
            byte = '\\';
    return path;
}

static std::string shell_postit(const std::string& message, const std::string& log)
{
    return "cat " + message + " >>" + log + "\n";
}

Host linux_host()
{
    Host host;
    host.name = "linux";
    host.program = TARNIC_PROGRAM;
    host.program_name = "tarnic";
    host.comspec = COMSPEC_PROGRAM;
    host.postit = shell_postit;
    // A build for another processor under its emulator (tests/arch); the
    // COMSPEC stays the native one, the only kind an emulated program can start.
    const char* emulator = getenv("TARNIC_EMULATOR");
    const char* program = getenv("TARNIC_EMULATED_PROGRAM");
    // Both variables are needed; with only one set, the native program runs without a launcher.
    if (emulator && program) {
        host.program = program;
        host.launcher = {emulator};
    }
    return host;
}

Host win32_host()
{
    Host host;
    const char* wine_run = getenv("TARNIC_WINE_RUN");
    const char* prefix = getenv("TARNIC_WINEPREFIX");
    std::string dir = std::string(TARNIC_BUILD_DIR) + "/win32/";
    if (!wine_run || !prefix || !file_exists(dir + "tarnicw.exe"))
        return host;
    host.name = "win32";
    host.program = dir + "tarnicw.exe";
    host.program_name = "tarnicw.exe";
    // The second name is taken without a check, so a missing COMSPEC shows only when the file is
    // read.
    host.comspec = dir + (file_exists(dir + "COMSPEC") ? "COMSPEC" : "COMSPEC.exe");
    host.launcher = {wine_run, prefix};
    const char* home = getenv("HOME");
    host.environment = {std::string("HOME=") + (home ? home : "/root")};
    host.line_end = "\r\n";
    host.host_path = [](const std::string& path) { return drive_path("Z:", path); };
    host.postit = [](const std::string& message, const std::string& log) {
        return "@echo off\r\ntype " + drive_path("Z:", message) + " >>" + drive_path("Z:", log) + "\r\n";
    };
    return host;
}

Host os2_host()
{
    Host host;
    std::string dir = std::string(TARNIC_BUILD_DIR) + "/os2/";
    if (!file_exists(dir + "tarnic4"))
        return host;
    host.name = "os2";
    host.program = dir + "tarnic4";
    host.program_name = "tarnic4";
    host.comspec = dir + "COMSPEC";
    host.line_end = "\r\n";
    host.host_path = [](const std::string& path) { return drive_path("C:", path); };
    host.postit = shell_postit;  // the stand-in's COMSPEC runs it with /bin/sh
    return host;
}

bool to_lf(const std::string& bytes, const std::string& line_end, std::string& lf)
{
    lf.clear();
    if (line_end == "\n") {
        lf = bytes;
        return bytes.find('\r') == std::string::npos;
    }
    // A CR is dropped only in front of an LF, and an LF passes only after a CR: "a\r\nb" gives
    // "a\nb", while "a\nb" and a final lone CR return false, with lf holding just the part before
    // them.
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        if (bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')))
            return false;
        lf += bytes[i];
    }
    return true;
}
