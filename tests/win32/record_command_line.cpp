// A COMSPEC for the end-to-end suite: appends the command line it was started
// with, byte for byte as the system gives it, and a line feed to comspec.log
// in its current directory.
#include <windows.h>

#include <cstring>

int main()
{
    const char* line = GetCommandLineA();
    HANDLE log = CreateFileA("comspec.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return 1;
    DWORD put = 0;
    BOOL ok = WriteFile(log, line, (DWORD)std::strlen(line), &put, nullptr)
              && WriteFile(log, "\n", 1, &put, nullptr);
    CloseHandle(log);
    return ok ? 0 : 1;
}
