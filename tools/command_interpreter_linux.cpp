// COMSPEC for Linux: the command interpreter that tarnic starts after a new
// account. tarnic gives it the words "<dir>/C" and "postit.cmd"; it runs
// <dir>postit.cmd in the current directory and ends with its status: itself
// when the file is executable and begins with "#!" (the kernel starts the
// interpreter it names, one process start less than through a shell), through
// /bin/sh otherwise. Like tarnic it makes its system calls itself, so starting
// it costs no more than the kernel's exec.
#include <fcntl.h>
#include <string.h>

#include "host/linux_kernel.h"

extern char** environ;

static void say(const char* text)
{
    kernel(SYS_write, 2, (long)text, (long)strlen(text));
}

// Whether the command file is executable and begins with "#!".
static bool starts_itself(const char* script)
{
    if (failed(kernel(SYS_faccessat, AT_FDCWD, (long)script, X_OK)))
        return false;
    long descriptor = kernel(SYS_openat, AT_FDCWD, (long)script, O_RDONLY | O_CLOEXEC);
    if (failed(descriptor))
        return false;
    char start[2] = {0, 0};
    long got = kernel(SYS_read, descriptor, (long)start, sizeof start);
    kernel(SYS_close, descriptor);
    return got == 2 && start[0] == '#' && start[1] == '!';
}

int main(int argc, char** argv)
{
    size_t word_length = argc == 3 ? strlen(argv[1]) : 0;
    if (word_length < 2 || memcmp(argv[1] + word_length - 2, "/C", 2) != 0) {
        say("usage: COMSPEC <dir>/C <command file>\n");
        return 2;
    }
    static char script[8192];
    size_t dir_length = word_length - 2;
    size_t name_length = strlen(argv[2]);
    if (dir_length + name_length >= sizeof script) {
        say("COMSPEC: command file name too long\n");
        return 2;
    }
    memcpy(script, argv[1], dir_length);
    memcpy(script + dir_length, argv[2], name_length + 1);
    if (starts_itself(script)) {
        char* alone[] = {script, nullptr};
        kernel(SYS_execve, (long)script, (long)alone, (long)environ);
        // Not started after all (no such interpreter, say): as before, through the shell.
    }
    char shell[] = "/bin/sh";
    char* words[] = {shell, script, nullptr};
    kernel(SYS_execve, (long)shell, (long)words, (long)environ);
    say("COMSPEC: cannot run /bin/sh\n");
    return 127;
}
