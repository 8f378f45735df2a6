// The Linux host's files, program start, clock, random bytes and run-time
// error stop.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "host/host.h"
#include "tests/unit/scratch.h"
#include "tests/unit/support.h"

static std::string temp_dir()
{
    return scratch_subdir("linux_host_");
}

// A directory of its own, empty, for a test that looks at every name in it
// and removes it at its end.
static std::string empty_dir()
{
    return empty_scratch_subdir("linux_host_");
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

static bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(LinuxFiles, WriteLineEndsEachLineWithLineFeed)
{
    std::string path = temp_dir() + "out";
    TextFile file{};
    ASSERT_EQ(open_create(file, str(path)), 0);
    write_line(file, str("abc"));
    write_line(file, str(""));
    write_line(file, str(std::string(200, 'w')));  // more than one buffer
    close_file(file);
    EXPECT_EQ(contents(path), "abc\n\n" + std::string(200, 'w') + "\n");
    // open_create replaces an existing file, longer, as long as or shorter
    // than the new bytes, by exactly them.
    for (const std::string& old :
         {std::string(), std::string("ne"), std::string("old\n"), std::string(1000, 'o') + "\n"}) {
        put(path, old);
        ASSERT_EQ(open_create(file, str(path)), 0);
        write_line(file, str("new"));
        close_file(file);
        EXPECT_EQ(contents(path), "new\n") << old.size();
        ASSERT_EQ(open_create(file, str(path)), 0);
        close_file(file);
        EXPECT_EQ(contents(path), "");
    }
    // A device is written, not cut.
    ASSERT_EQ(open_create(file, str("/dev/null")), 0);
    write_line(file, str("gone"));
    close_file(file);
}

static std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

static ino_t file_number(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

static bool is_link(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The name goes over to the new text only at the close: until then it names
// the old file (or none), and a reader that opened the old file reads it
// whole after the close as well. The old text stays beside, in tarnic.txt.old,
// which the next text is written over: what a killed process left there,
// longer than the new text, is cut off.
TEST(LinuxFiles, OpenCreateGivesTheNameToTheNewFileAtItsClose)
{
    std::string dir = empty_dir();
    std::string path = dir + "tarnic.txt";
    std::string beside = path + ".old";
    std::string text = std::string(200, 'n');  // more than the buffer: the new file gets bytes before the close
    struct Case {
        const char* what;
        bool old_there;
        std::string old;
        bool left_beside;
    };
    const Case cases[] = {
        {"no old file", false, "", false},
        {"an old file, shorter", true, "old\n", false},
        {"an old file, longer", true, std::string(300, 'o') + "\n", false},
        {"no old file, and half a notice beside left by a kill", false, "", true},
        {"an old file, and half a notice beside left by a kill", true, "old\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink(beside.c_str());
        if (c.old_there)
            put(path, c.old);
        if (c.left_beside)
            put(beside, std::string(400, 'h'));
        int reader = open(path.c_str(), O_RDONLY);
        TextFile file{};
        ASSERT_EQ(open_create(file, str(path)), 0);
        write_line(file, str(text));
        if (c.old_there)
            EXPECT_EQ(contents(path), c.old);
        else
            EXPECT_FALSE(exists(path));
        close_file(file);
        EXPECT_EQ(contents(path), text + "\n");
        if (c.old_there) {
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"tarnic.txt", "tarnic.txt.old"}));
            EXPECT_EQ(contents(beside), c.old);
        } else {
            EXPECT_EQ(names_in(dir), std::set<std::string>{"tarnic.txt"});
        }
        if (reader >= 0) {
            char bytes[512];
            ssize_t got = pread(reader, bytes, sizeof bytes, 0);
            EXPECT_EQ(std::string(bytes, got > 0 ? (size_t)got : 0), c.old);
            close(reader);
        }
    }
    std::filesystem::remove_all(dir);
}

// The name itself decides, not what a link there names: a link stays and what
// it names is written over in place, as is a file with a second name, a file
// of another user and one whose new file's name would pass 255 bytes. Written
// in place, the file keeps its file number.
TEST(LinuxFiles, OpenCreateWritesInPlaceWhatItCannotReplaceWhole)
{
    std::string dir = empty_dir();
    std::string elsewhere = empty_dir();
    std::string old = std::string(300, 'o') + "\n";
    std::string long_name = dir + std::string(255 - dir.size() - 3, 'l');
    struct Case {
        const char* what;
        std::string name;          // opened by open_create
        std::string file;          // the file that receives the text
        std::function<void()> lay_out;
        bool in_place;
    };
    std::vector<Case> cases = {
        {"a plain file", dir + "plain", dir + "plain", [&] { put(dir + "plain", old); }, false},
        {"a link to a file elsewhere", dir + "link", elsewhere + "target",
         [&] {
             put(elsewhere + "target", old);
             symlink((elsewhere + "target").c_str(), (dir + "link").c_str());
         },
         true},
        {"a file with a second name", dir + "first", dir + "second",
         [&] {
             put(dir + "first", old);
             link((dir + "first").c_str(), (dir + "second").c_str());
         },
         true},
        {"a name too long for the new file's", long_name, long_name, [&] { put(long_name, old); }, true},
    };
    if (geteuid() == 0)  // only root can give a file away
        cases.push_back({"a file of another user", dir + "theirs", dir + "theirs",
                         [&] {
                             put(dir + "theirs", old);
                             chmod((dir + "theirs").c_str(), 0666);
                             chown((dir + "theirs").c_str(), 65534, (gid_t)-1);
                         },
                         true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(elsewhere);
        mkdir(dir.c_str(), 0777);
        mkdir(elsewhere.c_str(), 0777);
        c.lay_out();
        std::set<std::string> names = names_in(dir);
        bool link_before = is_link(c.name);
        ino_t number = file_number(c.file);
        TextFile file{};
        ASSERT_EQ(open_create(file, str(c.name)), 0);
        write_line(file, str("new"));
        close_file(file);
        EXPECT_EQ(contents(c.file), "new\n");
        if (!c.in_place)
            names.insert(c.name.substr(dir.size()) + ".old");  // the old text, kept beside
        EXPECT_EQ(names_in(dir), names);
        EXPECT_EQ(is_link(c.name), link_before);
        EXPECT_EQ(file_number(c.file) == number, c.in_place);
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(elsewhere);
}

TEST(LinuxFiles, OpenAppendCutsCtrlZOnlyInTheLast128Bytes)
{
    std::string dir = temp_dir();
    struct Case {
        std::string before, after;
        int last_byte;
    };
    std::string early_mark = "a\x1A" + std::string(130, 'b') + "\n";
    const Case cases[] = {
        {"line\n\x1A", "line\nnew\n", '\n'},
        {"line\n\x1Ajunk\x1A", "line\nnew\n", '\n'},
        {early_mark, early_mark + "new\n", '\n'},
        {"no end", "no endnew\n", 'd'},
        {"", "new\n", -1},
        {"\x1A", "new\n", -1},
    };
    for (const Case& c : cases) {
        std::string path = dir + "users";
        put(path, c.before);
        TextFile file{};
        ASSERT_EQ(open_append(file, str(path)), 0);
        EXPECT_EQ(file.last_byte, c.last_byte) << testing::PrintToString(c.before);
        write_line(file, str("new"));
        close_file(file);
        EXPECT_EQ(contents(path), c.after) << testing::PrintToString(c.before);
    }
    TextFile missing{};
    EXPECT_NE(open_append(missing, str(dir + "missing")), 0);
    EXPECT_FALSE(exists(dir + "missing"));
    EXPECT_NE(open_read(missing, str(dir + "missing")), 0);
    // A directory opens for reading nowhere, which Linux alone would allow.
    EXPECT_EQ(open_read(missing, str(dir)), EISDIR);
    EXPECT_EQ(missing.mode, file_closed);
}

TEST(LinuxFiles, BackslashIsAnOrdinaryByteOfAName)
{
    std::string dir = temp_dir();
    mkdir((dir + "news").c_str(), 0777);
    TextFile file{};
    ASSERT_EQ(open_create(file, str(dir + "news\\users")), 0);
    close_file(file);
    EXPECT_TRUE(exists(dir + "news\\users"));
    EXPECT_FALSE(exists(dir + "news/users"));
}

TEST(LinuxFiles, AFileStillOpenCanBeOpenedAgain)
{
    std::string path = temp_dir() + "shared";
    put(path, "one\n");
    TextFile first{}, second{};
    ASSERT_EQ(open_read(first, str(path)), 0);
    ASSERT_EQ(open_append(second, str(path)), 0);
    EXPECT_EQ(bytes_of(read_line(first)), "one");
    close_file(second);
    close_file(first);
}

TEST(LinuxFilesDeathTest, MisuseAndFailuresStopWithTheReport)
{
    TextFile closed{};
    EXPECT_EXIT(close_file(closed), testing::ExitedWithCode(103), "^Runtime error 103 at [0-9A-F]{8}\r\n$");
    EXPECT_EXIT(read_line(closed), testing::ExitedWithCode(103), "^Runtime error 103 at [0-9A-F]{8}\r\n$");
    EXPECT_EXIT((start_host(), write_line(std_input, str("x"))), testing::ExitedWithCode(105), "^Runtime error 105 ");
    EXPECT_EXIT((start_host(), read_line(std_output)), testing::ExitedWithCode(104), "^Runtime error 104 ");
    EXPECT_EXIT(io_check(2), testing::ExitedWithCode(2), "^Runtime error 2 at [0-9A-F]{8}\r\n$");
}

TEST(LinuxFilesDeathTest, AFailedWriteCutsAnAppendedFileBack)
{
    std::string path = temp_dir() + "users";
    std::string before = std::string(1000, 'u') + "\n";
    put(path, before);
    auto append_past_limit = [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {1100, 1100};
        setrlimit(RLIMIT_FSIZE, &limit);
        TextFile file{};
        open_append(file, str(path));
        for (int i = 0; i < 3; i++)
            write_line(file, str(std::string(60, 'n')));
        close_file(file);
        _exit(0);
    };
    EXPECT_EXIT(append_past_limit(), testing::ExitedWithCode(27), "^tarnic: cannot write \"[^\"]*\": File too large \\(27\\)\nRuntime error 27 at [0-9A-F]{8}\r\n$");
    EXPECT_EQ(contents(path), before);
}

// Only a pair of quotes keeps blanks inside a word; the quotes stay in it.
TEST(LinuxStart, ArgumentWords)
{
    std::string dir = temp_dir();
    std::string recorder = dir + "record";
    put(recorder, "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > " + dir + "words\n");
    chmod(recorder.c_str(), 0755);
    struct Case {
        std::string command_line;
        std::string words;  // each followed by a line feed
    };
    const Case cases[] = {
        {"a  'b c' \"d\"", "a\n'b c'\n\"d\"\n"},
        {"/srv/o'neil//C postit.cmd", "/srv/o'neil//C\npostit.cmd\n"},
        {"x\"y z", "x\"y\nz\n"},
        {"x\"y z\"w ' \"", "x\"y z\"w\n'\n\"\n"},
        {"'a \"b' c\"", "'a \"b'\nc\"\n"},      // the other kind inside a pair is ordinary
        {"\"a 'b\" c' d", "\"a 'b\"\nc'\nd\n"},
        {"'' \"\" ''x", "''\n\"\"\n''x\n"},
        {"a'b c'd e", "a'b c'd\ne\n"},
        {"it's a \"test", "it's\na\n\"test\n"},
        {"   lead  trail   ", "lead\ntrail\n"},
        {"' '", "' '\n"},
        {"'", "'\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        unlink((dir + "words").c_str());
        EXPECT_EQ(start_program(str(recorder), str(c.command_line)), 0) << c.command_line;
        EXPECT_EQ(contents(dir + "words"), c.words) << c.command_line;
    }
}

TEST(LinuxStart, Failures)
{
    std::string dir = temp_dir();
    EXPECT_NE(start_program(str(dir + "no-such-program"), str("a")), 0);
    put(dir + "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(start_program(str(dir + "not-executable"), str("")), EACCES);
    put(dir + "no-format", std::string("\x01\x02\x03\x04", 4));
    chmod((dir + "no-format").c_str(), 0755);
    EXPECT_NE(start_program(str(dir + "no-format"), str("")), 0);
}

TEST(LinuxEnvironment, FirstMatchingEntryWins)
{
    char first[] = "tz=first";
    char second[] = "TZ=second";
    char other[] = "TZX=no";
    char* entries[] = {other, first, second, nullptr};
    extern char** environ;
    char** saved = environ;
    environ = entries;
    EXPECT_EQ(bytes_of(get_env(str("TZ"))), "first");
    EXPECT_EQ(bytes_of(get_env(str("REQUEST_METHOD"))), "");
    environ = saved;
}

TEST(LinuxEnvironment, ProgramDirIsTheExecutablesDirectory)
{
    char path[512];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(length, 0);
    std::string exe(path, (size_t)length);
    EXPECT_EQ(bytes_of(program_dir()), exe.substr(0, exe.rfind('/') + 1));
}

TEST(LinuxClock, SecondsSince1970InUtcWhateverTheZone)
{
    // The kernel's zone is what tarnic's local time follows; its clock in
    // seconds is UTC either way. Bracketed by the clock that tarnic reads:
    // time() gives the kernel's coarse seconds, which may lag it by a tick.
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    int64_t seconds = clock_seconds();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(seconds, (int64_t)before.tv_sec);
    EXPECT_LE(seconds, (int64_t)after.tv_sec);
}

// Whether another process may take the lock of the file at path now.
static bool lock_is_free(const std::string& path)
{
    int descriptor = open(path.c_str(), O_RDONLY);
    bool free = descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    close(descriptor);
    return free;
}

// An editor's save renames a new file over the one another request holds
// locked while this one waits for it: once it has the old file's lock, it
// takes the new file's instead.
TEST(LinuxLock, FollowsAFileRenamedOverTheOneLocked)
{
    std::string dir = temp_dir();
    std::string name = dir + "x.users", old_file = dir + "old.users";
    put(name, "old\n");
    ASSERT_EQ(link(name.c_str(), old_file.c_str()), 0);  // the old file, by a name of its own
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int descriptor = open(name.c_str(), O_RDONLY);
        flock(descriptor, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        usleep(200000);
        put(dir + "new", "new\n");
        rename((dir + "new").c_str(), name.c_str());
        usleep(100000);
        _exit(0);  // which lets the old file's lock go
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(hold_exclusive_lock(str(name), 5), lock_held);
    int status;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(name_holds_locked_file(str(name)));
    EXPECT_FALSE(lock_is_free(name)) << "the new file is not locked";
    EXPECT_TRUE(lock_is_free(old_file)) << "the old file is still locked";
    TextFile file{};
    ASSERT_EQ(open_read(file, str(name)), 0);
    EXPECT_TRUE(is_locked_file(file));
    close_file(file);

    // A rename after the lock: the name and what it opens are no longer the
    // locked file, until the lock is taken anew.
    put(dir + "newer", "newer\n");
    ASSERT_EQ(rename((dir + "newer").c_str(), name.c_str()), 0);
    EXPECT_FALSE(name_holds_locked_file(str(name)));
    ASSERT_EQ(open_read(file, str(name)), 0);
    EXPECT_FALSE(is_locked_file(file));
    close_file(file);
    ASSERT_EQ(hold_exclusive_lock(str(name), 5), lock_held);
    EXPECT_TRUE(name_holds_locked_file(str(name)));
    EXPECT_FALSE(lock_is_free(name));

    EXPECT_EQ(hold_exclusive_lock(str(dir + "missing.users"), 5), lock_not_opened);
    close(ready[0]);
    close(ready[1]);
}

static double seconds_now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Another process holds the lock and does not let it go (stopped, say): the
// wait ends after the bound, and the lock is taken once it is free.
TEST(LinuxLock, WaitsAtMostTheBound)
{
    std::string name = temp_dir() + "x.users";
    put(name, "");
    int holder = open(name.c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    double start = seconds_now();
    EXPECT_EQ(hold_exclusive_lock(str(name), 1), lock_busy);
    double waited = seconds_now() - start;
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 3.0);
    close(holder);
    EXPECT_EQ(hold_exclusive_lock(str(name), 1), lock_held);
    EXPECT_FALSE(lock_is_free(name));
}
