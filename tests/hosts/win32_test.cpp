// The Win32 host under Wine: its pure decisions, and its files, pipes and
// lock through the real kernel32 calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <ctime>
#include <string>

#include "host/host_system.h"
#include "host/win32_rules.h"
#include "tests/unit/support.h"

namespace {

TEST(Win32ProgramDir, CutsAtTheLastBackslashOnly)
{
    struct Case {
        std::string path, directory;
    } cases[] = {
        {"E:\\web\\cgi\\prog.exe", "E:\\web\\cgi\\"},
        {"E:\\web/cgi/prog.exe", "E:\\"},
        {"Z:\\srv\\cgi-bin\\tarnicw.exe", "Z:\\srv\\cgi-bin\\"},
        {"prog.exe", ""},
        // Cut to 255 bytes first: the backslash at byte 260 no longer counts.
        {"C:\\" + std::string(250, 'a') + "\\" + std::string(6, 'b') + "\\x.exe",
         "C:\\" + std::string(250, 'a') + "\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes_of(directory_of(c.path.data(), c.path.size())), c.directory) << c.path;
}

TEST(Win32ProgramDir, NamesTheDirectoryThisProgramLiesIn)
{
    std::string directory = bytes_of(program_dir());
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '\\');
    std::string self = directory + "win32_host_test.exe";
    EXPECT_NE(GetFileAttributesA(self.c_str()), INVALID_FILE_ATTRIBUTES) << self;
}

TEST(Win32CodePage, OemOnlyWhenBothConsoleCodePagesAgree)
{
    struct Case {
        uint32_t input, output, oem;
        bool use_oem;
    } cases[] = {
        {0, 0, 437, false},           // no console
        {437, 437, 437, true},
        {850, 850, 437, true},        // both OEM pages, not the system's
        {866, 437, 437, true},
        {869, 737, 1252, true},
        {932, 932, 932, true},        // both equal the system's OEM page
        {932, 437, 437, false},
        {1252, 1252, 437, false},     // ANSI pages at the console
        {65001, 65001, 437, false},
        {437, 1252, 437, false},
        {0, 437, 437, false},
        {858, 0, 858, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_apis_use_oem(c.input, c.output, c.oem), c.use_oem)
            << c.input << " " << c.output << " " << c.oem;
}

TEST(Win32StartProgram, CommandLineQuotesTheNameOnly)
{
    struct Case {
        std::string name, line, text;
    } cases[] = {
        {"COMSPEC", "Z:\\srv\\cgi\\/C postit.cmd", "\"COMSPEC\" Z:\\srv\\cgi\\/C postit.cmd"},
        {"COMSPEC", "", "\"COMSPEC\" "},
        {"C:\\Program Files\\x.exe", "a \"b c\"", "\"C:\\Program Files\\x.exe\" a \"b c\""},
        {std::string("COM\0X", 5), std::string("ab\0cd", 5), "\"COM\" ab"},
        {std::string(255, 'n'), std::string(255, 'l'),
         "\"" + std::string(255, 'n') + "\" " + std::string(255, 'l')},
    };
    for (const Case& c : cases) {
        char text[host_command_line_size];
        host_command_line(str(c.name), str(c.line), text);
        EXPECT_EQ(std::string(text), c.text);
    }
}

TEST(Win32StartProgram, MissingProgramIsReportedAndTheCallerGoesOn)
{
    EXPECT_NE(start_program(str("no-such-program.exe"), str("x")), 0);
}

TEST(Win32Environment, BlockIsTakenAnewForEachLookup)
{
    ASSERT_TRUE(SetEnvironmentVariableA("TARNIC_PROBE", "first"));
    EXPECT_EQ(bytes_of(get_env(str("tarnic_probe"))), "first");
    ASSERT_TRUE(SetEnvironmentVariableA("TARNIC_PROBE", "second"));
    EXPECT_EQ(bytes_of(get_env(str("TARNIC_PROBE"))), "second");
    EXPECT_EQ(bytes_of(get_env(str("TARNIC_PROB"))), "");
    ASSERT_TRUE(SetEnvironmentVariableA("TARNIC_PROBE", nullptr));
    EXPECT_EQ(bytes_of(get_env(str("TARNIC_PROBE"))), "");
}

// Files of one test live in a fresh directory under the current one.
class Win32Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = std::string("host_test_files\\") + info->name() + "\\";
        CreateDirectoryA("host_test_files", nullptr);
        CreateDirectoryA(directory.c_str(), nullptr);
    }

    std::string path(const char* name) { return directory + name; }

    void put(const std::string& name, const std::string& bytes)
    {
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(file, bytes.data(), (DWORD)bytes.size(), &put, nullptr));
        CloseHandle(file);
    }

