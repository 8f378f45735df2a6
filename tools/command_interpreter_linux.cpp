// COMSPEC for Linux: the command interpreter that tarnic starts after a new
// account. tarnic gives it the words "<dir>/C" and "postit.cmd"; it runs
// <dir>postit.cmd in the current directory and ends with its status: itself
// when the file is executable and begins with "#!" (the kernel starts the
// interpreter it names, one process start less than through a shell), through
// /bin/sh otherwise. Like tarnic it is linked statically with musl, whose
// start costs next to nothing beside the kernel's exec.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static void say(const char* text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// Whether the command file is executable and begins with "#!".
static bool starts_itself(const char* script)
{
    if (access(script, X_OK) != 0)
        return false;
    int descriptor = open(script, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    char start[2] = {0, 0};
    ssize_t got = read(descriptor, start, sizeof start);
    close(descriptor);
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
        execve(script, alone, environ);
        // Not started after all (no such interpreter, say): as before, through the shell.
    }
    char shell[] = "/bin/sh";
    char* words[] = {shell, script, nullptr};
    execve(shell, words, environ);
    say("COMSPEC: cannot run /bin/sh\n");
    return 127;
}
