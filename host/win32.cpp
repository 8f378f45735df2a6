// The Win32 host: kernel32 calls only, ANSI forms. It hides that the standard
// handles come from GetStdHandle and errors from GetLastError; that a pipe
// whose writer has gone reports ERROR_BROKEN_PIPE instead of a read of no
// bytes; that file names are read in the ANSI or the OEM code page as the
// process sets it (chosen once at start to match the console); that a file
// held open elsewhere cannot be opened unless every open shares reading and
// writing, nor replaced at all; and that byte-range locks are mandatory, so
// the lock on the users file covers one byte no read or write ever touches.
// No byte of the text is converted: what the logic writes reaches the file or
// the pipe as it is.
#include "host/host_system.h"
#include "host/win32_rules.h"

#include <windows.h>

const char host_line_end[] = "\r\n";
const uint8_t host_separator = '\\';

static IoCode last_error()
{
    return (IoCode)GetLastError();
}

static HANDLE handle_of(HostHandle handle)
{
    return (HANDLE)handle;
}

static const uint16_t oem_code_pages[] = {
    437, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869,
};

static bool is_oem_code_page(uint32_t code_page)
{
    for (uint16_t oem : oem_code_pages) {
        if (code_page == oem)
            return true;
    }
    return false;
}

bool file_apis_use_oem(uint32_t console_input, uint32_t console_output, uint32_t oem)
{
    if (console_input == oem && console_output == oem)
        return true;
    return is_oem_code_page(console_input) && is_oem_code_page(console_output);
}

// Names typed at an OEM console are OEM bytes; read them as such.
void start_host()
{
    if (file_apis_use_oem(GetConsoleCP(), GetConsoleOutputCP(), GetOEMCP()))
        SetFileApisToOEM();
    start_standard_streams();
}

void hold_group_only_in(const Str255&) {}

// The block is taken anew for each lookup, so a change made since is seen.
Str255 get_env(const Str255& name)
{
    Str255 value;
    value.length = 0;
    char* block = GetEnvironmentStrings();
    if (!block)
        return value;
    for (const char* entry = block; *entry; entry += strlen(entry) + 1) {
        if (environment_entry_matches(entry, name, value))
            break;
    }
    FreeEnvironmentStringsA(block);
    return value;
}

Str255 program_dir()
{
    char path[260];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return directory_of(path, length);
}

HostHandle system_standard_handle(StandardStream stream)
{
    static const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return (HostHandle)GetStdHandle(which[stream]);
}

// Every open shares reading and writing, so a file that one operation still
// holds can be opened by the next, and a started program inherits the handle.
IoCode system_open(HostHandle& handle, const char* name, OpenKind kind)
{
    SECURITY_ATTRIBUTES inheritable;
    memset(&inheritable, 0, sizeof inheritable);
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    DWORD access = GENERIC_READ;
    if (kind != open_for_reading)
        access |= GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if (kind == open_replacing || kind == open_beside)
        disposition = CREATE_ALWAYS;
    HANDLE file = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    handle = (HostHandle)file;
    return 0;
}

IoCode system_read(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count)
{
    DWORD got = 0;
    count = 0;
    if (!ReadFile(handle_of(handle), bytes, (DWORD)size, &got, nullptr)) {
        IoCode code = last_error();
        return code == ERROR_BROKEN_PIPE ? 0 : code;  // the writer closed its end
    }
    count = (int32_t)got;
    return 0;
}

IoCode system_write(HostHandle handle, const uint8_t* bytes, int32_t size, int32_t& count)
{
    DWORD put = 0;
    count = 0;
    if (!WriteFile(handle_of(handle), bytes, (DWORD)size, &put, nullptr))
        return last_error();
    count = (int32_t)put;
    return 0;
}

