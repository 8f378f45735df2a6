// COMSPEC for Linux: the command interpreter that tarnic starts after a new
// account. tarnic gives it the words "<dir>/C" and "postit.cmd"; it runs
// /bin/sh <dir>postit.cmd in the current directory and ends with its status.
// Like tarnic it makes its system calls itself, so starting it costs no more
// than the kernel's exec.
#include <string.h>

#include "host/linux_kernel.h"

extern char** environ;

static void say(const char* text)
{
    kernel(SYS_write, 2, (long)text, (long)strlen(text));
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
    char shell[] = "/bin/sh";
    char* words[] = {shell, script, nullptr};
    kernel(SYS_execve, (long)shell, (long)words, (long)environ);
    say("COMSPEC: cannot run /bin/sh\n");
    return 127;
}
