// The Linux host: the C library's wrappers of the kernel's system calls
// (musl, linked statically), nothing that allocates or buffers. This file
// holds the program's start and its children: it hides that a closed
// standard output raises SIGPIPE and a file-size limit SIGXFSZ (both ignored,
// so the write reports EPIPE or EFBIG), and keeps the group of a setgid
// install to directories and files that are root's alone. linux_files.cpp
// holds the files, linux_clock.cpp the time.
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
static mode_t callers_mask;

// What tarnic reads and starts beside itself with the group: its settings,
// the command interpreter and the sysop's command file that it runs.
static const char install_files[] = "tarnic.cfg\0COMSPEC\0postit.cmd\0";

// No group that may write where the group's files lie.
static const gid_t no_group = (gid_t)-1;

// A directory whose path is root's alone: every directory on it, from /
// down, is root's and no link, and none that others may write but a sticky
// one such as /tmp (where only root may move root's entries); the last, the
// one path names (it ends with "/"), others may not write at all, nor its
// group unless that is writing_group. Nobody but root can then swap a part
// of the path between this check and the opens and the start that follow by
// name. A directory that is missing is no danger where only root may make
// it, in a directory that others may not write into at all (a sticky one
// lets anyone make a name). Where one fails, the path is left cut after it.
static bool path_is_roots_alone(char* path, gid_t writing_group)
{
    if (path[0] != '/')
        return false;  // taken from the caller's argv[0] where /proc is missing, or relative
    size_t length = strlen(path);
    bool closed = false;  // the directory above lets nobody else make a name
    for (size_t at = 0; at < length; at++) {
        if (path[at] != '/')
            continue;
        size_t end = at == 0 ? 1 : at;
        char kept = path[end];
        path[end] = 0;
        struct stat status;
        if (fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT && closed;
        if (!S_ISDIR(status.st_mode) || status.st_uid != 0)
            return false;
        bool last = at + 1 == length;
        mode_t others_write = last && status.st_gid == writing_group ? S_IWOTH : S_IWGRP | S_IWOTH;
        if ((status.st_mode & others_write) && (last || !(status.st_mode & S_ISVTX)))
            return false;
        closed = !(status.st_mode & others_write);
        path[end] = kept;
    }
    return true;
}

// Where a file that the group's programs read or run is not safe with the
// group: the file or the directory that is not root's alone.
struct Unsafe {
    char name[256];
    bool directory;
};

// A file of the install: root's and written by nobody else. A link counts
// with its target, followed (at most 8 links) beside the link where it is
// relative, and the target's path must be root's alone too: the package's
// tarnic.cfg and postit.cmd are links into /etc/tarnic. A missing file is no
// danger: only root could put one there.
static bool file_is_roots_alone(const char* name, Unsafe& unsafe)
{
    char path[256];
    strcpy(path, name);
    unsafe.directory = false;
    for (int links = 0; links <= 8; links++) {
        struct stat status;
        if (fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            strcpy(unsafe.name, path);
            return errno == ENOENT;
        }
        if (!S_ISLNK(status.st_mode)) {
            strcpy(unsafe.name, path);
            return status.st_uid == 0 && !(status.st_mode & (S_IWGRP | S_IWOTH));
        }
        // path is absolute: the program's directory is.
        char target[256];
        ssize_t length = readlink(path, target, sizeof target - 1);
        size_t directory = length > 0 && target[0] == '/' ? 0 : (size_t)(strrchr(path, '/') + 1 - path);
        if (length <= 0 || directory + (size_t)length > 255) {
            strcpy(unsafe.name, path);
            return false;
        }
        memcpy(path + directory, target, (size_t)length);
        path[directory + (size_t)length] = 0;
        size_t way = (size_t)(strrchr(path, '/') + 1 - path);
        memcpy(unsafe.name, path, way);
        unsafe.name[way] = 0;
        if (!path_is_roots_alone(unsafe.name, no_group)) {
            unsafe.directory = true;
            return false;
        }
    }
    strcpy(unsafe.name, path);
    return false;
}

static void give_up_group(const char* what, const char* name, const char* whose)
{
    set_groups_to((gid_t)getauxval(AT_GID));
    if (runs_with_group)
        umask(callers_mask);
    runs_with_group = false;
    LogLine line;
    log_begin(line, "runs setgid where the ");
    log_add(line, what);
    log_add_value(line, text_of(name));
    log_add(line, whose);
    log_add(line, ": the group is given up");
    log_end(line);
}

// The group is given up at once where others may write into the program's
// directory or change its path, or change a file that it reads or starts
// there: a link to tarnic that someone made in a directory of their own
// would give its COMSPEC and settings the group, and a postit.cmd of the web
// server's user would run with it. /proc/self/exe names the file itself, so
// a symbolic link finds the install's directory. The kernel gives the
// groups the program started with.
static void hold_group_where_it_is_safe()
{
    if (getauxval(AT_GID) == getauxval(AT_EGID))
        return;
    char directory[256];
    copy_to_zero_terminated(program_dir(), directory);
    if (!path_is_roots_alone(directory, no_group)) {
        give_up_group("directory ", directory, " is not root's alone");
        return;
    }
    for (const char* file = install_files; *file; file += strlen(file) + 1) {
        char name[256];
        copy_to_zero_terminated(join(program_dir(), text_of(file)), name);
        Unsafe unsafe;
        if (!file_is_roots_alone(name, unsafe)) {
            give_up_group(unsafe.directory ? "directory " : "file ", unsafe.name, " is not root's alone");
            return;
        }
    }
    runs_with_group = true;
    // What it makes there (tarnic.txt) is the group's to read and write
    // whatever mask the caller set: a mask of 777 would leave a notice
    // that postit.cmd cannot read, and a file beside that no later
    // registration can write over. Others may read it too: the poster,
    // a user of its own outside the group, posts it from the queue; the
    // notification directory (2770) keeps everyone else from it.
    callers_mask = umask(002);
}

void hold_group_only_in(const Str255& name)
{
    if (!runs_with_group)
        return;
    // The directory the name's files lie in: up to its last "/".
    char directory[256];
    copy_to_zero_terminated(name, directory);
    char* last = strrchr(directory, '/');
    if (last)
        last[1] = 0;
    char checked[256];
    strcpy(checked, directory);
    if (!last || !path_is_roots_alone(checked, (gid_t)getauxval(AT_EGID)))
        give_up_group("directory ", last ? checked : directory, " is not root's and the group's alone");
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
