// The OS/2 host: DOSCALLS functions only. It hides that the environment and
// the program's own name are found through the process information block,
// the name lying in the environment segment directly in front of the command
// line; that errors are the calls' return codes; that a pipe whose writer has
// gone may report ERROR_BROKEN_PIPE instead of a read of no bytes; that
// DosMove takes no name in use; that DosExecPgm wants its argument string
// inside one 64 KiB segment; and that byte-range locks are mandatory, so the
// lock on the users file covers one byte no read or write ever touches. Every
// open denies nothing to other openers, so a file one operation still holds
// can be opened by the next.
#include "host/calendar.h"
#include "host/host_system.h"
#include "host/os2_rules.h"

#ifdef __OS2__
#define INCL_DOS
#define INCL_DOSERRORS
#include <os2.h>
#else
#include "platform/os2/doscalls.h"
#endif

const char host_line_end[] = "\r\n";
const uint8_t host_separator = '\\';

void start_host()
{
    start_standard_streams();
}

void hold_group_only_in(const Str255&) {}

static PPIB process_block()
{
    PTIB thread = nullptr;
    PPIB process = nullptr;
    DosGetInfoBlocks(&thread, &process);
    return process;
}

Str255 get_env(const Str255& name)
{
    Str255 value;
    value.length = 0;
    for (const char* entry = process_block()->pib_pchenv; *entry; entry += strlen(entry) + 1) {
        if (environment_entry_matches(entry, name, value))
            return value;
    }
    value.length = 0;
    return value;
}

size_t program_name_before(const char* segment_start, const char* command_line, const char*& name)
{
    const char* end = command_line;
    if (end > segment_start)
        end--;  // the zero byte that ends the name
    const char* start = end;
    while (start > segment_start && start[-1] != 0)
        start--;
    name = start;
    return (size_t)(end - start);
}

Str255 program_dir()
{
    PPIB process = process_block();
    const char* name = nullptr;
    size_t length = program_name_before(process->pib_pchenv, process->pib_pchcmd, name);
    return directory_of(name, length);
}

HostHandle system_standard_handle(StandardStream stream)
{
    return (HostHandle)stream;  // handles 0, 1 and 2
}

IoCode system_open(HostHandle& handle, const char* name, OpenKind kind)
{
    ULONG action_flags = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
    ULONG mode = OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE;  // 0x42
    if (kind == open_for_reading)
        mode = OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;  // 0x40
    if (kind == open_replacing || kind == open_beside)
        action_flags = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
    HFILE file = 0;
    ULONG action = 0;
    APIRET code = DosOpen((PCSZ)name, &file, &action, 0, FILE_NORMAL, action_flags, mode, nullptr);
    if (code != NO_ERROR)
        return (IoCode)code;
    handle = (HostHandle)file;
    return 0;
}

IoCode system_read(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count)
{
    ULONG got = 0;
    count = 0;
    APIRET code = DosRead((HFILE)handle, bytes, (ULONG)size, &got);
    if (code == ERROR_BROKEN_PIPE)
        return 0;  // the writer closed its end: the end of the input
    if (code != NO_ERROR)
        return (IoCode)code;
    count = (int32_t)got;
    return 0;
}

IoCode system_write(HostHandle handle, const uint8_t* bytes, int32_t size, int32_t& count)
{
    ULONG put = 0;
    count = 0;
    APIRET code = DosWrite((HFILE)handle, bytes, (ULONG)size, &put);
    if (code != NO_ERROR)
        return (IoCode)code;
    count = (int32_t)put;
    return 0;
}

// File positions of these calls are 32 bits wide; no file here reaches 2 GiB.
IoCode system_seek(HostHandle handle, int64_t offset, SeekFrom from, int64_t& position)
{
    ULONG at = 0;
    APIRET code = DosSetFilePtr((HFILE)handle, (LONG)offset, from == seek_from_end ? FILE_END : FILE_BEGIN, &at);
    if (code != NO_ERROR)
        return (IoCode)code;
    position = at;
    return 0;
}

IoCode system_set_size(HostHandle handle, int64_t size)
{
    return (IoCode)DosSetFileSize((HFILE)handle, (ULONG)size);
}

IoCode system_close(HostHandle handle)
{
    return (IoCode)DosClose((HFILE)handle);
}

