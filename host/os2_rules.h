// The two decisions of the OS/2 host that need no system: where the
// program's name lies in front of its command line, and where the argument
// string of DosExecPgm is put so that it does not cross a 64 KiB boundary.
// host/os2.cpp defines them.
#pragma once

#include "host/str255.h"

// The program's fully qualified name, which OS/2 keeps directly in front of
// the command line: step back over the zero byte that ends it to the zero
// byte before it, never in front of the environment segment's start. Gives
// the name's first byte and its length.
size_t program_name_before(const char* segment_start, const char* command_line, const char*& name);

// The argument string: the program name, a zero byte, the command line, a
// zero byte and one more; each text up to its first zero byte. Gives the
// string's length, zero bytes included.
enum { argument_string_size = 255 + 1 + 255 + 1 + 1 };
size_t argument_string(const Str255& program_name, const Str255& command_line, char* out);

// How far into storage at the given address a block of length bytes must
// start so that it does not cross a 64 KiB boundary: 0 when it fits where it
// is, else the distance to the next boundary. Storage of twice the length
// always holds it.
size_t offset_within_64k(uintptr_t address, size_t length);
