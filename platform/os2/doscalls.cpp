// A stand-in of DOSCALLS on Linux, so that tarnic4 builds with g++ and runs
// here. It gives the program what OS/2 gives it: an environment segment that
// holds the environment's entries, then the program's fully qualified name
// ("C:" and its Linux path with "\" for "/"), then the command line, reached
// through the process information block; names read the OS/2 way
// (platform/os2/names.h); handles 0, 1 and 2 for the standard streams; OS/2
// return codes instead of errno values; a write to a closed pipe that fails
// with ERROR_BROKEN_PIPE instead of raising a signal; a DosMove that takes no
// name in use and a DosDelete that removes no directory and no read-only
// file. The end of an unnamed pipe whose writer has gone is reported as
// ERROR_BROKEN_PIPE, the way the host file must expect from OS/2.
#include "platform/os2/doscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/os2/names.h"

static PIB process_block;
static TIB thread_block;

static char* put_text(char* at, const char* text)
{
    size_t length = strlen(text);
    memcpy(at, text, length + 1);
    return at + length + 1;
}

// What the OS/2 loader sets up before the program runs. The C library hands
// the arguments and environment to its start functions.
__attribute__((constructor)) static void start_os2_process(int argc, char** argv, char** envp)
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    static char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        length = 0;
        if (argc > 0)
            length = (ssize_t)(strlen(argv[0]) < sizeof path - 1 ? strlen(argv[0]) : sizeof path - 1);
        memcpy(path, argc > 0 ? argv[0] : "", (size_t)length);
    }
    path[length] = 0;
    static char name[4096 + 2];
    if (!os2_name_of(path, name, sizeof name))
        name[0] = 0;

    size_t size = 1 + strlen(name) + 1 + 2;
    for (char** entry = envp; entry && *entry; entry++)
        size += strlen(*entry) + 1;
    for (int i = 0; i < argc; i++)
        size += strlen(argv[i]) + 1;
    char* segment = (char*)calloc(size + 1, 1);
    if (!segment)
        _exit(ERROR_NOT_ENOUGH_MEMORY);

    char* at = segment;
    for (char** entry = envp; entry && *entry; entry++)
        at = put_text(at, *entry);
    *at++ = 0;
    at = put_text(at, name);
    process_block.pib_pchenv = segment;
    process_block.pib_pchcmd = at;
    // The command line: the program's name, a zero, the arguments joined by
    // blanks, a zero, and one more zero.
    at = put_text(at, argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; i++) {
        size_t word = strlen(argv[i]);
        memcpy(at, argv[i], word);
        at += word;
        if (i + 1 < argc)
            *at++ = ' ';
    }
    *at++ = 0;
    *at = 0;
    process_block.pib_ulpid = (ULONG)getpid();
    process_block.pib_ulppid = (ULONG)getppid();
    thread_block.tib_ordinal = 1;
}

APIRET DosGetInfoBlocks(PTIB* thread, PPIB* process)
{
    if (thread)
        *thread = &thread_block;
    if (process)
        *process = &process_block;
    return NO_ERROR;
}

static int descriptor_of(HFILE handle)
{
    return (int)handle;
}

