// The Linux host: the C library's wrappers of the kernel's system calls
// (musl, linked statically), nothing that allocates or buffers. It hides that
// a signal can interrupt a read or write, that a closed standard output raises
// SIGPIPE and a file-size limit SIGXFSZ (both ignored, so the write reports
// EPIPE or EFBIG), that ext4 writes a file renamed over another to the disk at
// once (a kept file beside trades names with it instead), and takes the
// kernel's time zone from the gettimeofday system call, which the C library's
// wrappers leave out.
#define _FILE_OFFSET_BITS 64  // glibc on a 32-bit processor: files past 2 GiB

#include "host/calendar.h"
#include "host/host_system.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>  // rename, the one call it declares that is used
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// A read or write, repeated while a signal interrupts it; -1 with errno set on failure.
static ssize_t transfer(bool writing, int descriptor, const void* bytes, size_t size)
{
    ssize_t result;
    do
        result = writing ? write(descriptor, bytes, size) : read(descriptor, (void*)bytes, size);
    while (result < 0 && errno == EINTR);
    return result;
}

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
// it fails like writing to a closed stream.
static void hold_closed_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; descriptor++) {
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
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
        // registration can write over.
        umask(007);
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

// Looked up once: the executable does not move while the process runs, and
// reading the link costs more than any other system call of a request.
Str255 program_dir()
{
    static Str255 directory;
    static bool known;
    if (known)
        return directory;
    char path[512];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length >= 0) {
        directory = directory_of(path, (size_t)length);
    } else {
        const char* first_word = program_invocation_name ? program_invocation_name : "";  // argv[0]
        directory = directory_of(first_word, strlen(first_word));
    }
    known = true;
    return directory;
}

HostHandle system_standard_handle(StandardStream stream)
{
    return (HostHandle)stream;  // descriptors 0, 1 and 2
}

// Opens with close-on-exec through openat: musl's open follows such an open
// with an fcntl of its own (for kernels older than 2.6.23), a system call
// more for every file.
static int open_closed_on_exec(const char* name, int flags, mode_t mode = 0)
{
    return openat(AT_FDCWD, name, flags | O_CLOEXEC, mode);
}

// The file beside a name to be replaced: one for all processes, tarnic.txt.old
// beside tarnic.txt. ext4 starts writing a file renamed over another to the
// disk at once (auto_da_alloc, about 0.1 ms here), and a new file for each
// notice puts a new inode and a freed one into the journal, which the users
// file's flush of the next registration then waits for (about 0.05 ms). So
// the new text is written over the file beside, which swaps names with the
// old one (RENAME_EXCHANGE) and so holds the old text until the next notice
// is written over it. Its lock keeps two processes apart until the swap; one
// that waited while another swapped the file away opens the name again. No
// link is followed, and a pipe of that name is not waited for.
static IoCode open_beside_locked(HostHandle& handle, const char* name)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        int descriptor = open_closed_on_exec(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (descriptor < 0)
            return (IoCode)errno;
        while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held;
        struct stat named;
        if (fstat(descriptor, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink > 1) {
            close(descriptor);
            return EEXIST;  // no file of its own to write beside: the name is written in place
        }
        if (fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino) {
            handle = descriptor;
            return 0;
        }
        close(descriptor);
    }
    return EAGAIN;
}

IoCode system_open(HostHandle& handle, const char* name, OpenKind kind)
{
    int descriptor;
    if (kind == open_for_reading)
        descriptor = open_closed_on_exec(name, O_RDONLY);
    else if (kind == open_for_update)
        descriptor = open_closed_on_exec(name, O_RDWR);
    else if (kind == open_replacing)
        descriptor = open_closed_on_exec(name, O_WRONLY | O_CREAT, 0666);  // cut to size at the close
    else
        return open_beside_locked(handle, name);
    if (descriptor < 0)
        return (IoCode)errno;
    handle = descriptor;
    return 0;
}

