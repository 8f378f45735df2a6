// What the files of the text-file layer share (text_file.cpp, line_reader.cpp,
// line_sieve.cpp, error_stop.cpp); the rest of the program sees host.h alone.
#pragma once

#include "host/host_system.h"

static const uint8_t line_feed = 0x0A;
static const uint8_t carriage_return = 0x0D;
static const uint8_t end_of_file_mark = 0x1A;  // Ctrl-Z

// text_file.cpp: a file's state for a handle just opened; the buffered
// bytes handed to the host, errors the caller's to judge, or the stop.
void set_up(TextFile& file, HostHandle handle, FileMode mode);
IoCode hand_over(TextFile& file);
void hand_over_or_stop(TextFile& file, const void* place);

// line_reader.cpp: the large read area, lent to a named file opened for
// reading where no other file holds it, and given back at its close; the
// next byte of a file open for reading without taking it, or -1 at the end
// of the input (place: where the run-time error stop says it failed).
void lend_read_area(TextFile& file);
void give_back_read_area(TextFile& file);
int peek_byte(TextFile& file, const void* place);

// error_stop.cpp: the sysop's line on what failed on which file, then the
// run-time error stop.
[[noreturn]] void stop_on_file_error(const TextFile& file, const char* what, IoCode code, const void* place);
