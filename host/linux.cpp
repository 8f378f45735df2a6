// The Linux host: the C library's wrappers of the kernel's system calls
// (musl, linked statically), nothing that allocates or buffers. This file
// holds the program's start and its children: it hides that a closed
// standard output raises SIGPIPE and a file-size limit SIGXFSZ (both ignored,
// so the write reports EPIPE or EFBIG), and keeps the group of a setgid
// install to a directory that is root's alone. linux_files.cpp holds the
// files, linux_clock.cpp the time.
#define _FILE_OFFSET_BITS 64  // glibc on a 32-bit processor: files past 2 GiB

#include "host/host_system.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

const char host_line_end[] = "\n";
const uint8_t host_separator = '/';

static void set_signal(int number, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigaction(number, &action, nullptr);
}

// A standard descriptor that the web server left closed would be handed to the
// next file opened, and the page written into it. Hold each such place with
// /dev/null opened read-only: reading it is the end of the input, writing to
// it fails like writing to a closed stream. One poll tells of all three.
static void hold_closed_standard_descriptors()
{
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) < 0)
        return;
    for (const struct pollfd& each : standard) {
        if (each.revents & POLLNVAL)
            open("/dev/null", O_RDONLY);
    }
}

// All three group ids at once, by the system call itself: the C library's
// setresgid stops every thread for it, much code for a program of one.
static int set_groups_to(gid_t group)
{
#if defined(SYS_setresgid32)
    return (int)syscall(SYS_setresgid32, group, group, group);  // the 32-bit ids of i386 and ARM
#else
    return (int)syscall(SYS_setresgid, group, group, group);
#endif
}

// Installed setgid to a group of its own (the users file and the sysop's
// settings are that group's), tarnic holds the group beyond its caller's own
// and keeps it to what the request needs (see start_program).
static bool runs_with_group;

// A directory whose path is root's alone: every directory on it, from /
// down, is root's and no link, and none that others may write but a sticky
// one such as /tmp (where only root may move root's entries); the last, the
// program's own, others may not write at all. Nobody but root can then swap
// a part of the path between this check and the opens and the start that
// follow by name. Where one fails, the path is left cut after it.
static bool path_is_roots_alone(char* path)
{
    if (path[0] != '/')
        return false;  // taken from the caller's argv[0] where /proc is missing
    size_t length = strlen(path);
    for (size_t at = 0; at < length; at++) {
        if (path[at] != '/')
            continue;
        size_t end = at == 0 ? 1 : at;
        char kept = path[end];
        path[end] = 0;
        struct stat status;
        if (fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != 0)
            return false;
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) && (at + 1 == length || !(status.st_mode & S_ISVTX)))
            return false;
        path[end] = kept;
    }
    return true;
}

// The group is given up at once where others may write into the program's
// directory or change its path: a link to tarnic that someone made in a
// directory of their own would give its COMSPEC and settings the group.
// /proc/self/exe names the file itself, so a symbolic link finds the
// install's directory.
static void hold_group_where_it_is_safe()
{
    gid_t real = getgid();
    gid_t effective = getegid();
    if (real == effective)
        return;
    char directory[256];
    copy_to_zero_terminated(program_dir(), directory);
    if (path_is_roots_alone(directory)) {
        runs_with_group = true;
        // What it makes there (tarnic.txt) is the group's to read and write
        // whatever mask the caller set: a mask of 777 would leave a notice
        // that postit.cmd cannot read, and a file beside that no later
        // registration can write over. Others may read it too: the poster,
        // a user of its own outside the group, posts it from the queue; the
        // notification directory (2770) keeps everyone else from it.
        umask(002);
        return;
    }
    set_groups_to(real);
    LogLine line;
    log_begin(line, "runs setgid where the directory ");
    log_add_value(line, text_of(directory));
    log_add(line, " is not root's alone: the group is given up");
    log_end(line);
}

void start_host()
{
    hold_closed_standard_descriptors();
    set_signal(SIGPIPE, SIG_IGN);
    set_signal(SIGXFSZ, SIG_IGN);
    start_standard_streams();
    hold_group_where_it_is_safe();
}

Str255 get_env(const Str255& name)
{
    Str255 value;
    value.length = 0;
    for (char** entry = environ; entry && *entry; entry++) {
        if (environment_entry_matches(*entry, name, value))
            return value;
    }
    value.length = 0;
    return value;
}