IoCode system_read(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count)
{
    ssize_t got = transfer(false, (int)handle, bytes, (size_t)size);
    if (got < 0)
        return (IoCode)errno;
    count = (int32_t)got;
    return 0;
}

IoCode system_write(HostHandle handle, const uint8_t* bytes, int32_t size, int32_t& count)
{
    ssize_t put = transfer(true, (int)handle, bytes, (size_t)size);
    if (put < 0)
        return (IoCode)errno;
    count = (int32_t)put;
    return 0;
}

IoCode system_seek(HostHandle handle, int64_t offset, SeekFrom from, int64_t& position)
{
    off_t at = lseek((int)handle, (off_t)offset, from == seek_from_end ? SEEK_END : SEEK_SET);
    if (at < 0)
        return (IoCode)errno;
    position = at;
    return 0;
}

IoCode system_set_size(HostHandle handle, int64_t size)
{
    if (ftruncate((int)handle, (off_t)size) != 0)
        return (IoCode)errno;
    return 0;
}

IoCode system_close(HostHandle handle)
{
    if (close((int)handle) != 0)
        return (IoCode)errno;
    return 0;
}

IoCode system_flush_to_disk(HostHandle handle)
{
    if (fdatasync((int)handle) != 0)
        return (IoCode)errno;
    return 0;
}

bool names_device(const Str255&)
{
    return false;  // a Linux file name never opens a device by its name alone
}

bool system_is_device_or_pipe(HostHandle handle, int64_t& size)
{
    struct stat status;
    size = -1;
    if (fstat((int)handle, &status) != 0)
        return false;
    if (S_ISREG(status.st_mode))
        size = (int64_t)status.st_size;
    return S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode);
}

