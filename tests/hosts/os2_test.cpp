// The OS/2 host over the DOSCALLS stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/host.h"
#include "host/host_system.h"
#include "host/os2_rules.h"
#include "platform/os2/doscalls.h"
#include "platform/os2/names.h"
#include "tests/unit/scratch.h"
#include "tests/unit/support.h"

static std::string temp_dir()
{
    return scratch_subdir("os2_host_");
}

// A directory of its own, empty, for a test that looks at every name in it
// and removes it at its end.
static std::string empty_dir()
{
    return empty_scratch_subdir("os2_host_");
}

// The OS/2 name of a Linux path.
static std::string os2(const std::string& path)
{
    char name[4096];
    EXPECT_TRUE(os2_name_of(path.c_str(), name, sizeof name));
    return name;
}

static std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

static void put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Os2Names, MappedOntoLinuxPaths)
{
    struct Case {
        const char* os2_name;
        const char* linux_path;
    } cases[] = {
        {"C:\\srv\\cgi\\tarnic.cfg", "/srv/cgi/tarnic.cfg"},
        {"c:/srv/cgi/tarnic.cfg", "/srv/cgi/tarnic.cfg"},
        {"E:\\web/cgi\\prog", "/web/cgi/prog"},  // both separate; every drive is the root
        {"\\srv\\news\\users", "/srv/news/users"},
        {"news\\users", "news/users"},            // relative to the current directory
        {"C:tarnic.cfg", "tarnic.cfg"},
        {"C:", "."},
        {"COMSPEC", "COMSPEC"},
        {"1:\\x", "1:/x"},                        // no drive letter
        {"CD:\\x", "CD:/x"},
        {"C:\\dir\\/C postit.cmd", "/dir//C postit.cmd"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char path[64];
        ASSERT_TRUE(linux_path_of(c.os2_name, path, sizeof path)) << c.os2_name;
        EXPECT_STREQ(path, c.linux_path) << c.os2_name;
    }
    char small[8];
    EXPECT_TRUE(linux_path_of("C:\\abcdef", small, sizeof small));
    EXPECT_STREQ(small, "/abcdef");
    EXPECT_FALSE(linux_path_of("C:\\abcdefg", small, sizeof small));

    char name[19];
    ASSERT_TRUE(os2_name_of("/srv/cgi/tarnic4", name, sizeof name));
    EXPECT_STREQ(name, "C:\\srv\\cgi\\tarnic4");
    EXPECT_FALSE(os2_name_of("/srv/cgi/tarnic44", name, sizeof name));
}

TEST(Os2ProgramName, FoundBySteppingBackFromTheCommandLine)
{
    using std::string;
    struct Case {
        string environment;  // the entries and the zero after them
        string name;
    } cases[] = {
        {string("A=1\0B=2\0\0", 9), "C:\\srv\\cgi\\tarnic4"},
        {string("\0", 1), "C:\\p"},                   // no environment entries
        {"", "C:\\p\\q"},                              // nothing in front of the name
        {string("A=1\0\0", 5), ""},                     // an empty name
    };
    for (const Case& c : cases) {
        string segment = c.environment + c.name + '\0' + string("cmd\0a b\0\0", 10);
        const char* start = segment.data();
        const char* command_line = start + c.environment.size() + c.name.size() + 1;
        const char* name = nullptr;
        size_t length = program_name_before(start, command_line, name);
        EXPECT_EQ(string(name, length), c.name);
    }

    // Only "\\" ends the directory on this host.
    const char* path = "E:\\web/cgi/prog.exe";
    EXPECT_EQ(bytes_of(directory_of(path, strlen(path))), "E:\\");
    path = "E:\\web\\cgi\\prog.exe";
    EXPECT_EQ(bytes_of(directory_of(path, strlen(path))), "E:\\web\\cgi\\");
}

// The stand-in's segment holds what the kernel handed the process: its
// environment, then its own name in the OS/2 form, then the command line.
TEST(Os2ProgramName, TheStandInKeepsTheNameInFrontOfTheCommandLine)
{
    PTIB thread = nullptr;
    PPIB process = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&thread, &process), NO_ERROR);

    std::string initial = contents("/proc/self/environ");
    std::string segment_entries;
    const char* entry = process->pib_pchenv;
    for (; *entry; entry += strlen(entry) + 1)
        segment_entries += std::string(entry) + '\0';
    EXPECT_EQ(segment_entries, initial);

    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    exe[length] = 0;
    std::string own_name = os2(exe);
    EXPECT_EQ(std::string(entry + 1), own_name);
    EXPECT_EQ(process->pib_pchcmd, entry + 1 + own_name.size() + 1);
    std::string first_argument = contents("/proc/self/cmdline").c_str();
    EXPECT_EQ(std::string(process->pib_pchcmd), first_argument);

    std::string dir = own_name.substr(0, own_name.rfind('\\') + 1);
    EXPECT_EQ(bytes_of(program_dir()), dir);
}