APIRET DosOpen(PCSZ name, PHFILE handle, PULONG action, ULONG size, ULONG attribute,
               ULONG open_flags, ULONG open_mode, PEAOP2 extended_attributes)
{
    (void)attribute;
    (void)extended_attributes;
    char path[4096];
    if (!linux_path_of(name, path, sizeof path))
        return ERROR_FILENAME_EXCED_RANGE;
    ULONG if_exists = open_flags & 0x0F;
    ULONG if_new = open_flags & 0xF0;
    if (if_exists > OPEN_ACTION_REPLACE_IF_EXISTS || (if_new != OPEN_ACTION_FAIL_IF_NEW &&
                                                      if_new != OPEN_ACTION_CREATE_IF_NEW))
        return ERROR_INVALID_PARAMETER;
    if (if_exists == OPEN_ACTION_FAIL_IF_EXISTS && if_new == OPEN_ACTION_FAIL_IF_NEW)
        return ERROR_INVALID_PARAMETER;
    int flags;
    switch (open_mode & 0x07) {
    case OPEN_ACCESS_READONLY:
        flags = O_RDONLY;
        break;
    case OPEN_ACCESS_WRITEONLY:
        flags = O_WRONLY;
        break;
    case OPEN_ACCESS_READWRITE:
        flags = O_RDWR;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    // Linux shares every file with every opener; the deny modes are not kept.
    if (open_mode & OPEN_FLAGS_NOINHERIT)
        flags |= O_CLOEXEC;

    int descriptor = -1;
    ULONG taken = FILE_EXISTED;
    if (if_exists != OPEN_ACTION_FAIL_IF_EXISTS) {
        bool replace = if_exists == OPEN_ACTION_REPLACE_IF_EXISTS;
        descriptor = open(path, flags | (replace ? O_TRUNC : 0));
        taken = replace ? FILE_TRUNCATED : FILE_EXISTED;
        if (descriptor < 0 && errno != ENOENT)
            return os2_code_of(errno);
    }
    if (descriptor < 0 && if_new == OPEN_ACTION_CREATE_IF_NEW) {
        descriptor = open(path, flags | O_CREAT | O_EXCL, 0666);
        taken = FILE_CREATED;
        if (descriptor < 0 && errno == EEXIST)
            return ERROR_OPEN_FAILED;  // it exists, and the action says fail
        if (descriptor < 0 && errno != ENOENT)
            return os2_code_of(errno);
    }
    if (descriptor < 0) {
        // A missing directory is ERROR_PATH_NOT_FOUND; a missing file that the
        // action says not to create is ERROR_OPEN_FAILED.
        APIRET missing = os2_code_of_missing(path);
        return missing == ERROR_PATH_NOT_FOUND ? missing : ERROR_OPEN_FAILED;
    }
    if (taken != FILE_EXISTED && size > 0 && ftruncate(descriptor, (off_t)size) != 0) {
        APIRET code = os2_code_of(errno);
        close(descriptor);
        return code;
    }
    // OS/2 opens no directory as a file, as Linux does for reading.
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        return os2_code_of(EISDIR);
    }
    *handle = (HFILE)descriptor;
    if (action)
        *action = taken;
    return NO_ERROR;
}

