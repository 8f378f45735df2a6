// The Linux host's files: the calls of host_system.h over the C library's
// wrappers of the system calls. It hides that a signal can interrupt a read
// or write, that flock waits without a bound (a timer's signal ends the
// wait), and that ext4 writes a file renamed over another to the disk at
// once (a kept file beside trades names with it instead).
#define _FILE_OFFSET_BITS 64  // glibc on a 32-bit processor: files past 2 GiB

#include "host/host_system.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // rename, the one call it declares that is used
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

// A read or write, repeated while a signal interrupts it; -1 with errno set on failure.
static ssize_t transfer(bool writing, int descriptor, const void* bytes, size_t size)
{
    ssize_t result;
    do
        result = writing ? write(descriptor, bytes, size) : read(descriptor, (void*)bytes, size);
    while (result < 0 && errno == EINTR);
    return result;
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
// disk at once (auto_da_alloc), and a new file for each notice puts a new
// inode and a freed one into the journal, which the users file's flush of
// the next registration then waits for. So the new text is written over the
// file beside, which swaps names with the old one (RENAME_EXCHANGE) and so
// holds the old text until the next notice is written over it. Its lock
// keeps two processes apart until the swap; one that waited while another
// swapped the file away opens the name again. No link is followed, and a
// pipe of that name is not waited for.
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

// A directory opens for reading, as no other kind of name does on Win32 and
// OS/2, and then fails at the first read: it is refused at the open, as a
// file that cannot be read.
static int open_for_reading_only_a_file(const char* name)
{
    int descriptor = open_closed_on_exec(name, O_RDONLY);
    struct stat status;
    if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

IoCode system_open(HostHandle& handle, const char* name, OpenKind kind)
{
    int descriptor;
    if (kind == open_for_reading)
        descriptor = open_for_reading_only_a_file(name);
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
// rename (so is any name on a file system that swaps none). Once the name is
// given the file is in place, whole: the close that lets the lock go then
// has nothing left to fail.
IoCode system_put_in_place(HostHandle handle, const char* beside, const char* name)
{
    IoCode code = 0;
    if (syscall(SYS_renameat2, AT_FDCWD, beside, AT_FDCWD, name, rename_exchange) != 0
        && rename(beside, name) != 0) {
        code = (IoCode)errno;
        unlink(beside);
    }
    close((int)handle);
    return code;
}

// The file beside goes while its lock is held, so that no other process has
// begun to write it; one that waits for it opens the name again.
void system_drop_beside(HostHandle handle, const char* beside)
{
    unlink(beside);
    close((int)handle);
}

IoCode system_remove(const char* name)
{
    return unlink(name) == 0 ? 0 : (IoCode)errno;
}

uint32_t process_number()
{
    return (uint32_t)getpid();
}

static const unsigned rename_noreplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>

// A file system that takes no RENAME_NOREPLACE gets a link and an unlink,
// which never replace either (a kill between them leaves both names).
IoCode system_move_to_free_name(const char* from, const char* to)
{
    struct stat status;
    if (fstatat(AT_FDCWD, from, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return 0;
    int result = (int)syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, rename_noreplace);
    if (result != 0 && errno == EINVAL) {
        result = link(from, to);
        if (result == 0)
            unlink(from);
    }
    if (result == 0)
        return 0;
    IoCode code = errno == EEXIST ? io_name_taken : (IoCode)errno;
    // Another taker (the fallback's postit.cmd) may have moved it meanwhile.
    return fstatat(AT_FDCWD, from, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT ? 0 : code;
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

// The file whose lock the process holds, as it was when the name named it;
// no descriptor: none held, and every file counts as the locked one.
static int locked_descriptor = -1;
static struct stat locked_file;

static bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

static volatile sig_atomic_t bound_passed;

static void end_the_wait(int)
{
    bound_passed = 1;
}

// Waits for the lock of descriptor: 0, the host's error, or EWOULDBLOCK once
// the bound has passed. The timer is set at the first wait that must block,
// for all the waits of one hold_exclusive_lock; its signal interrupts the
// wait, and comes again every tenth of a second in case the first came just
// before a wait began.
static int wait_for_lock(int descriptor, uint32_t seconds, bool& timer_set)
{
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK)
        return errno;
    if (!timer_set) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = end_the_wait;  // no SA_RESTART: the wait ends
        sigaction(SIGALRM, &action, nullptr);
        struct itimerval timer = {{0, 100000}, {(time_t)seconds, 0}};
        setitimer(ITIMER_REAL, &timer, nullptr);
        timer_set = true;
    }
    while (!bound_passed) {
        if (flock(descriptor, LOCK_EX) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return EWOULDBLOCK;
}

// The directory of the first file locked, held with it until the process
// ends; no descriptor: none held.
static int locked_directory = -1;

// Waits for the lock of the directory that holds name: 0, or EWOULDBLOCK
// once the bound has passed. A directory that cannot be opened or locked
// is passed over.
static int lock_directory_of(const char* name, uint32_t seconds, bool& timer_set)
{
    Str255 directory = directory_of(name, strlen(name));
    if (directory.length == 0)
        directory = text_of(".");
    char host_directory[256];
    copy_to_zero_terminated(directory, host_directory);
    int descriptor = open_closed_on_exec(host_directory, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return 0;
    int error = wait_for_lock(descriptor, seconds, timer_set);
    if (error == 0)
        locked_directory = descriptor;
    else
        close(descriptor);
    return error == EWOULDBLOCK ? error : 0;
}

// An editor that saves by renaming a new file over the name (sed -i, and
// most editors' backup copies) leaves a lock on the old file, which the next
// requests no longer open: once it is locked, the name is looked up again,
// and where another file has taken it, that one is locked instead. The
// holder of the old file's lock still goes on beside the next request that
// locks the new one, so the file's directory, which no save renames, is
// locked first: the requests follow one another whatever file the name
// names. Other programs lock the file alone, and wait for it as before.
LockOutcome hold_exclusive_lock(const Str255& name, uint32_t seconds)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    bool timer_set = false;
    LockOutcome outcome = lock_held;
    if (locked_directory < 0 && lock_directory_of(host_name, seconds, timer_set) == EWOULDBLOCK)
        outcome = lock_busy;
    for (; outcome == lock_held;) {
        // Close-on-exec: a program that postit.cmd leaves running must not keep the lock.
        int descriptor = open_closed_on_exec(host_name, O_RDONLY);
        if (descriptor < 0) {
            outcome = lock_not_opened;
            break;
        }
        int error = wait_for_lock(descriptor, seconds, timer_set);
        if (error == EWOULDBLOCK) {
            close(descriptor);
            outcome = lock_busy;
            break;
        }
        struct stat held;
        struct stat named;
        bool known = error == 0 && fstat(descriptor, &held) == 0;
        if (known && (stat(host_name, &named) != 0 || !same_file(held, named))) {
            close(descriptor);
            continue;
        }
        if (locked_descriptor >= 0)
            close(locked_descriptor);
        locked_descriptor = -1;
        // On a file system without locks: go on unserialised.
        if (!known) {
            close(descriptor);
            break;
        }
        locked_descriptor = descriptor;
        locked_file = held;
        break;
    }
    if (timer_set) {
        struct itimerval off;
        memset(&off, 0, sizeof off);
        setitimer(ITIMER_REAL, &off, nullptr);
        bound_passed = 0;
    }
    return outcome;
}

// Whether a file looked up (result: of fstat or stat) is the locked one.
static bool is_locked(int result, const struct stat& status)
{
    return locked_descriptor < 0 || (result == 0 && same_file(status, locked_file));
}

bool is_locked_file(const TextFile& file)
{
    struct stat status;
    return is_locked(fstat((int)file.handle, &status), status);
}

bool name_holds_locked_file(const Str255& name)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    struct stat status;
    return is_locked(stat(host_name, &status), status);
}

// The C library's words for the errors a sysop meets here, each code with
// its words: the codes go into one table and the words into one text, one
// after another, which the program's start need not relocate, as it would a
// table of pointers to them. Linux's error numbers are all below 256.
#define ERROR_WORDS(each) \
    each(EPERM, "Operation not permitted") \
    each(ENOENT, "No such file or directory") \
    each(EIO, "Input/output error") \
    each(ENXIO, "No such device or address") \
    each(E2BIG, "Argument list too long") \
    each(ENOEXEC, "Exec format error") \
    each(EBADF, "Bad file descriptor") \
    each(EAGAIN, "Resource temporarily unavailable") \
    each(ENOMEM, "Cannot allocate memory") \
    each(EACCES, "Permission denied") \
    each(EBUSY, "Device or resource busy") \
    each(EEXIST, "File exists") \
    each(ENODEV, "No such device") \
    each(ENOTDIR, "Not a directory") \
    each(EISDIR, "Is a directory") \
    each(EINVAL, "Invalid argument") \
    each(ENFILE, "Too many open files in system") \
    each(EMFILE, "Too many open files") \
    each(ETXTBSY, "Text file busy") \
    each(EFBIG, "File too large") \
    each(ENOSPC, "No space left on device") \
    each(ESPIPE, "Illegal seek") \
    each(EROFS, "Read-only file system") \
    each(EPIPE, "Broken pipe") \
    each(ENAMETOOLONG, "File name too long") \
    each(ELOOP, "Too many levels of symbolic links") \
    each(EDQUOT, "Disk quota exceeded") \
    each(ESTALE, "Stale file handle")

#define CODE_OF(code, words) code,
#define WORDS_OF(code, words) words "\0"

Str255 error_text(IoCode code)
{
    static const uint8_t codes[] = {ERROR_WORDS(CODE_OF)};
    static const char words[] = ERROR_WORDS(WORDS_OF);
    const char* found = words;
    for (uint8_t each : codes) {
        if (each == code)
            return text_of(found);
        found += strlen(found) + 1;
    }
    return text_of("Unknown error");
}