TEST(Os2Environment, LookupOverTheSegment)
{
    // The segment is fixed at the start, so this test reads entries the
    // process was started with; ctest sets none of ours, so compare with one
    // that the kernel handed over.
    std::string initial = contents("/proc/self/environ");
    ASSERT_FALSE(initial.empty());
    std::string first = initial.c_str();
    size_t equals = first.find('=');
    ASSERT_NE(equals, std::string::npos);
    std::string name = first.substr(0, equals);
    std::string lower = name;
    for (char& byte : lower)
        byte = (byte >= 'A' && byte <= 'Z') ? (char)(byte + 32) : byte;
    EXPECT_EQ(bytes_of(get_env(str(lower))), first.substr(equals + 1, 255));
    EXPECT_EQ(bytes_of(get_env(str(name + "X_NOT_SET"))), "");
}

TEST(Os2ArgumentString, NameZeroCommandLineZeroZero)
{
    char out[argument_string_size];
    size_t length = argument_string(str("COMSPEC"), str("C:\\srv\\cgi\\/C postit.cmd"), out);
    EXPECT_EQ(std::string(out, length), std::string("COMSPEC\0C:\\srv\\cgi\\/C postit.cmd\0\0", 34));

    // Each text ends at its first zero byte.
    length = argument_string(str(std::string("ab\0c", 4)), str(""), out);
    EXPECT_EQ(std::string(out, length), std::string("ab\0\0\0", 5));

    length = argument_string(str(std::string(255, 'n')), str(std::string(255, 'l')), out);
    EXPECT_EQ(length, (size_t)argument_string_size);
    EXPECT_EQ(std::string(out, length), std::string(255, 'n') + '\0' + std::string(255, 'l') + '\0' + '\0');
}