    std::string contents(const std::string& name)
    {
        HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        std::string bytes;
        char chunk[512];
        DWORD got = 0;
        while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
            bytes.append(chunk, got);
        CloseHandle(file);
        return bytes;
    }

    std::string directory;
};

TEST_F(Win32Files, WriteLineEndsEachLineWithCrLf)
{
    TextFile file{};
    ASSERT_EQ(open_create(file, str(path("lines.txt"))), 0);
    write_line(file, str("abc"));
    write_line(file, str(""));
    close_file(file);
    EXPECT_EQ(contents(path("lines.txt")), "\x61\x62\x63\x0D\x0A\x0D\x0A");
}

// GetFileType decides: a device or a pipe gets each line at its end, a disk
// file only when the buffer fills or the file is closed.
TEST_F(Win32Files, DevicesAndPipesAreHandedOverPerLine)
{
    TextFile disk{};
    ASSERT_EQ(open_create(disk, str(path("disk.txt"))), 0);
    EXPECT_FALSE(disk.hand_over_each_line);
    write_line(disk, str("abc"));
    EXPECT_EQ(GetFileSize((HANDLE)disk.handle, nullptr), 0u);
    close_file(disk);
    EXPECT_EQ(contents(path("disk.txt")), "abc\r\n");

    TextFile device{};
    ASSERT_EQ(open_create(device, str("NUL")), 0);
    EXPECT_TRUE(device.hand_over_each_line);
    close_file(device);

    const char* pipe_name = "\\\\.\\pipe\\tarnic-host-test";
    HANDLE server = CreateNamedPipeA(pipe_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    TextFile pipe{};
    ASSERT_EQ(open_create(pipe, str(pipe_name)), 0);
    EXPECT_TRUE(pipe.hand_over_each_line);
    write_line(pipe, str("abc"));
    DWORD waiting = 0;
    EXPECT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 5u);
    close_file(pipe);
    CloseHandle(server);
}

TEST_F(Win32Files, OpenAppendCutsAtCtrlZThroughTheFilePointer)
{
    struct Case {
        std::string before, after;
    } cases[] = {
        {"ab\n\x1A", "ab\nnew\r\n"},
        {"ab\r\n\x1A\x1A junk", "ab\r\nnew\r\n"},
        {"ab\n\x1A" + std::string(200, 'x'), "ab\n\x1A" + std::string(200, 'x') + "new\r\n"},
        {"", "new\r\n"},
    };
    for (const Case& c : cases) {
        put(path("users.users"), c.before);
        TextFile file{};
        ASSERT_EQ(open_append(file, str(path("users.users"))), 0);
        write_line(file, str("new"));
        close_file(file);
        EXPECT_EQ(contents(path("users.users")), c.after);
    }
}

TEST_F(Win32Files, OpenAppendOnAMissingFileCreatesNothing)
{
    TextFile file{};
    EXPECT_NE(open_append(file, str(path("missing.users"))), 0);
    EXPECT_EQ(file.mode, file_closed);
    EXPECT_EQ(contents(path("missing.users")), "<missing>");
}