// The words of OS/2's messages for the return codes a sysop meets here.
Str255 error_text(IoCode code)
{
    static const struct {
        IoCode code;
        const char* text;
    } texts[] = {
        {2, "The system cannot find the file specified"},
        {3, "The system cannot find the path specified"},
        {4, "Too many open files"},
        {5, "Access is denied"},
        {6, "The handle is invalid"},
        {8, "Not enough storage is available"},
        {15, "The system cannot find the drive specified"},
        {19, "The media is write protected"},
        {26, "The specified disk cannot be accessed"},
        {29, "The system cannot write to the specified device"},
        {30, "The system cannot read from the specified device"},
        {32, "The process cannot access the file because it is being used by another process"},
        {33, "The process cannot access the file because another process has locked a portion of the file"},
        {39, "The disk is full"},
        {87, "The parameter is incorrect"},
        {109, "The pipe has been ended"},
        {110, "The system cannot open the device or file specified"},
        {112, "There is not enough space on the disk"},
        {206, "The file name or extension is too long"},
    };
    for (const auto& each : texts) {
        if (each.code == code)
            return text_of(each.text);
    }
    return text_of("Unknown error");
}

IoCode system_flush_to_disk(HostHandle handle)
{
    return (IoCode)DosResetBuffer((HFILE)handle);
}

bool names_device(const Str255& file_name)
{
    return is_reserved_device_name(file_name);
}

bool system_is_device_or_pipe(HostHandle handle, int64_t& size)
{
    size = -1;
    ULONG type = 0;
    ULONG attribute = 0;
    if (DosQueryHType((HFILE)handle, &type, &attribute) != NO_ERROR)
        return false;
    type &= 0xFF;  // without the network bit
    return type == HANDTYPE_DEVICE || type == HANDTYPE_PIPE;
}

static bool is_separator(char byte)
{
    return byte == '\\' || byte == '/';
}

// \PIPE\NAME is a named pipe, \DEV\NAME a device.
static bool names_pipe_or_device(const char* name)
{
    if (!is_separator(name[0]))
        return false;
    static const char* const words[] = {"PIPE", "DEV"};
    for (const char* word : words) {
        size_t i = 0;
        while (word[i] && (name[1 + i] & ~0x20) == word[i])
            i++;
        if (!word[i] && is_separator(name[1 + i]))
            return true;
    }
    return false;
}

// A device's name opens the device in any directory (NUL, COM1.TXT). A
// directory and a read-only file, which OS/2 deletes not, are left to the
// open in place, which fails as it always did. OS/2's file systems have no links.
bool system_may_replace(const char* name)
{
    if (names_pipe_or_device(name) || path_ends_in_reserved_device_name(name))
        return false;
    FILESTATUS3 status;
    APIRET code = DosQueryPathInfo((PCSZ)name, FIL_STANDARD, &status, sizeof status);
    if (code != NO_ERROR)
        return code == ERROR_FILE_NOT_FOUND;
    return !(status.attrFile & (FILE_DIRECTORY | FILE_READONLY));
}

// A file of this process's own beside the name (a leftover of a killed
// process of the same number is emptied by the open).
bool system_beside_name(const char* name, char (&beside)[256])
{
    return name_with_suffix(name, ".new-", (uint32_t)process_block()->pib_ulpid, beside);
}

// DosMove takes no name that is in use: a file of the name is deleted first,
// and once more should another process have made one meanwhile. The file
// beside is closed first.
IoCode system_put_in_place(HostHandle handle, const char* beside, const char* name)
{
    APIRET code = DosClose((HFILE)handle);
    if (code == NO_ERROR) {
        DosDelete((PCSZ)name);
        code = DosMove((PCSZ)beside, (PCSZ)name);
        if (code != NO_ERROR && DosDelete((PCSZ)name) == NO_ERROR)
            code = DosMove((PCSZ)beside, (PCSZ)name);
    }
    if (code != NO_ERROR)
        DosDelete((PCSZ)beside);
    return (IoCode)code;
}

void system_drop_beside(HostHandle handle, const char* beside)
{
    DosClose((HFILE)handle);
    DosDelete((PCSZ)beside);
}

IoCode system_remove(const char* name)
{
    return (IoCode)DosDelete((PCSZ)name);
}

uint32_t process_number()
{
    return (uint32_t)process_block()->pib_ulpid;
}