TEST(Os2ArgumentString, PlacedWithinOne64KiBBlock)
{
    const size_t n = argument_string_size;
    struct Case {
        uintptr_t address;
        size_t offset;
    } cases[] = {
        {0x00000000, 0},
        {0x0000FDFF, 0},      // ends on the last byte of the block
        {0x0000FE00, 0x200},  // one byte over: moved to the next block
        {0x0000FFFF, 1},
        {0x12340000, 0},
        {0x1234FFF0, 0x10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offset_within_64k(c.address, n), c.offset) << std::hex << c.address;

    // Storage of twice the length holds the string wherever it lies.
    for (uintptr_t address = 0x2F000; address < 0x31000; address++) {
        size_t offset = offset_within_64k(address, n);
        ASSERT_LE(offset + n, 2 * n) << std::hex << address;
        uintptr_t start = address + offset;
        ASSERT_EQ(start >> 16, (start + n - 1) >> 16) << std::hex << address;
    }
}

// Return codes in place of errno values, through the host's opens and start.
TEST(Os2Files, FailuresGiveOs2ReturnCodes)
{
    std::string dir = temp_dir();
    put(dir + "plain", "x");
    TextFile file{};
    EXPECT_EQ(open_read(file, str(os2(dir + "missing"))), (IoCode)ERROR_OPEN_FAILED);
    EXPECT_EQ(open_append(file, str(os2(dir + "missing"))), (IoCode)ERROR_OPEN_FAILED);
    EXPECT_EQ(access((dir + "missing").c_str(), F_OK), -1);  // open_append creates nothing
    EXPECT_EQ(open_read(file, str(os2(dir + "no_dir\\missing"))), (IoCode)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(open_create(file, str(os2(dir + "no_dir\\out"))), (IoCode)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(open_create(file, str(os2(dir + "plain\\out"))), (IoCode)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(open_append(file, str(os2(dir))), (IoCode)ERROR_ACCESS_DENIED);
    EXPECT_EQ(open_read(file, str(os2(dir))), (IoCode)ERROR_ACCESS_DENIED);
    EXPECT_EQ(file.mode, file_closed);

    EXPECT_EQ(start_program(str(os2(dir + "missing")), str("")), (int32_t)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(start_program(str(os2(dir + "no_dir\\missing")), str("")), (int32_t)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(start_program(str(os2(dir + "plain")), str("")), (int32_t)ERROR_ACCESS_DENIED);
}

TEST(Os2Files, LinesEndWithCrLfAndAppendCutsCtrlZ)
{
    std::string dir = temp_dir();
    TextFile file{};
    ASSERT_EQ(open_create(file, str(os2(dir + "out"))), 0);
    write_line(file, str("abc"));
    write_line(file, str(""));
    write_line(file, str(std::string(200, 'w')));
    close_file(file);
    EXPECT_EQ(contents(dir + "out"), "abc\r\n\r\n" + std::string(200, 'w') + "\r\n");

    put(dir + "users", "one\n\x1A\x1A");
    ASSERT_EQ(open_append(file, str(os2(dir + "users"))), 0);
    write_line(file, str("two"));
    close_file(file);
    EXPECT_EQ(contents(dir + "users"), "one\ntwo\r\n");

    ASSERT_EQ(open_read(file, str(os2(dir + "users"))), 0);
    EXPECT_EQ(bytes_of(read_line(file)), "one");
    EXPECT_EQ(bytes_of(read_line(file)), "two");
    EXPECT_TRUE(at_end(file));
    close_file(file);
}

static std::string names_in(const std::string& dir)
{
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names += entry.path().filename().string() + " ";
    return names;
}

static ino_t file_number(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// DosMove takes no name in use, so the old file is deleted first; until the
// close the name holds the old file, or none. A read-only file, which OS/2
// deletes not, is written in place.
TEST(Os2Files, OpenCreateReplacesTheFileWholeAtItsClose)
{
    std::string dir = empty_dir();
    std::string name = dir + "tarnic.txt";
    const char* olds[] = {nullptr, "old\r\n", "an old notice longer than the new one\r\n"};
    for (const char* old : olds) {
        unlink(name.c_str());
        if (old)
            put(name, old);
        TextFile file{};
        ASSERT_EQ(open_create(file, str(os2(name))), 0);
        write_line(file, str(std::string(200, 'n')));
        EXPECT_EQ(access(name.c_str(), F_OK) == 0, old != nullptr);
        if (old)
            EXPECT_EQ(contents(name), old);
        close_file(file);
        EXPECT_EQ(contents(name), std::string(200, 'n') + "\r\n");
        EXPECT_EQ(names_in(dir), "tarnic.txt ");
    }

    put(name, "read-only, and longer than the new text\r\n");
    chmod(name.c_str(), 0444);
    ino_t number = file_number(name);
    TextFile file{};
    IoCode code = open_create(file, str(os2(name)));
    if (geteuid() == 0) {  // root may write it
        ASSERT_EQ(code, 0);
        write_line(file, str("new"));
        close_file(file);
        EXPECT_EQ(contents(name), "new\r\n");
        EXPECT_EQ(file_number(name), number);
    } else {
        EXPECT_EQ(code, (IoCode)ERROR_ACCESS_DENIED);
    }
    std::filesystem::remove_all(dir);
}

// The stand-in's DosMove, DosDelete and DosQueryPathInfo answer as OS/2's do.
TEST(Os2Files, MoveDeleteAndPathInformationOfTheStandIn)
{
    std::string dir = empty_dir();
    put(dir + "a", "a");
    put(dir + "b", "b");
    mkdir((dir + "sub").c_str(), 0777);
    EXPECT_EQ(DosMove(os2(dir + "a").c_str(), os2(dir + "b").c_str()), ERROR_ACCESS_DENIED);  // taken
    EXPECT_EQ(contents(dir + "b"), "b");
    EXPECT_EQ(DosMove(os2(dir + "a").c_str(), os2(dir + "c").c_str()), NO_ERROR);
    EXPECT_EQ(contents(dir + "c"), "a");
    EXPECT_EQ(DosMove(os2(dir + "a").c_str(), os2(dir + "d").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(os2(dir + "sub").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete(os2(dir + "c").c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(os2(dir + "c").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete(os2(dir + "gone\\c").c_str()), ERROR_PATH_NOT_FOUND);

    FILESTATUS3 status;
    ASSERT_EQ(DosQueryPathInfo(os2(dir + "b").c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.attrFile, FILE_NORMAL);
    EXPECT_EQ(status.cbFile, 1u);
    EXPECT_GE(status.fdateLastWrite.year, 2024 - 1980);
    ASSERT_EQ(DosQueryPathInfo(os2(dir + "sub").c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.attrFile, FILE_DIRECTORY);
    EXPECT_EQ(DosQueryPathInfo(os2(dir + "c").c_str(), FIL_STANDARD, &status, sizeof status), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosQueryPathInfo(os2(dir + "b").c_str(), 2, &status, sizeof status), ERROR_INVALID_LEVEL);
    EXPECT_EQ(DosQueryPathInfo(os2(dir + "b").c_str(), FIL_STANDARD, &status, 4), ERROR_BUFFER_OVERFLOW);
    std::filesystem::remove_all(dir);
}

// The stand-in reports the end of a pipe as ERROR_BROKEN_PIPE; the host
// reads it as the end of the input, not as a failure.
TEST(Os2Files, APipeReadsToItsEnd)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "abc\r\nxyz", 8), 8);
    // Opened while the writer is still there, so the open does not wait for one.
    TextFile file{};
    ASSERT_EQ(open_read(file, str(os2("/proc/self/fd/" + std::to_string(ends[0])))), 0);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(bytes_of(read_line(file)), "abc");
    EXPECT_EQ(bytes_of(read_line(file)), "xyz");
    EXPECT_TRUE(at_end(file));
    EXPECT_EQ(bytes_of(read_line(file)), "");
    close_file(file);
}

TEST(Os2FilesDeathTest, AFailedWriteStopsWithTheOs2Code)
{
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 1) != 1)
                _exit(1);
            close(ends[0]);
            start_host();
            write_line(std_output, str("gone"));
            _exit(2);
        },
        testing::ExitedWithCode((int)ERROR_BROKEN_PIPE), "^tarnic: cannot write the standard output: The pipe has been ended \\(109\\)\r\nRuntime error 109 at [0-9A-F]{8}\r\n$");
}

// The started program gets the command line as one argument, and the caller
// waits for it.
TEST(Os2Start, TheCommandLineIsOneArgument)
{
    std::string dir = temp_dir();
    put(dir + "record", "#!/bin/sh\nsleep 0.2\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/record.log\"\n");
    chmod((dir + "record").c_str(), 0755);
    EXPECT_EQ(start_program(str(os2(dir + "record")), str("a  'b c' \"d\" C:\\x\\/C")), 0);
    EXPECT_EQ(contents(dir + "record.log"), "1|a  'b c' \"d\" C:\\x\\/C|");
}

// The lock is taken through a handle of its own that a started program does
// not inherit.
TEST(Os2Lock, HeldThroughAHandleNotInherited)
{
    std::string dir = temp_dir();
    put(dir + "site.users", "");
    ASSERT_EQ(hold_exclusive_lock(str(os2(dir + "site.users")), 5), lock_held);
    int other = open((dir + "site.users").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);

    put(dir + "handles", "#!/bin/sh\nls -l /proc/$$/fd > \"$(dirname \"$0\")/handles.log\"\n");
    chmod((dir + "handles").c_str(), 0755);
    ASSERT_EQ(start_program(str(os2(dir + "handles")), str("")), 0);
    std::string listed = contents(dir + "handles.log");
    EXPECT_NE(listed.find("0 ->"), std::string::npos);
    EXPECT_EQ(listed.find("site.users"), std::string::npos);

    EXPECT_EQ(hold_exclusive_lock(str(os2(dir + "missing.users")), 5), lock_not_opened);
}

// Another process holds the lock: DosSetFileLocks waits for its timeout, and
// the lock is not had.
TEST(Os2Lock, WaitsAtMostTheBound)
{
    std::string dir = temp_dir();
    put(dir + "held.users", "");
    int holder = open((dir + "held.users").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    time_t start = time(nullptr);
    EXPECT_EQ(hold_exclusive_lock(str(os2(dir + "held.users")), 1), lock_busy);
    EXPECT_LE(time(nullptr) - start, 3);
    close(holder);
    EXPECT_EQ(hold_exclusive_lock(str(os2(dir + "held.users")), 1), lock_held);
}

// DOSCALLS gives the local date and time and the zone in minutes west.
TEST(Os2Clock, SecondsSince1970InUtc)
{
    // Bracketed by the real-time clock that the stand-in reads: time() gives
    // the kernel's coarse seconds, which may lag it by a tick.
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    int64_t seconds = clock_seconds();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(seconds, (int64_t)before.tv_sec);
    EXPECT_LE(seconds, (int64_t)after.tv_sec);
}

// Without a source of its own the bytes come from the timer, which moves
// between two calls.