static bool is_pipe(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

APIRET DosRead(HFILE handle, PVOID buffer, ULONG count, PULONG done)
{
    *done = 0;
    ssize_t got;
    do
        got = read(descriptor_of(handle), buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return os2_code_of(errno);
    if (got == 0 && count > 0 && is_pipe(descriptor_of(handle)))
        return ERROR_BROKEN_PIPE;
    *done = (ULONG)got;
    return NO_ERROR;
}

APIRET DosWrite(HFILE handle, CPVOID buffer, ULONG count, PULONG done)
{
    *done = 0;
    ssize_t put;
    do
        put = write(descriptor_of(handle), buffer, count);
    while (put < 0 && errno == EINTR);
    if (put < 0)
        return os2_code_of(errno);
    *done = (ULONG)put;
    return NO_ERROR;
}

APIRET DosQueryHType(HFILE handle, PULONG type, PULONG attribute)
{
    struct stat status;
    if (fstat(descriptor_of(handle), &status) != 0)
        return os2_code_of(errno);
    if (S_ISCHR(status.st_mode))
        *type = HANDTYPE_DEVICE;
    else if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        *type = HANDTYPE_PIPE;
    else
        *type = HANDTYPE_FILE;
    *attribute = 0;
    return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE handle, LONG distance, ULONG method, PULONG position)
{
    int whence;
    if (method == FILE_BEGIN)
        whence = SEEK_SET;
    else if (method == FILE_CURRENT)
        whence = SEEK_CUR;
    else if (method == FILE_END)
        whence = SEEK_END;
    else
        return ERROR_INVALID_FUNCTION;
    off_t at = lseek(descriptor_of(handle), (off_t)distance, whence);
    if (at < 0)
        return errno == EINVAL ? ERROR_NEGATIVE_SEEK : os2_code_of(errno);
    *position = (ULONG)at;
    return NO_ERROR;
}

APIRET DosSetFileSize(HFILE handle, ULONG size)
{
    if (ftruncate(descriptor_of(handle), (off_t)size) != 0)
        return os2_code_of(errno);
    return NO_ERROR;
}

APIRET DosClose(HFILE handle)
{
    if (close(descriptor_of(handle)) != 0)
        return os2_code_of(errno);
    return NO_ERROR;
}

APIRET DosResetBuffer(HFILE handle)
{
    if (fdatasync(descriptor_of(handle)) != 0)
        return os2_code_of(errno);
    return NO_ERROR;
}

// The clock's zone as DosGetDateTime reads it: minutes west of Greenwich.
static int32_t minutes_west()
{
    struct timeval clock;
    struct timezone zone;
    memset(&zone, 0, sizeof zone);
    syscall(SYS_gettimeofday, &clock, &zone);
    return zone.tz_minuteswest;
}

static void put_date_time(time_t seconds, int32_t west, FDATE& date, FTIME& time)
{
    time_t local = seconds - 60 * (time_t)west;
    struct tm fields;
    gmtime_r(&local, &fields);
    int year = fields.tm_year + 1900 - 1980;
    date.year = (USHORT)(year < 0 ? 0 : year);
    date.month = (USHORT)(fields.tm_mon + 1);
    date.day = (USHORT)fields.tm_mday;
    time.hours = (USHORT)fields.tm_hour;
    time.minutes = (USHORT)fields.tm_min;
    time.twosecs = (USHORT)(fields.tm_sec / 2);
}

// A Linux device, pipe or socket is no file that OS/2 would find by a path
// on a disk: the answer is ERROR_ACCESS_DENIED. Read-only is a file without
// any write permission bit.
APIRET DosQueryPathInfo(PCSZ name, ULONG level, PVOID information, ULONG size)
{
    if (level != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (size < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    char path[4096];
    if (!linux_path_of(name, path, sizeof path))
        return ERROR_FILENAME_EXCED_RANGE;
    struct stat status;
    if (stat(path, &status) != 0)
        return errno == ENOENT ? os2_code_of_missing(path) : os2_code_of(errno);
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return ERROR_ACCESS_DENIED;
    FILESTATUS3* file = (FILESTATUS3*)information;
    memset(file, 0, sizeof *file);
    int32_t west = minutes_west();
    put_date_time(status.st_ctime, west, file->fdateCreation, file->ftimeCreation);
    put_date_time(status.st_atime, west, file->fdateLastAccess, file->ftimeLastAccess);
    put_date_time(status.st_mtime, west, file->fdateLastWrite, file->ftimeLastWrite);
    file->cbFile = (ULONG)status.st_size;
    file->cbFileAlloc = (ULONG)(status.st_blocks * 512);
    file->attrFile = S_ISDIR(status.st_mode) ? FILE_DIRECTORY : FILE_NORMAL;
    if (!(status.st_mode & 0222))
        file->attrFile |= FILE_READONLY;
    return NO_ERROR;
}

// OS/2 deletes no directory and no read-only file.
APIRET DosDelete(PCSZ name)
{
    char path[4096];
    if (!linux_path_of(name, path, sizeof path))
        return ERROR_FILENAME_EXCED_RANGE;
    struct stat status;
    if (lstat(path, &status) == 0 && (S_ISDIR(status.st_mode) || !(status.st_mode & 0222)))
        return ERROR_ACCESS_DENIED;
    if (unlink(path) != 0)
        return errno == ENOENT ? os2_code_of_missing(path) : os2_code_of(errno);
    return NO_ERROR;
}

// OS/2 moves no file onto another: a new name that is taken is ERROR_ACCESS_DENIED.
APIRET DosMove(PCSZ old_name, PCSZ new_name)
{
    char from[4096];
    char to[4096];
    if (!linux_path_of(old_name, from, sizeof from) || !linux_path_of(new_name, to, sizeof to))
        return ERROR_FILENAME_EXCED_RANGE;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return NO_ERROR;
    if (errno == EEXIST)
        return ERROR_ACCESS_DENIED;
    if (errno == EXDEV)
        return ERROR_NOT_SAME_DEVICE;
    return errno == ENOENT ? os2_code_of_missing(from) : os2_code_of(errno);
}

// Linux's byte-range locks belong to the process and go when any handle of
// the file is closed, so the stand-in locks the whole file with flock on the
// handle's own open file instead. The program locks one range of a file,
// which makes the two alike here. OS/2's locks are mandatory, these are
// advisory: a range no read or write touches is the same under both.
APIRET DosSetFileLocks(HFILE handle, PFILELOCK unlock, PFILELOCK lock, ULONG timeout, ULONG flags)
{
    int descriptor = descriptor_of(handle);
    if (unlock && unlock->lRange != 0 && flock(descriptor, LOCK_UN) != 0)
        return os2_code_of(errno);
    if (!lock || lock->lRange == 0)
        return NO_ERROR;
    int kind = (flags & 1) ? LOCK_SH : LOCK_EX;
    if (timeout == SEM_INDEFINITE_WAIT) {
        while (flock(descriptor, kind) != 0) {
            if (errno != EINTR)
                return os2_code_of(errno);
        }
        return NO_ERROR;
    }
    for (ULONG waited = 0;; waited += 10) {
        if (flock(descriptor, kind | LOCK_NB) == 0)
            return NO_ERROR;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return os2_code_of(errno);
        if (waited >= timeout)
            return ERROR_LOCK_VIOLATION;
        usleep(10000);
    }
}

// The texts of a block of zero-terminated texts ended by an empty one, as a
// list for execve; null for no block. The list is the caller's to free.
static char** texts_of(const char* block)
{
    if (!block)
        return nullptr;
    size_t count = 0;
    for (const char* text = block; *text; text += strlen(text) + 1)
        count++;
    char** list = (char**)calloc(count + 1, sizeof *list);
    if (!list)
        return nullptr;
    size_t i = 0;
    for (const char* text = block; *text; text += strlen(text) + 1)
        list[i++] = (char*)text;
    return list;
}

static void name_failing_module(PCHAR failing_module, LONG size, PCSZ program_name)
{
    if (!failing_module || size <= 0)
        return;
    size_t length = strlen(program_name);
    if (length >= (size_t)size)
        length = (size_t)size - 1;
    memcpy(failing_module, program_name, length);
    failing_module[length] = 0;
}

// Runs the named program, found the OS/2 way relative to the current
// directory, with the first text of the argument string as its name and the
// second, the command line, as its one argument; waits for it to end. It
// inherits the standard streams and every handle opened without
// OPEN_FLAGS_NOINHERIT, and the caller's environment when none is given.
APIRET DosExecPgm(PCHAR failing_module, LONG failing_module_size, ULONG flags, PCSZ arguments,
                  PCSZ environment, PRESULTCODES result, PCSZ program_name)
{
    if (flags != EXEC_SYNC)
        return ERROR_INVALID_PARAMETER;
    char path[4096];
    if (!linux_path_of(program_name, path, sizeof path))
        return ERROR_FILENAME_EXCED_RANGE;
    char* words[3] = {(char*)program_name, nullptr, nullptr};
    if (arguments) {
        words[0] = (char*)arguments;
        words[1] = (char*)arguments + strlen(arguments) + 1;
    }
    extern char** environ;
    char** given = texts_of(environment);
    char** entries = given ? given : environ;

    // The child reports a failed execve through a pipe that the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        free(given);
        return os2_code_of(errno);
    }
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        free(given);
        return os2_code_of(error);
    }
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        execve(path, words, entries);
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    free(given);
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == (ssize_t)sizeof error) {
        name_failing_module(failing_module, failing_module_size, program_name);
        return error == ENOENT ? os2_code_of_missing(path) : os2_code_of(error);
    }
    if (result) {
        if (WIFEXITED(status)) {
            result->codeTerminate = TC_EXIT;
            result->codeResult = (ULONG)WEXITSTATUS(status);
        } else {
            int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            bool killed = signal_number == SIGKILL || signal_number == SIGTERM;
            result->codeTerminate = killed ? TC_KILLPROCESS : TC_TRAP;
            result->codeResult = (ULONG)signal_number;
        }
    }
    return NO_ERROR;
}

// The clock as OS/2 keeps it: local time without a time zone rule, which here
// is the kernel's own zone (the system call; the C library's wrapper reports
// none), as the Linux program reads it.
APIRET DosGetDateTime(PDATETIME now)
{
    struct timeval clock;
    struct timezone zone;
    memset(&zone, 0, sizeof zone);
    if (syscall(SYS_gettimeofday, &clock, &zone) != 0)
        return os2_code_of(errno);
    time_t local = clock.tv_sec - 60 * (time_t)zone.tz_minuteswest;
    struct tm fields;
    gmtime_r(&local, &fields);
    now->hours = (UCHAR)fields.tm_hour;
    now->minutes = (UCHAR)fields.tm_min;
    now->seconds = (UCHAR)fields.tm_sec;
    now->hundredths = (UCHAR)(clock.tv_usec / 10000);
    now->day = (UCHAR)fields.tm_mday;
    now->month = (UCHAR)(fields.tm_mon + 1);
    now->year = (USHORT)(fields.tm_year + 1900);
    now->timezone = (SHORT)zone.tz_minuteswest;
    now->weekday = (UCHAR)fields.tm_wday;
    return NO_ERROR;
}

// Ending the one thread ends the process as well. Linux keeps only the low
// eight bits of the exit code.
VOID DosExit(ULONG action, ULONG result)
{
    (void)action;
    _exit((int)result);
}