TEST_F(Win32Files, AFileStillOpenCanBeOpenedAgain)
{
    put(path("users.users"), "bob secret A A \"Bob\"\r\n");
    TextFile appending{};
    ASSERT_EQ(open_append(appending, str(path("users.users"))), 0);
    TextFile reading{};
    ASSERT_EQ(open_read(reading, str(path("users.users"))), 0);
    EXPECT_EQ(bytes_of(read_line(reading)), "bob secret A A \"Bob\"");
    TextFile second_append{};
    ASSERT_EQ(open_append(second_append, str(path("users.users"))), 0);
    close_file(second_append);
    write_line(appending, str("ann pw B B"));
    close_file(appending);
    close_file(reading);
    EXPECT_EQ(contents(path("users.users")), "bob secret A A \"Bob\"\r\nann pw B B\r\n");
}

// The names in the test's directory, by FindFirstFileA.
static std::string names_in(const std::string& directory)
{
    std::string names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names += name + " ";
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// What an earlier run left in the test's directory, which the tests below
// look at whole.
static void remove_files_in(const std::string& directory)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
        DeleteFileA((directory + found.cFileName).c_str());
    while (FindNextFileA(search, &found));
    FindClose(search);
}

// MoveFileExA gives the name to the new file at the close; until then the name
// holds the old file, or none.
TEST_F(Win32Files, OpenCreateReplacesTheFileWholeAtItsClose)
{
    remove_files_in(directory);
    std::string name = path("tarnic.txt");
    const char* olds[] = {nullptr, "old\r\n", "an old notice longer than the new one\r\n"};
    for (const char* old : olds) {
        DeleteFileA(name.c_str());
        if (old)
            put(name, old);
        TextFile file{};
        ASSERT_EQ(open_create(file, str(name)), 0);
        write_line(file, str(std::string(200, 'n')));
        EXPECT_EQ(contents(name), old ? old : "<missing>");
        close_file(file);
        EXPECT_EQ(contents(name), std::string(200, 'n') + "\r\n");
        EXPECT_EQ(names_in(directory), "tarnic.txt ");
    }
}

// Windows replaces no file that another handle holds open: the stop reports
// it, the old file stays and the new one is gone.
TEST_F(Win32Files, FileHeldOpenElsewhereIsNotReplaced)
{
    remove_files_in(directory);
    std::string name = path("tarnic.txt");
    put(name, "old\r\n");
    HANDLE held = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto replace = [&] {
        TextFile file{};
        open_create(file, str(name));
        write_line(file, str("new"));
        close_file(file);
        ExitProcess(0);
    };
    EXPECT_EXIT(replace(), testing::ExitedWithCode(ERROR_ACCESS_DENIED),
                "tarnic: cannot replace \".*tarnic\\.txt\": .* \\(5\\)\\s+Runtime error 5 at ");
    CloseHandle(held);
    EXPECT_EQ(contents(name), "old\r\n");
    EXPECT_EQ(names_in(directory), "tarnic.txt ");
}

// The lock is held to the end of the process, so this test's file stays locked.
TEST_F(Win32Files, LockBlocksOtherLockersButNotTheData)
{
    std::string name = path("users.users");
    put(name, "bob secret A A\r\n");
    ASSERT_EQ(hold_exclusive_lock(str(name), 5), lock_held);

    TextFile reading{};
    ASSERT_EQ(open_read(reading, str(name)), 0);
    EXPECT_EQ(bytes_of(read_line(reading)), "bob secret A A");
    close_file(reading);
    TextFile appending{};
    ASSERT_EQ(open_append(appending, str(name)), 0);
    write_line(appending, str("ann pw B B"));
    close_file(appending);
    EXPECT_EQ(contents(name), "bob secret A A\r\nann pw B B\r\n");

    // A second locker, as another request would be, must wait: without
    // waiting it is refused.
    HANDLE other = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    whole.Offset = 0;
    whole.OffsetHigh = 0;
    EXPECT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF,
                           0x7FFFFFFF, &whole) == FALSE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
    CloseHandle(other);

    EXPECT_EQ(hold_exclusive_lock(str(path("missing.users")), 5), lock_not_opened);
}

