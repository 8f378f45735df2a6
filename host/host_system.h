// The calls each host file realises for the text files: thin wrappers of the
// host's own file, stream and exit functions. Each returns 0 or the host's
// error number.
#pragma once

#include "host/host.h"

// open_replacing creates a missing file; an existing one may be emptied at
// once or only written over from its start (close_file cuts it to size).
// open_beside opens, creating it where it is missing, the file that is to
// take a name's place (its name from system_beside_name), written like
// open_replacing and held for this process alone until it is put in place
// or dropped.
enum OpenKind : uint8_t { open_for_reading, open_for_update, open_replacing, open_beside };
enum SeekFrom : uint8_t { seek_from_start, seek_from_end };
enum StandardStream : uint8_t { standard_input, standard_output, standard_error };

HostHandle system_standard_handle(StandardStream stream);
IoCode system_open(HostHandle& handle, const char* name, OpenKind kind);
// A count of 0 with code 0 is the end of the input.
IoCode system_read(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count);
IoCode system_write(HostHandle handle, const uint8_t* bytes, int32_t size, int32_t& count);
IoCode system_seek(HostHandle handle, int64_t offset, SeekFrom from, int64_t& position);
IoCode system_set_size(HostHandle handle, int64_t size);
IoCode system_close(HostHandle handle);
// Makes the file's data written so far reach the disk (a power cut keeps it).
IoCode system_flush_to_disk(HostHandle handle);
// size: the file's size where the same call tells it, else -1.
bool system_is_device_or_pipe(HostHandle handle, int64_t& size);
// True when a file written beside may take the name's place: no file has
// it, or an ordinary file that the host can replace whole. A device, a pipe,
// a link, a directory or a file that cannot be replaced gives false: it is
// written in place.
bool system_may_replace(const char* name);
// The name of the file that is written beside name to take its place; false
// when it would pass 255 bytes.
bool system_beside_name(const char* name, char (&beside)[256]);
// Gives the file opened beside, its handle still open, the name, whole, and
// closes the handle. On a failure no file of the name beside is left to read.
IoCode system_put_in_place(HostHandle handle, const char* beside, const char* name);
// Closes the file opened beside without putting it in place.
void system_drop_beside(HostHandle handle, const char* beside);
IoCode system_remove(const char* name);
IoCode system_move_to_free_name(const char* from, const char* to);
void system_write_error(const char* bytes, int32_t count);
[[noreturn]] void system_exit(int32_t status);

// Shared helpers for the host files (host_helpers.cpp; the device names in
// device_names.cpp, linked only where a host has them).
// True when a file name names one of the devices that Win32 and OS/2 open
// by their name whatever directory or extension goes with it: the part before
// its first dot is CON, PRN, AUX, NUL, COM1-9, LPT1-9, CLOCK$, KBD$, SCREEN$,
// MOUSE$ or POINTER$, in any case.
bool is_reserved_device_name(const Str255& file_name);
// The same for the last part of a path, after its last "\", "/" or ":".
bool path_ends_in_reserved_device_name(const char* path);
// name, then suffix, then number in decimal; false when that passes 255 bytes.
bool name_with_suffix(const char* name, const char* suffix, uint32_t number, char (&out)[256]);
// True when the environment entry "name=value" is the variable name (ASCII
// case ignored); value then holds its first 255 bytes.
bool environment_entry_matches(const char* entry, const Str255& name, Str255& value);
// The path up to and including its last host_separator.
Str255 directory_of(const char* path, size_t length);
// Sets up std_input and std_output on the host's standard handles; start_host calls it.
void start_standard_streams();
// The run-time error stop, reporting the failed check's place.
[[noreturn]] void stop_on_error(IoCode code, const void* place);