// A low word of all ones is also a valid position, so the error is cleared first.
static IoCode move_file_pointer(HANDLE file, int64_t offset, DWORD method, int64_t& position)
{
    LONG high = (LONG)(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, (LONG)(uint32_t)offset, &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return last_error();
    position = ((int64_t)high << 32) | low;
    return 0;
}

IoCode system_seek(HostHandle handle, int64_t offset, SeekFrom from, int64_t& position)
{
    return move_file_pointer(handle_of(handle), offset, from == seek_from_end ? FILE_END : FILE_BEGIN,
                             position);
}

IoCode system_set_size(HostHandle handle, int64_t size)
{
    int64_t position = 0;
    IoCode code = move_file_pointer(handle_of(handle), size, FILE_BEGIN, position);
    if (code != 0)
        return code;
    if (!SetEndOfFile(handle_of(handle)))
        return last_error();
    return 0;
}

IoCode system_close(HostHandle handle)
{
    if (!CloseHandle(handle_of(handle)))
        return last_error();
    return 0;
}

// The system's own message for the error, in English where it has one.
Str255 error_text(IoCode code)
{
    char message[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), message, sizeof message, nullptr);
    if (length == 0)
        length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code, 0,
                                message, sizeof message, nullptr);
    // The message ends with a full stop and a line end, which a log line does not want.
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' || message[length - 1] == ' '
                          || message[length - 1] == '.'))
        length--;
    if (length == 0)
        return text_of("Unknown error");
    Str255 text;
    text.length = 0;
    append_bytes(text, message, length);
    return text;
}

IoCode system_flush_to_disk(HostHandle handle)
{
    if (!FlushFileBuffers(handle_of(handle)))
        return last_error();
    return 0;
}

bool names_device(const Str255& file_name)
{
    return is_reserved_device_name(file_name);
}

bool system_is_device_or_pipe(HostHandle handle, int64_t& size)
{
    size = -1;
    DWORD type = GetFileType(handle_of(handle));
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

static bool is_separator(char character)
{
    return character == '\\' || character == '/';
}

// \\.\NAME is a device or a pipe of this machine, \\SERVER\PIPE\NAME a pipe
// of another.
static bool names_device_or_pipe(const char* name)
{
    if (!is_separator(name[0]) || !is_separator(name[1]))
        return false;
    if (name[2] == '.' && is_separator(name[3]))
        return true;
    const char* part = name + 2;
    while (*part && !is_separator(*part))
        part++;
    if (!*part)
        return false;
    part++;
    for (const char* word = "PIPE"; *word; word++, part++) {
        if ((*part & ~0x20) != *word)
            return false;
    }
    return is_separator(*part);
}

// A device's name opens the device in any directory (NUL, COM1.txt). A link
// (a reparse point) is written through in place, as before; so are a
// directory and a read-only file, whose open then fails as it always did.
bool system_may_replace(const char* name)
{
    if (names_device_or_pipe(name) || path_ends_in_reserved_device_name(name))
        return false;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY
                           | FILE_ATTRIBUTE_DEVICE));
}

// A file of this process's own beside the name (a leftover of a killed
// process of the same number is emptied by the open): Win32 replaces a name
// by moving another file onto it.
bool system_beside_name(const char* name, char (&beside)[256])
{
    return name_with_suffix(name, ".new-", (uint32_t)GetCurrentProcessId(), beside);
}

// An open file can be neither moved nor replaced: closed first.
IoCode system_put_in_place(HostHandle handle, const char* beside, const char* name)
{
    IoCode code = 0;
    if (!CloseHandle((HANDLE)handle))
        code = last_error();
    if (code == 0 && !MoveFileExA(beside, name, MOVEFILE_REPLACE_EXISTING))
        code = last_error();
    if (code != 0)
        DeleteFileA(beside);
    return code;
}

void system_drop_beside(HostHandle handle, const char* beside)
{
    CloseHandle((HANDLE)handle);
    DeleteFileA(beside);
}

IoCode system_remove(const char* name)
{
    return DeleteFileA(name) ? 0 : last_error();
}

uint32_t process_number()
{
    return (uint32_t)GetCurrentProcessId();
}

// MoveFileA, not told to replace, never does.
IoCode system_move_to_free_name(const char* from, const char* to)
{
    DWORD attributes = GetFileAttributesA(from);
    if (attributes == INVALID_FILE_ATTRIBUTES || names_device_or_pipe(from)
        || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return 0;
    if (MoveFileA(from, to))
        return 0;
    IoCode code = last_error();
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? io_name_taken : code;
}

void system_write_error(const char* bytes, int32_t count)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    while (count > 0) {
        DWORD put = 0;
        if (!WriteFile(error, bytes, (DWORD)count, &put, nullptr) || put == 0)
            return;
        bytes += put;
        count -= (int32_t)put;
    }
}

void system_exit(int32_t status)
{
    ExitProcess((UINT)status);
}

void host_command_line(const Str255& program_name, const Str255& command_line,
                       char (&out)[host_command_line_size])
{
    char name[256];
    char line[256];
    copy_to_zero_terminated(program_name, name);
    copy_to_zero_terminated(command_line, line);
    size_t length = 0;
    out[length++] = '"';
    memcpy(out + length, name, strlen(name));
    length += strlen(name);
    out[length++] = '"';
    out[length++] = ' ';
    memcpy(out + length, line, strlen(line) + 1);
}

