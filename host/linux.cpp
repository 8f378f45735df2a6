// The Linux host: the kernel's system calls, made directly, nothing that
// allocates or buffers, and nothing that needs the C library's start. It hides
// that a signal can interrupt a read or write, that a closed standard output
// raises SIGPIPE and a file-size limit SIGXFSZ (both ignored, so the write
// reports EPIPE or EFBIG), and takes the kernel's time zone from gettimeofday.
#include "host/calendar.h"
#include "host/host_system.h"
#include "host/linux_kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
extern char* program_invocation_name;  // argv[0], kept by the start of the program

static long kernel_open(const char* name, int flags, int mode = 0)
{
    return kernel(SYS_openat, AT_FDCWD, (long)name, flags, mode);
}

static long kernel_close(int descriptor)
{
    return kernel(SYS_close, descriptor);
}

// A read or write, repeated while a signal interrupts it.
static long kernel_transfer(long number, int descriptor, const void* bytes, size_t size)
{
    long result;
    do
        result = kernel(number, descriptor, (long)bytes, (long)size);
    while (result == -EINTR);
    return result;
}

const char host_line_end[] = "\n";
const uint8_t host_separator = '/';

// The kernel's own record: SIG_IGN and SIG_DFL need no restorer.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

static void set_signal(int number, void (*handler)(int))
{
    KernelSignalAction action = {handler, 0, nullptr, 0};
    kernel(SYS_rt_sigaction, number, (long)&action, 0, sizeof action.mask);
}

// A standard descriptor that the web server left closed would be handed to the
// next file opened, and the page written into it. Hold each such place with
// /dev/null opened read-only: reading it is the end of the input, writing to
// it fails like writing to a closed stream.
static void hold_closed_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; descriptor++) {
        if (kernel(SYS_fcntl, descriptor, F_GETFD) == -EBADF)
            kernel_open("/dev/null", O_RDONLY);
    }
}

void start_host()
{
    hold_closed_standard_descriptors();
    set_signal(SIGPIPE, SIG_IGN);
    set_signal(SIGXFSZ, SIG_IGN);
    start_standard_streams();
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
    long length = kernel(SYS_readlinkat, AT_FDCWD, (long)"/proc/self/exe", (long)path, sizeof path - 1);
    if (!failed(length)) {
        directory = directory_of(path, (size_t)length);
    } else {
        const char* first_word = program_invocation_name ? program_invocation_name : "";
        directory = directory_of(first_word, strlen(first_word));
    }
    known = true;
    return directory;
}

HostHandle system_standard_handle(StandardStream stream)
{
    return (HostHandle)stream;  // descriptors 0, 1 and 2
}

IoCode system_open(HostHandle& handle, const char* name, OpenKind kind)
{
    long descriptor;
    if (kind == open_for_reading)
        descriptor = kernel_open(name, O_RDONLY | O_CLOEXEC);
    else if (kind == open_for_update)
        descriptor = kernel_open(name, O_RDWR | O_CLOEXEC);
    else
        descriptor = kernel_open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);  // cut to size at the close
    if (failed(descriptor))
        return (IoCode)-descriptor;
    handle = descriptor;
    return 0;
}

IoCode system_read(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count)
{
    long got = kernel_transfer(SYS_read, (int)handle, bytes, (size_t)size);
    if (failed(got))
        return (IoCode)-got;
    count = (int32_t)got;
    return 0;
}

IoCode system_write(HostHandle handle, const uint8_t* bytes, int32_t size, int32_t& count)
{
    long put = kernel_transfer(SYS_write, (int)handle, bytes, (size_t)size);
    if (failed(put))
        return (IoCode)-put;
    count = (int32_t)put;
    return 0;
}

IoCode system_seek(HostHandle handle, int64_t offset, SeekFrom from, int64_t& position)
{
    long at = kernel(SYS_lseek, (int)handle, (long)offset, from == seek_from_end ? SEEK_END : SEEK_SET);
    if (failed(at))
        return (IoCode)-at;
    position = at;
    return 0;
}

IoCode system_set_size(HostHandle handle, int64_t size)
{
    long result = kernel(SYS_ftruncate, (int)handle, (long)size);
    if (failed(result))
        return (IoCode)-result;
    return 0;
}

IoCode system_close(HostHandle handle)
{
    long result = kernel_close((int)handle);
    if (failed(result))
        return (IoCode)-result;
    return 0;
}

IoCode system_flush_to_disk(HostHandle handle)
{
    long result = kernel(SYS_fdatasync, (int)handle);
    if (failed(result))
        return (IoCode)-result;
    return 0;
}

bool names_device(const Str255&)
{
    return false;  // a Linux file name never opens a device by its name alone
}

bool system_is_device_or_pipe(HostHandle handle)
{
    struct stat status;
    if (failed(kernel(SYS_newfstatat, (int)handle, (long)"", (long)&status, AT_EMPTY_PATH)))
        return false;
    return S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode);
}

void system_write_error(const char* bytes, int32_t count)
{
    while (count > 0) {
        long put = kernel_transfer(SYS_write, 2, bytes, (size_t)count);
        if (put <= 0)
            return;
        bytes += put;
        count -= (int32_t)put;
    }
}