// DosMove takes no name in use, and says so as it says a refused access:
// the new name is looked up to tell the two apart.
IoCode system_move_to_free_name(const char* from, const char* to)
{
    FILESTATUS3 status;
    if (names_pipe_or_device(from) || DosQueryPathInfo((PCSZ)from, FIL_STANDARD, &status, sizeof status) != NO_ERROR
        || (status.attrFile & FILE_DIRECTORY))
        return 0;
    APIRET code = DosMove((PCSZ)from, (PCSZ)to);
    if (code == ERROR_ACCESS_DENIED && DosQueryPathInfo((PCSZ)to, FIL_STANDARD, &status, sizeof status) == NO_ERROR)
        return io_name_taken;
    return (IoCode)code;
}

void system_write_error(const char* bytes, int32_t count)
{
    while (count > 0) {
        ULONG put = 0;
        if (DosWrite(2, bytes, (ULONG)count, &put) != NO_ERROR || put == 0)
            return;
        bytes += put;
        count -= (int32_t)put;
    }
}

void system_exit(int32_t status)
{
    // DosExit does not return; the loop only tells the compiler so.
    for (;;)
        DosExit(EXIT_PROCESS, (ULONG)status);
}

size_t argument_string(const Str255& program_name, const Str255& command_line, char* out)
{
    char name[256];
    char line[256];
    copy_to_zero_terminated(program_name, name);
    copy_to_zero_terminated(command_line, line);
    size_t name_length = strlen(name);
    size_t line_length = strlen(line);
    memcpy(out, name, name_length + 1);
    memcpy(out + name_length + 1, line, line_length + 1);
    out[name_length + 1 + line_length + 1] = 0;
    return name_length + 1 + line_length + 2;
}

size_t offset_within_64k(uintptr_t address, size_t length)
{
    size_t into_block = (size_t)(address & 0xFFFF);
    if (into_block + length <= 0x10000)
        return 0;
    return 0x10000 - into_block;
}

// The started program inherits the environment, the current directory and
// the handles; the system searches no path for the name.
int32_t start_program(const Str255& program_name, const Str255& command_line)
{
    static char storage[2 * argument_string_size];
    char* arguments = storage + offset_within_64k((uintptr_t)storage, argument_string_size);
    argument_string(program_name, command_line, arguments);
    // A bare name is looked for beside this program, not in whatever
    // directory the web server started it in.
    char name[256];
    bool bare = !holds_byte(program_name, '\\') && !holds_byte(program_name, '/') && !holds_byte(program_name, ':');
    copy_to_zero_terminated(bare ? join(program_dir(), program_name) : program_name, name);
    char failing_module[260];
    RESULTCODES result;
    return (int32_t)DosExecPgm(failing_module, sizeof failing_module, EXEC_SYNC, (PCSZ)arguments,
                               nullptr, &result, (PCSZ)name);
}

LocalDateTime local_date_time()
{
    DATETIME now;
    DosGetDateTime(&now);
    return {{now.year, now.month, now.day, now.weekday}, {now.hours, now.minutes, now.seconds}};
}

// The local date and time, moved to UTC by the zone where the system knows it.
int64_t clock_seconds()
{
    DATETIME now;
    DosGetDateTime(&now);
    int64_t seconds = day_of_date(now.year, now.month, now.day) * 86400 + now.hours * 3600 + now.minutes * 60
                      + now.seconds;
    if (now.timezone != -1)
        seconds += 60 * (int64_t)now.timezone;
    return seconds;
}

// A lock on the data would block this program's own reads and writes through
// its other handles. The lock covers one byte far past any users file's end
// instead, the last a 32-bit position reaches, through a handle of its own
// that a started program does not inherit and that stays open until the
// process ends.
static const LONG lock_offset = 0x7FFFFFFE;

LockOutcome hold_exclusive_lock(const Str255& name, uint32_t seconds)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    HFILE file = 0;
    ULONG action = 0;
    if (DosOpen((PCSZ)host_name, &file, &action, 0, FILE_NORMAL,
                OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr) != NO_ERROR)
        return lock_not_opened;
    FILELOCK lock;
    lock.lOffset = lock_offset;
    lock.lRange = 1;
    // A file system without locks leaves the request unserialised, as on the other hosts.
    if (DosSetFileLocks(file, nullptr, &lock, seconds * 1000, 0) == ERROR_LOCK_VIOLATION) {
        DosClose(file);
        return lock_busy;
    }
    return lock_held;
}

// OS/2 deletes and moves no file that a process holds open, so the name keeps
// naming the locked file while its handle is open.
bool is_locked_file(const TextFile&)
{
    return true;
}

bool name_holds_locked_file(const Str255&)
{
    return true;
}
