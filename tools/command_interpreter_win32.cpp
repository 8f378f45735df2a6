// COMSPEC for Win32: the program that tarnicw starts after a new account, a
// file named exactly COMSPEC beside it. tarnicw gives it the command line
// "<dir>/C postit.cmd"; it runs <dir>postit.cmd through the command
// interpreter that the environment variable COMSPEC names (cmd.exe), in the
// current directory, waits, and ends with the interpreter's status.
#include <string.h>
#include <windows.h>

static void say(const char* text)
{
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &put, nullptr);
}

static bool is_blank(char character)
{
    return character == ' ' || character == '\t';
}

// The command line after the program's own name and the blanks behind it.
static const char* arguments_of(const char* line)
{
    if (*line == '"') {
        line++;
        while (*line && *line != '"')
            line++;
        if (*line == '"')
            line++;
    } else {
        while (*line && !is_blank(*line))
            line++;
    }
    while (is_blank(*line))
        line++;
    return line;
}

// Finds "<dir>/C <name>": the last "/C" that a blank follows, so that a
// directory holding blanks stays whole. False when there is none or no name.
static bool split_arguments(const char* arguments, size_t& dir_length, const char*& name,
                            size_t& name_length)
{
    const char* switch_at = nullptr;
    for (const char* at = arguments; at[0] && at[1] && at[2]; at++) {
        if (at[0] == '/' && at[1] == 'C' && is_blank(at[2]))
            switch_at = at;
    }
    if (!switch_at)
        return false;
    dir_length = (size_t)(switch_at - arguments);
    name = switch_at + 2;
    while (is_blank(*name))
        name++;
    name_length = strlen(name);
    while (name_length > 0 && is_blank(name[name_length - 1]))
        name_length--;
    return name_length > 0;
}

static void append(char* text, size_t& length, const char* bytes, size_t count)
{
    memcpy(text + length, bytes, count);
    length += count;
}

int main()
{
    const char* arguments = arguments_of(GetCommandLineA());
    size_t dir_length = 0;
    size_t name_length = 0;
    const char* name = nullptr;
    if (!split_arguments(arguments, dir_length, name, name_length)) {
        say("usage: COMSPEC <dir>/C <command file>\r\n");
        return 2;
    }
    char interpreter[MAX_PATH];
    DWORD interpreter_length = GetEnvironmentVariableA("COMSPEC", interpreter, sizeof interpreter);
    bool named = interpreter_length > 0 && interpreter_length < sizeof interpreter;
    if (!named)
        memcpy(interpreter, "cmd.exe", 8);  // searched for on the path
    interpreter_length = (DWORD)strlen(interpreter);

    // "<interpreter>" /C ""<dir><name>"": cmd.exe drops the outer pair of
    // quotes after /C and keeps the inner pair around the file name.
    static char command[2 * MAX_PATH + 1024];
    if (interpreter_length + dir_length + name_length + 16 > sizeof command) {
        say("COMSPEC: command file name too long\r\n");
        return 2;
    }
    size_t length = 0;
    append(command, length, "\"", 1);
    append(command, length, interpreter, interpreter_length);
    append(command, length, "\" /C \"\"", 7);
    append(command, length, arguments, dir_length);
    append(command, length, name, name_length);
    append(command, length, "\"\"", 2);
    command[length] = 0;

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    if (!CreateProcessA(named ? interpreter : nullptr, command, nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
        say("COMSPEC: cannot start the command interpreter\r\n");
        return 127;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(started.hProcess, &status);
    ExitProcess(status);
}