// Whether path, the one the program was started by, names the program as
// /proc/self/exe does: it is absolute and argv[0] as well (which stands for
// /proc where that is missing), it holds no empty, "." or ".." part, and no
// symbolic link lies on it (openat2 refuses one; a kernel without it, or
// any other failure, leaves /proc to decide). At most 511 bytes, as the
// link is read.
static bool names_the_program(const char* path)
{
    if (!path || path[0] != '/' || !program_invocation_name || strcmp(path, program_invocation_name) != 0)
        return false;
    size_t length = strlen(path);
    if (length > 511)
        return false;
    for (size_t at = 0; at < length; at++) {
        if (path[at] != '/')
            continue;
        size_t part = strcspn(path + at + 1, "/");
        if (part == 0 || (part == 1 && path[at + 1] == '.') || (part == 2 && path[at + 1] == '.' && path[at + 2] == '.'))
            return false;
    }
    struct {
        uint64_t flags, mode, resolve;  // the kernel's open_how
    } how = {O_PATH | O_CLOEXEC, 0, 0x04 /* RESOLVE_NO_SYMLINKS */};
    int descriptor = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

// Looked up once: the executable does not move while the process runs. The
// path the kernel started it by serves where it names the program itself:
// the first look into /proc/self of a process costs more than any other
// system call of a request.
Str255 program_dir()
{
    static Str255 directory;
    static bool known;
    if (known)
        return directory;
    const char* started_by = (const char*)getauxval(AT_EXECFN);
    char path[512];
    ssize_t length;
    if (names_the_program(started_by)) {
        directory = directory_of(started_by, strlen(started_by));
    } else if ((length = readlink("/proc/self/exe", path, sizeof path - 1)) >= 0) {
        directory = directory_of(path, (size_t)length);
    } else {
        const char* first_word = program_invocation_name ? program_invocation_name : "";  // argv[0]
        directory = directory_of(first_word, strlen(first_word));
    }
    known = true;
    return directory;
}

// Splits text into words at blanks; a blank between a double or single quote
// and the next quote of the same kind does not split, and the quotes stay in
// the word. A quote with no partner after it is an ordinary byte (a directory
// named o'neil). The words are made zero-terminated in place in storage.
static int split_words(const Str255& text, char (&storage)[256], char** words, int room)
{
    memcpy(storage, text.bytes, text.length);
    storage[text.length] = 0;
    int count = 0;
    int i = 0;
    while (i < text.length) {
        while (i < text.length && storage[i] == ' ')
            i++;
        if (i == text.length)
            break;
        if (count < room)
            words[count++] = storage + i;
        while (i < text.length && storage[i] != ' ') {
            char byte = storage[i++];
            if (byte != '"' && byte != '\'')
                continue;
            const void* partner = memchr(storage + i, byte, (size_t)(text.length - i));
            if (partner)
                i = (int)((const char*)partner - storage) + 1;
        }
        if (i < text.length)
            storage[i++] = 0;
    }
    return count;
}

int32_t start_program(const Str255& program_name, const Str255& command_line)
{
    static char name_storage[256];
    static char line_storage[256];
    static char* words[260];
    // A bare name is looked for beside this program, not in whatever
    // directory the web server started it in.
    char path[256];
    bool bare = !holds_byte(program_name, '/');
    copy_to_zero_terminated(bare ? join(program_dir(), program_name) : program_name, path);
    int count = split_words(program_name, name_storage, words, 128);
    count += split_words(command_line, line_storage, words + count, 128);
    words[count] = nullptr;

    // A program that is missing or not executable fails the start at once,
    // with the error execve would give, and no child is made for it.
    if (access(path, X_OK) != 0)
        return errno;

    // The C library makes the child vfork-style, on a stack of its own, and
    // returns the error of an execve that failed in it. The child gets back
    // the default actions of the two signals that tarnic ignores.
    posix_spawnattr_t attributes;
    sigset_t ignored_here;
    posix_spawnattr_init(&attributes);
    sigemptyset(&ignored_here);
    sigaddset(&ignored_here, SIGPIPE);
    sigaddset(&ignored_here, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &ignored_here);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // With the group: its real and effective one both (the shell and perl drop
    // an effective group that differs from the real one), the program's own
    // directory as the current one, so that a caller's own postit.cmd or
    // COMSPEC never runs with it, and an environment of its own, none of the
    // caller's PATH, PERL5LIB, PERL5OPT, BASH_ENV, ENV or IFS.
    // Nothing of the request opens a file after this start, so the change
    // of directory is tarnic's own (a spawn's change of directory allocates).
    static char fixed_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* fixed_environment[] = {fixed_path, nullptr};  // filled here: no pointer to relocate at the start
    char** environment = environ;
    if (runs_with_group) {
        char directory[256];
        copy_to_zero_terminated(program_dir(), directory);
        if (set_groups_to(getegid()) != 0 || chdir(directory) != 0) {
            posix_spawnattr_destroy(&attributes);
            return errno;
        }
        environment = fixed_environment;
    }
    pid_t child;
    int failure = posix_spawn(&child, path, nullptr, &attributes, words, environment);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0)
        return failure;
    for (;;) {
        int status;
        pid_t ended = waitpid(child, &status, 0);
        if (ended == child || (ended < 0 && errno == ECHILD))
            break;
    }
    return 0;
}