// The name itself, not what a link there names: a link stays, and what it
// names is written in place. So is a file with other names (hard links),
// which would otherwise keep the old text, and a file of another user, whose
// owner and modes a new file would not keep (nor may it replace one in a
// sticky directory such as /tmp).
bool system_may_replace(const char* name)
{
    struct stat status;
    if (fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == geteuid();
}

bool system_beside_name(const char* name, char (&beside)[256])
{
    size_t length = strlen(name);
    if (length + 4 > 255)
        return false;
    memcpy(beside, name, length);
    memcpy(beside + length, ".old", 5);
    return true;
}

static const unsigned rename_exchange = 2;  // RENAME_EXCHANGE of <linux/fs.h>; musl 1.2.3 declares no renameat2

// The swap, while the lock is held; a name no file has yet is given by a
// rename (so is any name on a file system that swaps none).
IoCode system_put_in_place(HostHandle handle, const char* beside, const char* name)
{
    IoCode code = 0;
    if (syscall(SYS_renameat2, AT_FDCWD, beside, AT_FDCWD, name, rename_exchange) != 0
        && rename(beside, name) != 0) {
        code = (IoCode)errno;
        unlink(beside);
    }
    if (close((int)handle) != 0 && code == 0)
        code = (IoCode)errno;
    return code;
}

// The file beside goes while its lock is held, so that no other process has
// begun to write it; one that waits for it opens the name again.
void system_drop_beside(HostHandle handle, const char* beside)
{
    unlink(beside);
    close((int)handle);
}

void system_write_error(const char* bytes, int32_t count)
{
    while (count > 0) {
        ssize_t put = transfer(true, 2, bytes, (size_t)count);
        if (put <= 0)
            return;
        bytes += put;
        count -= (int32_t)put;
    }
}

void system_exit(int32_t status)
{
    _exit(status);
}

IoCode system_make_private(HostHandle handle)
{
    if (fchmod((int)handle, 0600) != 0)
        return (IoCode)errno;
    return 0;
}

bool hold_exclusive_lock(const Str255& name)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    // Close-on-exec: a program that postit.cmd leaves running must not keep the lock.
    int descriptor = open_closed_on_exec(host_name, O_RDONLY);
    if (descriptor < 0)
        return false;
    // On a file system without locks: go on unserialised.
    while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    return true;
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
    if (faccessat(AT_FDCWD, path, X_OK, 0) != 0)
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
    static char* fixed_environment[] = {fixed_path, nullptr};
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

// The C library's words for the errors a sysop meets here.
Str255 error_text(IoCode code)
{
    static const struct {
        IoCode code;
        const char* text;
    } texts[] = {
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {EIO, "Input/output error"},
        {ENXIO, "No such device or address"},
        {E2BIG, "Argument list too long"},
        {ENOEXEC, "Exec format error"},
        {EBADF, "Bad file descriptor"},
        {EAGAIN, "Resource temporarily unavailable"},
        {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},
        {EBUSY, "Device or resource busy"},
        {EEXIST, "File exists"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many open files in system"},
        {EMFILE, "Too many open files"},
        {ETXTBSY, "Text file busy"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {ESPIPE, "Illegal seek"},
        {EROFS, "Read-only file system"},
        {EPIPE, "Broken pipe"},
        {ENAMETOOLONG, "File name too long"},
        {ELOOP, "Too many levels of symbolic links"},
        {EDQUOT, "Disk quota exceeded"},
        {ESTALE, "Stale file handle"},
    };
    for (const auto& each : texts) {
        if (each.code == code)
            return text_of(each.text);
    }
    return text_of("Unknown error");
}

// The kernel's random bytes: getrandom, or /dev/urandom on a kernel older
// than 3.17.
bool random_bytes(uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    if (done == count)
        return true;
    int descriptor = open_closed_on_exec("/dev/urandom", O_RDONLY);
    if (descriptor < 0)
        return false;
    while (done < count) {
        ssize_t got = transfer(false, descriptor, bytes + done, count - done);
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    close(descriptor);
    return done == count;
}

// The time and the kernel's zone. Where the kernel's gettimeofday takes a
// 64-bit time, one system call gives both: cheaper than the C library's clock,
// whose first reading through the vDSO costs two page faults. Elsewhere the
// time comes from the C library's clock (64-bit past 2038) and the zone from
// the 32-bit call, asked once, since the C library's wrappers give none.
static void clock_reading(int64_t& local_seconds, int32_t& microseconds, int64_t* universal_seconds = nullptr)
{
    struct timezone zone;
#if defined(SYS_gettimeofday)
    struct timeval now = {};
    memset(&zone, 0, sizeof zone);
    syscall(SYS_gettimeofday, &now, &zone);
    int64_t seconds = (int64_t)now.tv_sec;
    microseconds = (int32_t)now.tv_usec;
#else
    static bool zone_known;
    static struct timezone known_zone;
    if (!zone_known) {
        syscall(SYS_gettimeofday_time32, nullptr, &known_zone);
        zone_known = true;
    }
    zone = known_zone;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t seconds = (int64_t)now.tv_sec;
    microseconds = (int32_t)(now.tv_nsec / 1000);
#endif
    local_seconds = seconds - 60 * (int64_t)zone.tz_minuteswest;
    if (universal_seconds)
        *universal_seconds = seconds;
}

LocalDate local_date()
{
    int64_t seconds;
    int32_t microseconds;
    clock_reading(seconds, microseconds);
    return date_of_day(floor_divide(seconds, 86400));
}

LocalTime local_time()
{
    int64_t seconds;
    int32_t microseconds;
    clock_reading(seconds, microseconds);
    int64_t of_day = seconds - floor_divide(seconds, 86400) * 86400;
    LocalTime time;
    time.hour = (int32_t)(of_day / 3600);
    time.minute = (int32_t)(of_day / 60 % 60);
    time.second = (int32_t)(of_day % 60);
    time.hundredths = microseconds / 1000 / 10;
    return time;
}

int64_t clock_seconds()
{
    int64_t local_seconds, seconds;
    int32_t microseconds;
    clock_reading(local_seconds, microseconds, &seconds);
    return seconds;
}
