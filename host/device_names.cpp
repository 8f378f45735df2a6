// The device names that Win32 and OS/2 open by their name alone, for the
// hosts that have them.
#include "host/host_system.h"

bool is_reserved_device_name(const Str255& file_name)
{
    static const char* const devices[] = {
        "CON", "PRN", "AUX", "NUL", "CLOCK$", "KBD$", "SCREEN$", "MOUSE$", "POINTER$",
        "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
        "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    };
    const void* dot = memchr(file_name.bytes, '.', file_name.length);
    size_t length = dot ? (size_t)((const uint8_t*)dot - file_name.bytes) : file_name.length;
    // Win32 drops blanks at the end of that part: "NUL .users" opens the device too.
    while (length > 0 && file_name.bytes[length - 1] == ' ')
        length--;
    for (const char* device : devices) {
        if (strlen(device) != length)
            continue;
        size_t i = 0;
        while (i < length && upper_ascii(file_name.bytes[i]) == (uint8_t)device[i])
            i++;
        if (i == length)
            return true;
    }
    return false;
}

bool path_ends_in_reserved_device_name(const char* path)
{
    const char* last = path;
    for (const char* at = path; *at; at++) {
        if (*at == '\\' || *at == '/' || *at == ':')
            last = at + 1;
    }
    return is_reserved_device_name(text_of(last));
}
