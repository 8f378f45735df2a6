// The host interface: everything the request logic needs from the operating
// system. What every host does alike lies in host/ beside it (text_file.cpp,
// line_reader.cpp and line_sieve.cpp: the text files and the line rules;
// error_stop.cpp: the run-time error stop; log.cpp: the log line);
// linux.cpp, win32.cpp and os2.cpp each realise the rest, and the calls of
// host_system.h, for one host. The request's records beside it
// (records.h) are no part of the interface: no host file includes them.
#pragma once

#include "host/str255.h"

// 0 is success; anything else is the host's error number or one of ours.
typedef int32_t IoCode;
enum : IoCode {
    io_not_open = 103,
    io_not_open_for_reading = 104,
    io_not_open_for_writing = 105,
    io_name_taken = 183,  // move_to_free_name: a file holds the new name
};

typedef intptr_t HostHandle;

enum FileMode : uint8_t { file_closed, file_reading, file_writing };

struct TextFile {
    HostHandle handle;
    FileMode mode;
    bool hand_over_each_line;  // standard output, a character device or a pipe
    bool input_ended;          // a host read delivered no bytes
    // The last read_line left bytes of its line past the 255 taken: it skipped
    // them, or ended at a lone CR after them with more bytes behind it.
    bool line_cut;
    bool replacing;            // after open_create: the lines go to a new file, which close_file gives the name
    int64_t bytes_left;        // bytes the file may still deliver; -1 when its end alone decides
    int64_t cut_back_size;     // after open_append: a failed write cuts the file back to this size; -1 otherwise
    int64_t size_at_close;     // after open_create in place: the bytes written, to which close_file cuts the file; -1 otherwise
    int64_t size_at_open;      // the file's size when it was opened, where the host told it; -1 otherwise
    int16_t last_byte;         // after open_append: the byte before the writing position, -1 when there is none
    uint32_t position;         // next byte of the buffer (or read area) to read
    uint32_t filled;           // valid bytes in it
    uint8_t buffer[128];
    Str255 name;
    // Reading goes through buffer, or through the larger area that a named
    // file opened for reading borrows: the bytes read are the same, only the
    // number of host reads differs.
    uint8_t* read_area;
    uint32_t read_capacity;
    uint32_t next_return;      // first CR at or after position, or filled; all ones: not looked for
    uint32_t next_mark;        // first Ctrl-Z at or after position, or filled; all ones: not looked for
};

extern TextFile std_input;
extern TextFile std_output;

struct LocalDate {
    int32_t year, month, day, day_of_week;  // day_of_week 0 = Sunday
};
struct LocalTime {
    int32_t hour, minute, second;
};
struct LocalDateTime {
    LocalDate date;
    LocalTime time;
};

// Host constants.
extern const char host_line_end[];     // what write_line puts after each line
extern const uint8_t host_separator;   // the one byte program_dir looks for

// Opens the standard streams and does the host's own set-up; runs before the request.
void start_host();
// A program installed setgid to a group of its own (Linux) keeps the group
// only where the directory the name's files lie in (up to its last
// separator) is root's, written by nobody but root and the group, on a path
// of root's alone; elsewhere it gives the group up and logs why. The other
// hosts have no such install.
void hold_group_only_in(const Str255& name);

Str255 get_env(const Str255& name);
Str255 program_dir();

