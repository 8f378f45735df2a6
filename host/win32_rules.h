// The two decisions of the Win32 host that need no system: which code page
// its file functions read names in, and the command line that start_program
// gives CreateProcessA. host/win32.cpp defines them.
#pragma once

#include "host/str255.h"

// True when file names are to be read in the OEM code page: both console
// code pages equal the OEM one, or both are OEM code pages. A process without
// a console reads 0 for both and keeps the ANSI code page.
bool file_apis_use_oem(uint32_t console_input, uint32_t console_output, uint32_t oem);

// A double quote, the program name, a double quote, a blank, the command line;
// each text up to its first zero byte, the whole zero-terminated.
enum { host_command_line_size = 1 + 255 + 2 + 255 + 1 };
void host_command_line(const Str255& program_name, const Str255& command_line,
                       char (&out)[host_command_line_size]);