// The started program inherits the handles, the environment and the
// current directory; the system searches no path for the name.
int32_t start_program(const Str255& program_name, const Str255& command_line)
{
    // A bare name is looked for beside this program: CreateProcessA given an
    // application name looks for it in the current directory only.
    char name[256];
    bool bare = !holds_byte(program_name, '\\') && !holds_byte(program_name, '/') && !holds_byte(program_name, ':');
    copy_to_zero_terminated(bare ? join(program_dir(), program_name) : program_name, name);
    static char line[host_command_line_size];  // CreateProcessA may write into it
    host_command_line(program_name, command_line, line);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    if (!CreateProcessA(name, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &started))
        return last_error();
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

LocalDateTime local_date_time()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {{now.wYear, now.wMonth, now.wDay, now.wDayOfWeek}, {now.wHour, now.wMinute, now.wSecond}};
}

// Seconds since 1601 in steps of 100 ns, moved to 1970.
int64_t clock_seconds()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t steps = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    return (int64_t)(steps / 10000000) - 11644473600LL;
}

// Byte-range locks on Win32 are mandatory: a lock on the data would block this
// program's own reads and writes through its other handles. The lock covers one
// byte far past any users file's end instead, through a handle of its own that
// is not inherited and stays open until the process ends.
static const DWORD lock_offset_high = 0x40000000;  // byte 2^62

// The file whose lock the process holds, by its volume and index; no handle:
// none held, and every file counts as the locked one.
static HANDLE locked_handle = INVALID_HANDLE_VALUE;
static BY_HANDLE_FILE_INFORMATION locked_file;

static bool same_file(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other)
{
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh
           && one.nFileIndexLow == other.nFileIndexLow;
}

// What the name names now, opened for no access at all.
static bool named_file(const char* name, BY_HANDLE_FILE_INFORMATION& information)
{
    HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    return known;
}

// Waits for the lock of file until the tick count has gone on by wait_ticks
// since start: LockFileEx waits without a bound, so it is asked not to
// wait, and asked again. 0, the host's error, or ERROR_LOCK_VIOLATION once
// the time is up.
static DWORD wait_for_lock(HANDLE file, DWORD start, DWORD wait_ticks)
{
    for (;;) {
        OVERLAPPED where;
        memset(&where, 0, sizeof where);
        where.OffsetHigh = lock_offset_high;
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
            return 0;
        DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
            return error;
        if (GetTickCount() - start >= wait_ticks)
            return ERROR_LOCK_VIOLATION;
        Sleep(5);
    }
}

// Windows renames nothing over a file that a handle without FILE_SHARE_DELETE
// holds open, but a file server or another system's program may: once locked,
// the name is looked up again, and where another file has taken it, that one
// is locked instead.
LockOutcome hold_exclusive_lock(const Str255& name, uint32_t seconds)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE file = CreateFileA(host_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return lock_not_opened;
        DWORD error = wait_for_lock(file, start, (DWORD)seconds * 1000);
        if (error == ERROR_LOCK_VIOLATION) {
            CloseHandle(file);
            return lock_busy;
        }
        BY_HANDLE_FILE_INFORMATION held;
        BY_HANDLE_FILE_INFORMATION named;
        bool known = error == 0 && GetFileInformationByHandle(file, &held);
        if (known && (!named_file(host_name, named) || !same_file(held, named))) {
            CloseHandle(file);
            continue;
        }
        if (locked_handle != INVALID_HANDLE_VALUE)
            CloseHandle(locked_handle);
        locked_handle = INVALID_HANDLE_VALUE;
        // A file system without locks leaves the request unserialised, as on Linux.
        if (!known) {
            CloseHandle(file);
            return lock_held;
        }
        locked_handle = file;
        locked_file = held;
        return lock_held;
    }
}

bool is_locked_file(const TextFile& file)
{
    BY_HANDLE_FILE_INFORMATION information;
    return locked_handle == INVALID_HANDLE_VALUE
           || (GetFileInformationByHandle(handle_of(file.handle), &information) && same_file(information, locked_file));
}

bool name_holds_locked_file(const Str255& name)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    BY_HANDLE_FILE_INFORMATION information;
    return locked_handle == INVALID_HANDLE_VALUE || (named_file(host_name, information) && same_file(information, locked_file));
}
