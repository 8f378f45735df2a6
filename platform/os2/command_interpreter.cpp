// COMSPEC for tarnic4 under the DOSCALLS stand-in: the command interpreter
// that tarnic4 starts after a new account, a file named exactly COMSPEC beside
// it. It gets the command line "<dir>\/C postit.cmd" as its one argument,
// reads <dir>postit.cmd as an OS/2 name (platform/os2/names.h) and runs that
// file with /bin/sh in the current directory. The shell takes this process's
// place, so tarnic4's wait ends with the script and its status is ours.
#include <string.h>
#include <unistd.h>

#include "platform/os2/names.h"

extern char** environ;

static void say(const char* text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// Finds "<dir>/C <name>": the last "/C" that a blank follows, so that a
// directory holding "/C" stays whole. False when there is none or no name.
static bool split_command_line(const char* line, size_t& dir_length, const char*& name, size_t& name_length)
{
    const char* switch_at = nullptr;
    for (const char* at = line; at[0] && at[1] && at[2]; at++) {
        if (at[0] == '/' && (at[1] == 'C' || at[1] == 'c') && at[2] == ' ')
            switch_at = at;
    }
    if (!switch_at)
        return false;
    dir_length = (size_t)(switch_at - line);
    name = switch_at + 2;
    while (*name == ' ')
        name++;
    name_length = strlen(name);
    while (name_length > 0 && name[name_length - 1] == ' ')
        name_length--;
    return name_length > 0;
}

int main(int argc, char** argv)
{
    size_t dir_length = 0;
    const char* name = nullptr;
    size_t name_length = 0;
    if (argc != 2 || !split_command_line(argv[1], dir_length, name, name_length)) {
        say("usage: COMSPEC \"<dir>/C <command file>\"\n");
        return 2;
    }
    static char os2_name[8192];
    static char script[8192];
    if (dir_length + name_length >= sizeof os2_name) {
        say("COMSPEC: command file name too long\n");
        return 2;
    }
    memcpy(os2_name, argv[1], dir_length);
    memcpy(os2_name + dir_length, name, name_length);
    os2_name[dir_length + name_length] = 0;
    if (!linux_path_of(os2_name, script, sizeof script)) {
        say("COMSPEC: command file name too long\n");
        return 2;
    }
    char shell[] = "/bin/sh";
    char* words[] = {shell, script, nullptr};
    execve(shell, words, environ);
    say("COMSPEC: cannot run /bin/sh\n");
    return 127;
}