IoCode open_read(TextFile& file, const Str255& name);
IoCode open_append(TextFile& file, const Str255& name);
IoCode open_create(TextFile& file, const Str255& name);
void io_check(IoCode code);
Str255 read_line(TextFile& file);
// Reads lines as read_line reads them, while the file is not at its end,
// until test holds for one: then true, and reading stops after that line;
// false at the end. test gets the caller's context and the line's text, which
// lies in the read buffer when that can be (then no line is copied) and is
// valid only during the call.
typedef bool LineTest(const void* context, const uint8_t* text, size_t length);
// What a line must hold for the test to be worth making: one of the texts
// (ASCII letters in either case); a text marked as a word only at the line's
// start or after a byte of 0x00-0x0F or 0x20-0x2F (a tab, line end, blank,
// quote or comma among them). With a sieve, find_line may pass over a line
// that holds none of them without testing it; it still tests some that hold
// none. An empty text is held by every line. Of the texts, at most two may be
// words of one byte: a sieve of three tests every line. With high_bytes, a
// line that holds a byte from 0x80 on is worth the test too, whatever it
// holds besides.
struct LineSieve {
    const Str255* texts[3];  // null: none
    bool words[3];
    bool high_bytes;
};
bool find_line(TextFile& file, LineTest* test, const void* context, const LineSieve* sieve = nullptr);
void write_line(TextFile& file, const Str255& line);
// A line longer than a Str255 holds, written whole.
void write_long_line(TextFile& file, const char* text, size_t length);
// The lines, each with its line end, handed to the host in one write, so that
// a process killed meanwhile leaves all of them in the file or none; then the
// file closed as close_file closes it. A failure is the caller's to answer:
// what was written is taken back as close_file takes it back, the file is
// closed, and the host's error comes back (0: done). The sysop's line is the
// caller's too.
IoCode write_lines_and_close(TextFile& file, const Str255* lines, size_t count);
// Removes the named file.
IoCode remove_file(const Str255& name);
// Gives the plain file named from (no link, directory, device or pipe) the
// name to, which must be free: a file there is never replaced. 0 where it
// was moved or from names no plain file; io_name_taken where to is taken;
// the host's error otherwise.
IoCode move_to_free_name(const Str255& from, const Str255& to);
// The number of this process, which no other running process has.
uint32_t process_number();
// Reading delivers at most count further bytes; then the file is at its end.
void limit_input(TextFile& file, uint64_t count);
// A file changed in place, in records of a fixed size: opened for reading
// and for writing, never created, and read with read_line and find_line
// from its start (size_at_open holds its size). Once it is read, write_at
// writes bytes at a position by one host write, so that a process killed
// meanwhile leaves a record that lies within one of the host's pages whole,
// old or new; set_size cuts it, or makes it longer. Both return the host's
// error, and never stop the program.
IoCode open_in_place(TextFile& file, const Str255& name);
IoCode write_at(TextFile& file, int64_t position, const uint8_t* bytes, uint32_t count);
IoCode set_size(TextFile& file, int64_t size);
// A file opened by open_append is flushed to the disk before it is closed; a
// failure there or at the close cuts it back to where writing began. A file
// opened by open_create takes the name only now, whole; a failure removes it.
void close_file(TextFile& file);

// The host's words for one of its error numbers ("Permission denied").
Str255 error_text(IoCode code);

// A line of the web server's error log, built from its pieces and written to
// the standard error in one write, ended by the host's line end (host/log.cpp).
struct LogLine {
    uint8_t bytes[1024];
    size_t length;
};
void log_begin(LogLine& line, const char* text);  // "tarnic: " and the text
void log_add(LogLine& line, const char* text);
void log_add_value(LogLine& line, const Str255& value);  // quoted, control bytes escaped
void log_add_escaped(LogLine& line, const Str255& value);  // the same without the quotes
// The line for a registration that did not happen as a file could not be
// used: text, the quoted name, more, the host's error (where code is not 0),
// and the member it concerned, by the user name and the address in lower
// case: "bob" <bob@example.org>.
void log_not_kept(const char* text, const Str255& name, const char* more, IoCode code, const Str255& user_name,
                  const Str255& email);
void log_add_number(LogLine& line, int64_t number);
void log_add_error(LogLine& line, IoCode code);  // ": " the host's words " (" the number ")"
void log_end(const LogLine& line);
// The line for a file that could not be opened: text, the quoted name, how
// it was opened (" for appending", or ""), the host's error and what
// follows from it ("", or "; ..."), written at once.
void log_failed_open(const char* text, const Str255& name, const char* how, IoCode code, const char* after);

[[noreturn]] void end_program(int32_t status);
int32_t start_program(const Str255& program_name, const Str255& command_line);

// The local date and time from one reading of the clock, so that the two
// never straddle a midnight.
LocalDateTime local_date_time();
// Seconds since 1970-01-01 00:00 UTC, whatever the local zone.
int64_t clock_seconds();

// True when the host would open a device, not a file, for this file name
// (a name without a directory). Such a name is never opened as a users file.
bool names_device(const Str255& file_name);

// Opens the named file through a handle of its own and waits, at most
// seconds, for an exclusive lock on it, held until the process ends or the
// next call: held; busy, another process held it all that time; or not
// opened, the file cannot be opened. The lock follows the name: where
// another file took the name meanwhile (an editor renamed it over the old
// one), that one is locked instead. On a file system without locks nothing
// is held, and the outcome is held.
enum LockOutcome : uint8_t { lock_held, lock_busy, lock_not_opened };
LockOutcome hold_exclusive_lock(const Str255& name, uint32_t seconds);
// Whether the open file is the one locked, and whether the name names it
// still; both true where nothing is held, or where the host keeps a file's
// name while it is open.
bool is_locked_file(const TextFile& file);
bool name_holds_locked_file(const Str255& name);
