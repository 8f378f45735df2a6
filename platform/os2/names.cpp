// The stand-in's OS/2 names and return codes on Linux.
#include "platform/os2/names.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/os2/doscalls.h"

// Carries names and errors across the line between OS/2 and Linux. The two name functions measure
// first and return false before writing a byte, then copy with separators swapped, the closing
// zero included. For errors, os2_code_of goes by the number alone, while os2_code_of_missing also
// looks at the directory on disk.
static bool is_letter(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool linux_path_of(const char* os2_name, char* out, size_t room)
{
    const char* rest = os2_name;
    if (is_letter(rest[0]) && rest[1] == ':') {
        rest += 2;
        // Without this "C:" would give an empty path, while "C:\" still becomes "/".
        if (*rest == 0)
            rest = ".";  // the drive alone: its current directory
    }
    size_t length = strlen(rest);
    if (length >= room)
        return false;
    for (size_t i = 0; i <= length; i++)
        out[i] = rest[i] == '\\' ? '/' : rest[i];
    return true;
}

bool os2_name_of(const char* linux_path, char* out, size_t room)
{
    size_t length = strlen(linux_path);
    // Two bytes for "C:" and one for the closing zero: "/srv" has 4 bytes and needs a room of 7.
    if (length + 2 >= room)
        return false;
    out[0] = 'C';
    out[1] = ':';
    for (size_t i = 0; i <= length; i++)
        out[i + 2] = linux_path[i] == '/' ? '\\' : linux_path[i];
    return true;
}

uint32_t os2_code_of(int error)
{
    switch (error) {
    case 0:
        return NO_ERROR;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    // On Linux EAGAIN is the same number, so a second case for it would not compile.
    case EWOULDBLOCK:
        return ERROR_LOCK_VIOLATION;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The stat call can change errno, so a caller that still needs the old value must save it first.
uint32_t os2_code_of_missing(const char* linux_path)
{
    const char* last = strrchr(linux_path, '/');
    if (!last)
        return ERROR_FILE_NOT_FOUND;  // in the current directory, which exists
    char directory[4096];
    size_t length = (size_t)(last - linux_path);
    if (length == 0)
        return ERROR_FILE_NOT_FOUND;  // in the root
    if (length >= sizeof directory)
        return ERROR_PATH_NOT_FOUND;
    memcpy(directory, linux_path, length);
    directory[length] = 0;
    struct stat status;
    if (stat(directory, &status) == 0 && S_ISDIR(status.st_mode))
        return ERROR_FILE_NOT_FOUND;
    // Any failure of stat ends here too, as does a parent that is a plain file.
    return ERROR_PATH_NOT_FOUND;
}
