// How the stand-in of DOSCALLS reads OS/2 names and reports Linux errors.
// Shared by the DOSCALLS stand-in and the stand-in COMSPEC.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The Linux path an OS/2 name stands for: "\" and "/" both separate, and a
// leading drive letter with a colon stands for the Linux root, so
// C:\srv\cgi\tarnic.cfg is /srv/cgi/tarnic.cfg. A drive with no separator
// after it (C:tarnic.cfg) is relative to the current directory, which is the
// current directory of every drive here. False when out cannot hold the path.
bool linux_path_of(const char* os2_name, char* out, size_t room);

// The fully qualified OS/2 name of a Linux path: "C:" and the path with each
// "/" turned into "\". False when out cannot hold it.
bool os2_name_of(const char* linux_path, char* out, size_t room);

// The OS/2 return code for a failed Linux call's errno value.
uint32_t os2_code_of(int error);

// ERROR_FILE_NOT_FOUND (2) when the directory the path names exists,
// ERROR_PATH_NOT_FOUND (3) when it does not: OS/2 tells the two apart where
// Linux gives ENOENT for both.
uint32_t os2_code_of_missing(const char* linux_path);