// The lock tells the file it holds from another one, by what the name names.
TEST_F(Win32Files, LockKnowsTheFileItHolds)
{
    std::string name = path("held.users"), other = path("other.users");
    put(name, "bob secret A A\r\n");
    put(other, "");
    ASSERT_EQ(hold_exclusive_lock(str(name), 5), lock_held);
    EXPECT_TRUE(name_holds_locked_file(str(name)));
    EXPECT_FALSE(name_holds_locked_file(str(other)));
    TextFile file{};
    ASSERT_EQ(open_read(file, str(name)), 0);
    EXPECT_TRUE(is_locked_file(file));
    close_file(file);
    ASSERT_EQ(open_read(file, str(other)), 0);
    EXPECT_FALSE(is_locked_file(file));
    close_file(file);
    // Windows moves no file over one that a handle holds open without
    // FILE_SHARE_DELETE, as the lock's handle does: the name stays its.
    EXPECT_FALSE(MoveFileExA(other.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(name_holds_locked_file(str(name)));
    EXPECT_EQ(contents(name), "bob secret A A\r\n");
}

// Another handle holds the lock's byte, as another request would: the wait
// ends after the bound, and the lock is taken once it is free.
TEST_F(Win32Files, LockWaitsAtMostTheBound)
{
    std::string name = path("busy.users");
    put(name, "");
    HANDLE other = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED byte{};
    byte.OffsetHigh = 0x40000000;
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &byte));
    DWORD start = GetTickCount();
    EXPECT_EQ(hold_exclusive_lock(str(name), 1), lock_busy);
    DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 950u);
    EXPECT_LT(waited, 3000u);
    CloseHandle(other);
    EXPECT_EQ(hold_exclusive_lock(str(name), 1), lock_held);
}

// The standard streams on pipes, as a web server gives them.
class Win32Streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_input = GetStdHandle(STD_INPUT_HANDLE);
        saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    }
    void TearDown() override
    {
        SetStdHandle(STD_INPUT_HANDLE, saved_input);
        SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
        if (read_end)
            CloseHandle(read_end);
        if (write_end)
            CloseHandle(write_end);
    }
    void write_bytes(const std::string& bytes)
    {
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(write_end, bytes.data(), (DWORD)bytes.size(), &put, nullptr));
    }
    HANDLE saved_input = nullptr, saved_output = nullptr;
    HANDLE read_end = nullptr, write_end = nullptr;
};

// ReadFile reports ERROR_BROKEN_PIPE once the writer has gone; that is the end
// of the body, not a failure (a failure would stop this process).
TEST_F(Win32Streams, BodyFromAPipeWhoseWriterClosesReadsToItsEnd)
{
    write_bytes("user=a&pass=b");
    write_bytes("&more");
    CloseHandle(write_end);
    write_end = nullptr;
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    start_standard_streams();
    EXPECT_EQ(bytes_of(read_line(std_input)), "user=a&pass=b&more");
    EXPECT_TRUE(at_end(std_input));
    EXPECT_EQ(bytes_of(read_line(std_input)), "");
}

TEST_F(Win32Streams, StandardOutputIsHandedOverAtEachLineEnd)
{
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    start_standard_streams();
    write_line(std_output, str("abc"));
    char got[16];
    DWORD count = 0;
    DWORD waiting = 0;
    ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr));
    ASSERT_EQ(waiting, 5u);
    ASSERT_TRUE(ReadFile(read_end, got, sizeof got, &count, nullptr));
    EXPECT_EQ(std::string(got, count), "\x61\x62\x63\x0D\x0A");
}

TEST(Win32Clock, SecondsSince1970InUtc)
{
    time_t before = time(nullptr);
    int64_t seconds = clock_seconds();
    time_t after = time(nullptr);
    EXPECT_GE(seconds, (int64_t)before);
    EXPECT_LE(seconds, (int64_t)after);
}

// RtlGenRandom, looked up in advapi32 when asked for.
}  // namespace