void system_exit(int32_t status)
{
    for (;;)
        kernel(SYS_exit_group, status);
}

bool hold_exclusive_lock(const Str255& name)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    // Close-on-exec: a program that postit.cmd leaves running must not keep the lock.
    long descriptor = kernel_open(host_name, O_RDONLY | O_CLOEXEC);
    if (failed(descriptor))
        return false;
    for (;;) {
        long result = kernel(SYS_flock, descriptor, LOCK_EX);
        if (result == 0 || result != -EINTR)
            break;  // on a file system without locks: go on unserialised
    }
    return true;
}

// Splits text into words at blanks; a blank inside a pair of double or single
// quotes does not split, and the quotes stay in the word. The words are made
// zero-terminated in place in storage.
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
        char quote = 0;
        while (i < text.length && (quote || storage[i] != ' ')) {
            if (quote && storage[i] == quote)
                quote = 0;
            else if (!quote && (storage[i] == '"' || storage[i] == '\''))
                quote = storage[i];
            i++;
        }
        if (i < text.length)
            storage[i++] = 0;
    }
    return count;
}

struct ChildStart {
    const char* path;
    char** words;
    int report;  // the writing end of the pipe that carries a failed execve's error
};

[[noreturn]] static void run_child(ChildStart* start)
{
    set_signal(SIGPIPE, SIG_DFL);
    set_signal(SIGXFSZ, SIG_DFL);
    int32_t failure = (int32_t)kernel(SYS_execve, (long)start->path, (long)start->words, (long)environ);
    kernel_transfer(SYS_write, start->report, &failure, sizeof failure);
    for (;;)
        kernel(SYS_exit_group, 127);
}

// The child shares the parent's memory, on a stack of its own, and the parent
// sleeps until the child has called execve or ended (vfork): no copy of the
// address space is made for a child that only starts another program.
#if defined(__x86_64__)
static long start_child(ChildStart& start, uint8_t* stack_top)
{
    long result;
    register long flags __asm__("rdi") = CLONE_VM | CLONE_VFORK | SIGCHLD;
    register uint8_t* stack __asm__("rsi") = stack_top;
    register long parent_tid __asm__("rdx") = 0;
    register long child_tid __asm__("r10") = 0;
    register long tls __asm__("r8") = 0;
    register ChildStart* child_start __asm__("r12") = &start;
    __asm__ volatile("syscall\n\t"
                     "test %%rax, %%rax\n\t"
                     "jnz 1f\n\t"
                     "mov %%r12, %%rdi\n\t"  // in the child, on its own stack
                     "call %P[run]\n\t"
                     "hlt\n"
                     "1:"
                     : "=a"(result)
                     : "a"((long)SYS_clone), "r"(flags), "r"(stack), "r"(parent_tid), "r"(child_tid), "r"(tls),
                       "r"(child_start), [run] "i"(run_child)
                     : "rcx", "r11", "memory");
    return result;
}
#else
static long start_child(ChildStart& start, uint8_t*)
{
    long child = kernel(SYS_clone, SIGCHLD);  // fork
    if (child == 0)
        run_child(&start);
    return child;
}
#endif

int32_t start_program(const Str255& program_name, const Str255& command_line)
{
    static char name_storage[256];
    static char line_storage[256];
    static char* words[260];
    char path[256];
    copy_to_zero_terminated(program_name, path);
    int count = split_words(program_name, name_storage, words, 128);
    count += split_words(command_line, line_storage, words + count, 128);
    words[count] = nullptr;

    // A program that is missing or not executable fails the start at once,
    // with the error execve would give, and no child is made for it.
    long usable = kernel(SYS_faccessat, AT_FDCWD, (long)path, X_OK);
    if (failed(usable))
        return (int32_t)-usable;

    // Close-on-exec: nothing the child starts can hold the writing end open.
    int report[2];
    long result = kernel(SYS_pipe2, (long)report, O_CLOEXEC);
    if (failed(result))
        return (int32_t)-result;
    ChildStart start = {path, words, report[1]};
    // Not on the caller's stack: its page is touched only when a child is made.
    alignas(16) static uint8_t child_stack[4096];
    long child = start_child(start, child_stack + sizeof child_stack);
    if (failed(child)) {
        kernel_close(report[0]);
        kernel_close(report[1]);
        return (int32_t)-child;
    }
    for (;;) {
        int status;
        long ended = kernel(SYS_wait4, child, (long)&status, 0, 0);
        if (ended == child || ended == -ECHILD)
            break;
    }
    kernel_close(report[1]);
    int32_t failure = 0;
    long got = kernel_transfer(SYS_read, report[0], &failure, sizeof failure);
    kernel_close(report[0]);
    return got == (long)sizeof failure ? failure : 0;
}

// The kernel's own zone: the system call, not the C library's wrapper.
static void clock_reading(int64_t& local_seconds, int32_t& microseconds)
{
    struct timeval now;
    struct timezone zone;
    memset(&zone, 0, sizeof zone);
    kernel(SYS_gettimeofday, (long)&now, (long)&zone);
    local_seconds = (int64_t)now.tv_sec - 60 * (int64_t)zone.tz_minuteswest;
    microseconds = (int32_t)now.tv_usec;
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
