// Helpers for the host files: the environment match, the program directory
// cut and a name with a numbered suffix.
#include "host/host_system.h"

bool environment_entry_matches(const char* entry, const Str255& name, Str255& value)
{
    // The zero test ends the match at an entry shorter than the name, so nothing past its end is
    // read.
    for (size_t i = 0; i < name.length; i++) {
        if (entry[i] == 0 || upper_ascii((uint8_t)entry[i]) != upper_ascii(name.bytes[i]))
            return false;
    }
    // For the name PATH, the entry "PATHS=x" passes the loop and fails here; value is still
    // untouched.
    if (entry[name.length] != '=')
        return false;
    const char* rest = entry + name.length + 1;
    value.length = 0;
    append_bytes(value, rest, strnlen(rest, 255));
    return true;
}

Str255 directory_of(const char* path, size_t length)
{
    Str255 directory;
    directory.length = 0;
    append_bytes(directory, path, length);
    // With "/" as separator, "/usr/bin/prog" is cut to "/usr/bin/"; a path without one becomes
    // empty.
    while (directory.length > 0 && directory.bytes[directory.length - 1] != host_separator)
        directory.length--;
    return directory;
}

bool name_with_suffix(const char* name, const char* suffix, uint32_t number, char (&out)[256])
{
    char digits_storage[12];
    // The digits end at the storage's end, so their count is the distance from the first one to
    // there.
    char* digits = decimal_text(digits_storage + sizeof digits_storage, number);
    size_t digit_count = (size_t)(digits_storage + sizeof digits_storage - digits);
    size_t name_length = strlen(name);
    size_t suffix_length = strlen(suffix);
    // The limit of 255 leaves out's last byte for the closing zero.
    if (name_length + suffix_length + digit_count > 255)
        return false;
    memcpy(out, name, name_length);
    memcpy(out + name_length, suffix, suffix_length);
    memcpy(out + name_length + suffix_length, digits, digit_count);
    out[name_length + suffix_length + digit_count] = 0;
    return true;
}
