// What every host does alike: the text files over a 128-byte buffer (a larger
// area for a named file opened for reading), the line rules, the end-of-file
// marks of open_append, the environment match, the program directory cut and
// the run-time error stop. The host files give the raw calls of host_system.h.
#include "host/find_pair.h"
#include "host/host_system.h"

TextFile std_input;
TextFile std_output;

static const uint8_t line_feed = 0x0A;
static const uint8_t carriage_return = 0x0D;
static const uint8_t end_of_file_mark = 0x1A;  // Ctrl-Z

bool environment_entry_matches(const char* entry, const Str255& name, Str255& value)
{
    for (size_t i = 0; i < name.length; i++) {
        if (entry[i] == 0 || upper_ascii((uint8_t)entry[i]) != upper_ascii(name.bytes[i]))
            return false;
    }
    if (entry[name.length] != '=')
        return false;
    const char* rest = entry + name.length + 1;
    value.length = 0;
    append_bytes(value, rest, strnlen(rest, 255));
    return true;
}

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

Str255 directory_of(const char* path, size_t length)
{
    Str255 directory;
    directory.length = 0;
    append_bytes(directory, path, length);
    while (directory.length > 0 && directory.bytes[directory.length - 1] != host_separator)
        directory.length--;
    return directory;
}

// A named file opened for reading borrows this area in place of its 128-byte
// buffer: one host read per 16 or 64 KiB rather than per 128 bytes. One file
// holds it at a time; a file opened for reading meanwhile keeps its own
// buffer. A file long by its size, or one that has filled 16 KiB of it
// long_file_areas times, takes the whole of it; other files take 16 KiB: the
// first touch of each page of the area costs a page fault, of which a short
// file needs fewer.
// On x86-64 the area lies in the section for large zeroed data, which the
// linker puts after every other zeroed variable, the C library's too: the
// small ones then share their pages, each of which costs a page fault at its
// first touch (about 2.6 microseconds on the machine measured), rather than
// lying on both sides of it.
#if defined(__x86_64__) && defined(__ELF__)
#define AFTER_SMALL_ZEROED_DATA __attribute__((section(".lbss")))
#else
#define AFTER_SMALL_ZEROED_DATA
#endif
alignas(64) static uint8_t large_read_area[65536] AFTER_SMALL_ZEROED_DATA;
static TextFile* large_read_area_holder;
static const uint32_t first_read_size = 16384;
static const uint32_t long_file_areas = 16;
static const int64_t long_file_size = (int64_t)long_file_areas * first_read_size;
static uint32_t large_read_area_fills;

static void grow_read_area(TextFile& file, int32_t count)
{
    if (file.read_area == large_read_area && count == (int32_t)file.read_capacity
        && ++large_read_area_fills == long_file_areas)
        file.read_capacity = sizeof large_read_area;
}

static void give_back_read_area(TextFile& file)
{
    if (large_read_area_holder == &file)
        large_read_area_holder = nullptr;
}

static void set_up(TextFile& file, HostHandle handle, FileMode mode)
{
    file.handle = handle;
    file.mode = mode;
    file.hand_over_each_line = false;
    file.input_ended = false;
    file.line_cut = false;
    file.replacing = false;
    file.bytes_left = -1;
    file.cut_back_size = -1;
    file.size_at_close = -1;
    file.size_at_open = -1;
    file.position = 0;
    file.filled = 0;
    file.read_area = file.buffer;
    file.read_capacity = sizeof file.buffer;
    file.next_return = 0;
    file.next_mark = 0;
}

[[noreturn]] static void stop_on_file_error(const TextFile& file, const char* what, IoCode code, const void* place);

// Hands bytes of the file to the host, going on where a write took fewer;
// errors are the caller's to judge. The bytes taken are counted for a file
// written over in place.
static IoCode hand_over_bytes(TextFile& file, const uint8_t* bytes, int32_t size)
{
    int32_t done = 0;
    IoCode code = 0;
    while (done < size) {
        int32_t count = 0;
        code = system_write(file.handle, bytes + done, size - done, count);
        if (code != 0 || count <= 0)
            break;
        done += count;
    }
    if (file.size_at_close >= 0)
        file.size_at_close += done;
    return code;
}

static IoCode hand_over(TextFile& file)
{
    IoCode code = hand_over_bytes(file, file.buffer, (int32_t)file.filled);
    file.filled = 0;
    return code;
}

static void beside_name_of(const TextFile& file, char (&host_name)[256], char (&beside)[256]);

// What a failed write leaves: no half record in a file being appended to, and
// the name of a file being replaced as it was.
static void take_back(TextFile& file)
{
    if (file.cut_back_size >= 0)
        system_set_size(file.handle, file.cut_back_size);
    if (file.replacing) {
        char host_name[256];
        char beside[256];
        beside_name_of(file, host_name, beside);
        system_drop_beside(file.handle, beside);
        file.replacing = false;
        file.mode = file_closed;
    }
}

static void hand_over_or_stop(TextFile& file, const void* place)
{
    IoCode code = hand_over(file);
    if (code == 0)
        return;
    take_back(file);
    stop_on_file_error(file, "write", code, place);
}

static void close_standard_streams()
{
    if (std_output.mode == file_writing)
        hand_over(std_output);
    if (std_output.mode != file_closed)
        system_close(std_output.handle);
    if (std_input.mode != file_closed)
        system_close(std_input.handle);
    std_output.mode = file_closed;
    std_input.mode = file_closed;
}

bool name_with_suffix(const char* name, const char* suffix, uint32_t number, char (&out)[256])
{
    char digits_storage[12];
    char* digits = decimal_text(digits_storage + sizeof digits_storage, number);
    size_t digit_count = (size_t)(digits_storage + sizeof digits_storage - digits);
    size_t name_length = strlen(name);
    size_t suffix_length = strlen(suffix);
    if (name_length + suffix_length + digit_count > 255)
        return false;
    memcpy(out, name, name_length);
    memcpy(out + name_length, suffix, suffix_length);
    memcpy(out + name_length + suffix_length, digits, digit_count);
    out[name_length + suffix_length + digit_count] = 0;
    return true;
}

// The file written beside one that is to be replaced, by its host name.
static void beside_name_of(const TextFile& file, char (&host_name)[256], char (&beside)[256])
{
    copy_to_zero_terminated(file.name, host_name);
    system_beside_name(host_name, beside);
}

void stop_on_error(IoCode code, const void* place)
{
    // The page's lines go out before the report, and the report before the
    // streams close: a web server may end a program whose output has closed
    // before its last words reach the error log.
    if (std_output.mode == file_writing)
        hand_over(std_output);
    char report[64];
    memcpy(report, "Runtime error ", 14);
    size_t length = 14;
    uint32_t magnitude = (uint32_t)code;
    if (code < 0) {
        report[length++] = '-';
        magnitude = 0u - magnitude;
    }
    char number[12];
    char* digits = decimal_text(number + sizeof number, magnitude);
    size_t digit_count = (size_t)(number + sizeof number - digits);
    memcpy(report + length, digits, digit_count);
    length += digit_count;
    memcpy(report + length, " at ", 4);
    length += 4;
    uint32_t address = (uint32_t)(uintptr_t)place;
    for (int shift = 28; shift >= 0; shift -= 4)
        report[length++] = "0123456789ABCDEF"[(address >> shift) & 15];
    report[length++] = '\r';
    report[length++] = '\n';
    system_write_error(report, (int32_t)length);
    close_standard_streams();
    system_exit(code);
}

// The sysop's line ahead of the run-time error stop of a file operation:
// what failed on which file, in the host's words.
static void log_file_error(const TextFile& file, const char* what, IoCode code)
{
    LogLine line;
    log_begin(line, "cannot ");
    log_add(line, what);
    if (&file == &std_output) {
        log_add(line, " the standard output");
    } else if (&file == &std_input) {
        log_add(line, " the standard input");
    } else {
        log_add(line, " ");
        log_add_value(line, file.name);
    }
    log_add_error(line, code);
    log_end(line);
}

[[noreturn]] static void stop_on_file_error(const TextFile& file, const char* what, IoCode code, const void* place)
{
    log_file_error(file, what, code);
    stop_on_error(code, place);
}

void io_check(IoCode code)
{
    if (code != 0)
        stop_on_error(code, __builtin_return_address(0));
}

void start_standard_streams()
{
    set_up(std_input, system_standard_handle(standard_input), file_reading);
    set_up(std_output, system_standard_handle(standard_output), file_writing);
    std_output.hand_over_each_line = true;
}

void end_program(int32_t status)
{
    if (std_output.mode == file_writing)
        hand_over_or_stop(std_output, __builtin_return_address(0));
    close_standard_streams();
    system_exit(status);
}

static void close_open_file(TextFile& file, const void* place);

// An open on a file that is still open closes it first. The host opens
// host_name: the name's bytes, or the new file that is to take its place.
static IoCode open_file(TextFile& file, const Str255& name, const char* host_name, OpenKind kind,
                        const void* place)
{
    give_back_read_area(file);
    if (file.mode != file_closed)
        close_open_file(file, place);
    file.name = name;
    HostHandle handle;
    IoCode code = system_open(handle, host_name, kind);
    if (code != 0)
        return code;
    set_up(file, handle, kind == open_for_reading ? file_reading : file_writing);
    file.hand_over_each_line = system_is_device_or_pipe(handle, file.size_at_open);
    // A pipe or device keeps the small buffer: what is read from it past the
    // lines used would be lost to whoever reads it next.
    if (kind == open_for_reading && !file.hand_over_each_line && !large_read_area_holder) {
        large_read_area_holder = &file;
        file.read_area = large_read_area;
        // A file that is long by its size takes the whole area at once.
        file.read_capacity = file.size_at_open >= long_file_size ? sizeof large_read_area : first_read_size;
        large_read_area_fills = 0;
    }
    return 0;
}

static IoCode open_named(TextFile& file, const Str255& name, OpenKind kind, const void* place)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    return open_file(file, name, host_name, kind, place);
}

IoCode open_read(TextFile& file, const Str255& name)
{
    return open_named(file, name, open_for_reading, __builtin_return_address(0));
}

// The lines go to a file beside the named one, which close_file gives the
// name: a process killed meanwhile leaves the old file, the new one or
// neither, never parts of both, and a reader that has the old file open reads
// it whole. Written in place is a name the host may not replace (a device, a
// pipe that a reader listens on, a link, see system_may_replace) and one
// beside which no file can be made (a directory that may not be written
// into, though the file may). Both kinds are written over from their start
// and cut to the bytes written when they are closed, not emptied first,
// since ext4 flushes a file emptied and written again to the disk at its
// close.
IoCode open_create(TextFile& file, const Str255& name)
{
    const void* place = __builtin_return_address(0);
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    char beside[256];
    bool replacing = system_may_replace(host_name) && system_beside_name(host_name, beside)
                     && open_file(file, name, beside, open_beside, place) == 0;
    IoCode code = replacing ? 0 : open_file(file, name, host_name, open_replacing, place);
    if (code != 0)
        return code;
    file.replacing = replacing;
    if (!file.hand_over_each_line)
        file.size_at_close = 0;
    return 0;
}

// Reads up to size bytes from the current position; fewer only at the end.
static IoCode read_fully(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count)
{
    count = 0;
    while (count < size) {
        int32_t got = 0;
        IoCode code = system_read(handle, bytes + count, size - count, got);
        if (code != 0)
            return code;
        if (got == 0)
            break;
        count += got;
    }
    return 0;
}

// Writing starts at the end, or at the first Ctrl-Z of the last 128 bytes,
// which is cut off with everything after it.
static IoCode position_for_append(TextFile& file)
{
    // The size the open learned, where the host told it.
    int64_t size = file.size_at_open;
    IoCode code = size >= 0 ? 0 : system_seek(file.handle, 0, seek_from_end, size);
    if (code != 0)
        return code;
    int64_t tail_start = size > 128 ? size - 128 : 0;
    int64_t position = 0;
    code = system_seek(file.handle, tail_start, seek_from_start, position);
    if (code != 0)
        return code;
    int32_t count = 0;
    code = read_fully(file.handle, file.buffer, (int32_t)(size - tail_start), count);
    if (code != 0)
        return code;
    int64_t end = tail_start + count;
    const void* mark = memchr(file.buffer, end_of_file_mark, (size_t)count);
    if (mark) {
        end = tail_start + ((const uint8_t*)mark - file.buffer);
        code = system_set_size(file.handle, end);
        if (code != 0)
            return code;
    }
    int64_t at = end - tail_start;
    file.last_byte = at > 0 ? file.buffer[at - 1] : -1;
    if (at == 0 && end > 0) {
        // The cut fell on the first byte read: the byte before it lies in front.
        uint8_t before = 0;
        code = system_seek(file.handle, end - 1, seek_from_start, position);
        if (code == 0)
            code = read_fully(file.handle, &before, 1, count);
        if (code != 0)
            return code;
        file.last_byte = before;
    }
    code = system_seek(file.handle, end, seek_from_start, position);
    if (code != 0)
        return code;
    file.cut_back_size = end;
    return 0;
}

IoCode open_append(TextFile& file, const Str255& name)
{
    IoCode code = open_named(file, name, open_for_update, __builtin_return_address(0));
    if (code != 0)
        return code;
    code = position_for_append(file);
    if (code != 0) {
        system_close(file.handle);
        file.mode = file_closed;
    }
    return code;
}

// next_mark and next_return before line_in_area looks for them in the bytes
// of a refill: a search that passes over the lines looks for both itself.
static const uint32_t not_looked_for = 0xFFFFFFFF;

// Where byte first lies in the read area from start on, or filled.
static uint32_t first_in_area(const TextFile& file, uint32_t start, uint8_t byte)
{
    const void* found = memchr(file.read_area + start, byte, file.filled - start);
    return found ? (uint32_t)((const uint8_t*)found - file.read_area) : file.filled;
}

// Fills the read area with one host read, its bytes from start on: those
// before are taken, from then on the position; the bytes read, 0 at the end
// of the input.
static int32_t fill_area(TextFile& file, uint32_t start, const void* place)
{
    int32_t wanted = (int32_t)(file.read_capacity - start);
    if (file.bytes_left >= 0 && file.bytes_left < wanted)
        wanted = (int32_t)file.bytes_left;
    int32_t count = 0;
    if (wanted > 0) {
        IoCode code = system_read(file.handle, file.read_area + start, wanted, count);
        if (code != 0)
            stop_on_file_error(file, "read", code, place);
    }
    if (file.bytes_left >= 0)
        file.bytes_left -= count;
    grow_read_area(file, (int32_t)start + count);
    file.filled = start + (uint32_t)count;
    file.next_mark = not_looked_for;
    file.next_return = not_looked_for;
    if (count == 0)
        file.input_ended = true;
    return count;
}

// The next byte without taking it, or -1 at the end of the input.
static int peek_byte(TextFile& file, const void* place)
{
    if (file.position < file.filled)
        return file.read_area[file.position];
    if (file.input_ended)
        return -1;
    file.position = 0;
    if (fill_area(file, 0, place) == 0)
        return -1;
    return file.read_area[0];
}

// The area's last bytes, when they are the start of a short line that runs on
// past them, are moved in front of the area's second page and the area filled
// from there: the line then lies whole in the area, for the search to take as
// it takes the others, rather than byte by byte across the refill. The read
// keeps to whole pages of the file and of the area, which the kernel copies
// faster. Only a long file's reads of the whole area do so: a short file has
// few such lines, and would need more reads. False when those bytes hold a
// line feed, or the line is long, or nothing follows.
static const uint32_t carried_room = 4096;

static bool fill_behind_last_line(TextFile& file, const void* place)
{
    uint32_t kept = file.filled - file.position;
    if (file.read_area != large_read_area || file.read_capacity != sizeof large_read_area || file.input_ended
        || kept > 1024 || memchr(file.read_area + file.position, line_feed, kept))
        return false;
    memmove(file.read_area + carried_room - kept, file.read_area + file.position, kept);
    file.position = carried_room - kept;
    fill_area(file, carried_room, place);
    return true;
}

// The next line when it lies whole in the read area and needs none of
// read_line's rules but the end at LF or CR LF (see host.h); the position
// never passes a Ctrl-Z, so next_mark is never behind it.
static bool line_in_area(TextFile& file, const uint8_t*& text, size_t& length)
{
    const uint8_t* area = file.read_area;
    uint32_t start = file.position;
    uint32_t filled = file.filled;
    const uint8_t* feed = (const uint8_t*)memchr(area + start, line_feed, filled - start);
    if (!feed)
        return false;
    uint32_t end = (uint32_t)(feed - area);
    if (file.next_mark == not_looked_for)
        file.next_mark = first_in_area(file, start, end_of_file_mark);
    if (file.next_mark < end)
        return false;
    uint32_t next_return = file.next_return;
    if (next_return == not_looked_for || next_return < start) {
        next_return = first_in_area(file, start, carriage_return);
        file.next_return = next_return;
    }
    uint32_t text_end = end;
    if (next_return < end) {
        if (next_return != end - 1)
            return false;
        text_end = end - 1;
    }
    if (text_end - start > 255)
        return false;
    text = area + start;
    length = text_end - start;
    file.position = end + 1;
    return true;
}

static void check_readable(TextFile& file, const void* place)
{
    if (file.mode == file_closed)
        stop_on_error(io_not_open, place);
    if (file.mode != file_reading)
        stop_on_error(io_not_open_for_reading, place);
}

// A line byte by byte, by every rule of read_line.
static Str255 line_by_bytes(TextFile& file, const void* place)
{
    Str255 line;
    line.length = 0;
    // The text: up to a line feed or Ctrl-Z, at most 255 bytes taken.
    for (int taken = 0; taken < 255; taken++) {
        int byte = peek_byte(file, place);
        if (byte < 0 || byte == line_feed || byte == end_of_file_mark)
            break;
        file.position++;
        if (byte != carriage_return)
            append_byte(line, (uint8_t)byte);
    }
    // The rest of the line, up to and with its line end; a Ctrl-Z stays.
    for (;;) {
        int byte = peek_byte(file, place);
        if (byte < 0 || byte == end_of_file_mark)
            break;
        file.position++;
        if (byte == line_feed)
            break;
        if (byte == carriage_return) {
            // A lone CR ends the skip, but the line's bytes go on behind it.
            int next = peek_byte(file, place);
            if (next == line_feed)
                file.position++;
            else if (next >= 0 && next != end_of_file_mark)
                file.line_cut = true;
            break;
        }
        file.line_cut = true;
    }
    return line;
}

Str255 read_line(TextFile& file)
{
    const void* place = __builtin_return_address(0);
    check_readable(file, place);
    file.line_cut = false;
    peek_byte(file, place);
    const uint8_t* text;
    size_t length;
    if (!line_in_area(file, text, length))
        return line_by_bytes(file, place);
    Str255 line;
    line.length = 0;
    append_bytes(line, text, length);
    return line;
}

// Roughly how often a byte turns up in a users file, from 1 (seldom) up; the
// sieve looks for the text's pair of least common bytes, so that few places
// need the whole text compared.
static int commonness(uint8_t byte)
{
    byte = upper_ascii(byte);
    if (byte != 0 && memchr(" \"#<>/:,.@", byte, 10))
        return 8;
    if (byte >= 'A' && byte <= 'Z')
        return memchr("ETAOINSRHL", byte, 10) ? 7 : memchr("DCUMFPGWYB", byte, 10) ? 5 : 2;
    if (byte >= '0' && byte <= '9')
        return byte <= '5' ? 5 : 4;  // dates are full of the low digits
    return 3;
}

static bool same_folded(const uint8_t* bytes, const uint8_t* other, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (upper_ascii(bytes[i]) != upper_ascii(other[i]))
            return false;
    }
    return true;
}

// A sieve made ready for the search: a pair of bytes of each text, and where
// it lies in the text; or a word of one byte, found by the byte before it.
struct Sifting {
    PairSearch search;
    PlaceFinder* find;
    bool wide;
    bool quick;  // no CR seen yet: the quick search, which takes every CR for a stop
    const Str255* texts[3];
    uint32_t pair_offsets[3];
    uint8_t words[2];
    int word_count;
};

// The search for the sifting's place kinds, for its file (wide) and the CRs seen so far (quick).
static void choose_finder(Sifting& sifting)
{
    sifting.find = place_finder(sifting.search, sifting.wide, sifting.quick);
}

// False when every line must be tested.
static bool sifting_of(const LineSieve& sieve, Sifting& sifting)
{
    PairSearch& search = sifting.search;
    memset(&sifting, 0, sizeof sifting);
    for (int k = 0; k < 3; k++) {
        const Str255* text = sieve.texts[k];
        if (!text)
            continue;
        if (text->length == 0)
            return false;
        // A line's text never holds a line feed, a CR or a Ctrl-Z.
        if (holds_byte(*text, line_feed) || holds_byte(*text, carriage_return) || holds_byte(*text, end_of_file_mark))
            continue;
        if (text->length == 1) {
            if (!sieve.words[k] || sifting.word_count == 2)
                return false;
            sifting.words[sifting.word_count++] = text->bytes[0];
            continue;
        }
        // An address's domain is shared by many entries: its pair comes from
        // in front of the "@" where there are two bytes there.
        const void* at_sign = memchr(text->bytes, '@', text->length);
        uint32_t pairs = at_sign && (const uint8_t*)at_sign - text->bytes >= 2
                             ? (uint32_t)((const uint8_t*)at_sign - text->bytes) - 1
                             : text->length - 1u;
        uint32_t best = 0;
        for (uint32_t i = 1; i < pairs; i++) {
            if (commonness(text->bytes[i]) + commonness(text->bytes[i + 1])
                < commonness(text->bytes[best]) + commonness(text->bytes[best + 1]))
                best = i;
        }
        int n = search.text_count++;
        search.text_first[n] = folded(text->bytes[best]);
        search.text_second[n] = folded(text->bytes[best + 1]);
        // The third byte: an address's "@", which ends its local part at one
        // place only; otherwise the least common byte shortly after the pair.
        uint32_t last = text->length - 1u < best + 32 ? text->length - 1u : best + 32;
        uint32_t at_index = at_sign ? (uint32_t)((const uint8_t*)at_sign - text->bytes) : 0;
        bool at_sign_after = at_index > best + 1 && at_index <= last;
        uint32_t third = at_sign_after ? at_index : 0;
        for (uint32_t i = best + 2; !at_sign_after && i <= last; i++) {
            if (third == 0 || commonness(text->bytes[i]) < commonness(text->bytes[third]))
                third = i;
        }
        if (third != 0) {
            search.text_third[n] = folded(text->bytes[third]);
            search.third_offset[n] = (uint8_t)(third - best);
        }
        sifting.texts[n] = text;
        sifting.pair_offsets[n] = best;
    }
    // The word bytes as one set: the bits in which the two differ masked.
    if (sifting.word_count > 0) {
        uint8_t first = folded(sifting.words[0]), last = folded(sifting.words[sifting.word_count - 1]);
        search.word_mask = (uint8_t)(first ^ last);
        search.word_value = (uint8_t)(first | search.word_mask);
    }
    search.word_start_limit = word_start_limit;
    sifting.quick = true;
    choose_finder(sifting);
    return true;
}

// Where the line that holds the byte at at begins; a line feed lies in front
// of it in the area.
static uint32_t line_start_before(const uint8_t* area, uint32_t at)
{
    while (area[at - 1] != line_feed)
        at--;
    return at;
}

// Whether the place found at at is a line worth testing, and which.
static bool line_of_place(const uint8_t* area, uint32_t at, uint32_t start, uint32_t end, const Sifting& sifting,
                          uint32_t& line)
{
    for (int k = 0; k < sifting.word_count; k++) {
        if (before_word(area[at]) && upper_ascii(area[at + 1]) == upper_ascii(sifting.words[k])) {
            line = area[at] == line_feed ? at + 1 : line_start_before(area, at);
            return true;
        }
    }
    for (int k = 0; k < sifting.search.text_count; k++) {
        const Str255& text = *sifting.texts[k];
        uint32_t offset = sifting.pair_offsets[k];
        if (at >= start + offset && at - offset + text.length <= end
            && same_folded(area + at - offset, text.bytes, text.length)) {
            line = line_start_before(area, at);
            return true;
        }
    }
    return false;
}

// Whether the bytes of the line up to its line feed at line_end are its text
// (without a CR right before the line feed): no Ctrl-Z and no other CR.
static bool in_place(const uint8_t* area, uint32_t line, uint32_t line_end)
{
    const uint8_t* first_return = (const uint8_t*)memchr(area + line, carriage_return, line_end - line);
    return (!first_return || first_return == area + line_end - 1)
           && !memchr(area + line, end_of_file_mark, line_end - line);
}

// Tests the lines from the position on that the sieve lets through and passes
// over the others, as far as the lines lie whole in the read area and ahead
// of the line of a Ctrl-Z or of a CR without a line feed after it: there a
// line is its bytes up to the line feed, without a CR right before it, of
// which the first 255 count, as in line_in_area. The first line is always
// tested (no line feed before it lies in the area). True when the test held,
// the position then after that line; false with the position at the first
// line not judged.
static bool sift_lines(TextFile& file, Sifting& sifting, LineTest* test, const void* context)
{
    const uint8_t* area = file.read_area;
    uint32_t start = file.position;
    uint32_t end = file.filled;
    while (end > start && area[end - 1] != line_feed)
        end--;
    if (end == start)
        return false;
    uint32_t line = start;
    for (;;) {
        uint32_t line_end = (uint32_t)((const uint8_t*)memchr(area + line, line_feed, end - line) - area);
        if (!in_place(area, line, line_end)) {
            file.position = line;
            return false;
        }
        uint32_t length = line_end - line;
        if (length > 0 && area[line_end - 1] == carriage_return)
            length--;
        if (test(context, area + line, length < 255 ? length : 255)) {
            file.position = line_end + 1;
            return true;
        }
        // The next line through the sieve, from the line feed before it on.
        uint32_t from = line_end;
        for (;;) {
            uint32_t at = (uint32_t)sifting.find(area, from, end, sifting.search);
            if (at == end) {
                file.position = end;
                return false;
            }
            if (is_stop(area + at)) {
                file.position = line_start_before(area, at);
                return false;
            }
            if (line_of_place(area, at, start, end, sifting, line))
                break;
            // A CR before a line feed: lines end in CR LF here, so the exact search.
            if (sifting.quick && area[at] == carriage_return) {
                sifting.quick = false;
                choose_finder(sifting);
            }
            from = at + 1;
        }
    }
}

bool find_line(TextFile& file, LineTest* test, const void* context, const LineSieve* sieve)
{
    const void* place = __builtin_return_address(0);
    check_readable(file, place);
    Sifting sifting;
    bool sifted = sieve && sifting_of(*sieve, sifting);
    for (;;) {
        int byte = peek_byte(file, place);
        if (byte < 0 || byte == end_of_file_mark)
            return false;
        if (sifted) {
            if (!sifting.wide && file.read_capacity == sizeof large_read_area) {
                sifting.wide = true;  // a long file
                choose_finder(sifting);
            }
            uint32_t before = file.position;
            if (sift_lines(file, sifting, test, context))
                return true;
            if (file.position != before)
                continue;
        }
        const uint8_t* text;
        size_t length;
        if (line_in_area(file, text, length)) {
            if (test(context, text, length))
                return true;
            continue;
        }
        if (fill_behind_last_line(file, place))
            continue;
        Str255 line = line_by_bytes(file, place);
        if (test(context, line.bytes, line.length))
            return true;
    }
}

bool at_end(TextFile& file)
{
    const void* place = __builtin_return_address(0);
    check_readable(file, place);
    int byte = peek_byte(file, place);
    return byte < 0 || byte == end_of_file_mark;
}

static void put_bytes(TextFile& file, const uint8_t* bytes, size_t count, const void* place)
{
    while (count > 0) {
        size_t room = sizeof file.buffer - file.filled;
        size_t part = count < room ? count : room;
        memcpy(file.buffer + file.filled, bytes, part);
        file.filled = (uint32_t)(file.filled + part);
        bytes += part;
        count -= part;
        if (file.filled == sizeof file.buffer)
            hand_over_or_stop(file, place);
    }
}

static void check_writable(TextFile& file, const void* place)
{
    if (file.mode == file_closed)
        stop_on_error(io_not_open, place);
    if (file.mode != file_writing)
        stop_on_error(io_not_open_for_writing, place);
}

static void put_line(TextFile& file, const uint8_t* bytes, size_t length, const void* place)
{
    check_writable(file, place);
    put_bytes(file, bytes, length, place);
    put_bytes(file, (const uint8_t*)host_line_end, strlen(host_line_end), place);
    if (file.hand_over_each_line)
        hand_over_or_stop(file, place);
}

void write_line(TextFile& file, const Str255& line)
{
    put_line(file, line.bytes, line.length, __builtin_return_address(0));
}

void write_long_line(TextFile& file, const char* text, size_t length)
{
    put_line(file, (const uint8_t*)text, length, __builtin_return_address(0));
}

void write_lines_at_once(TextFile& file, const Str255* lines, size_t count)
{
    const void* place = __builtin_return_address(0);
    check_writable(file, place);
    hand_over_or_stop(file, place);
    // Room for four whole lines: an entry and the line end before it need three.
    uint8_t gathered[4 * (255 + 2)];
    size_t line_end_length = strlen(host_line_end);
    size_t size = 0;
    for (size_t i = 0; i <= count; i++) {
        bool last = i == count;
        if (last || size + lines[i].length + line_end_length > sizeof gathered) {
            IoCode code = hand_over_bytes(file, gathered, (int32_t)size);
            if (code != 0) {
                take_back(file);
                stop_on_file_error(file, "write", code, place);
            }
            size = 0;
        }
        if (last)
            break;
        memcpy(gathered + size, lines[i].bytes, lines[i].length);
        size += lines[i].length;
        memcpy(gathered + size, host_line_end, line_end_length);
        size += line_end_length;
    }
}

void keep_file_private(TextFile& file)
{
    const void* place = __builtin_return_address(0);
    if (file.mode == file_closed)
        stop_on_error(io_not_open, place);
    IoCode code = system_make_private(file.handle);
    if (code != 0)
        stop_on_file_error(file, "keep private", code, place);
}

void limit_input(TextFile& file, uint64_t count)
{
    uint64_t buffered = file.filled - file.position;
    uint64_t further = count > buffered ? count - buffered : 0;
    if (count < buffered)
        file.filled = file.position + (uint32_t)count;
    file.bytes_left = further > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)further;
}

// The close of an appended file failed, so its handle is gone: the cut back
// goes through a handle of its own.
static void cut_back_by_name(TextFile& file)
{
    char host_name[256];
    copy_to_zero_terminated(file.name, host_name);
    HostHandle handle;
    if (system_open(handle, host_name, open_for_update) != 0)
        return;
    system_set_size(handle, file.cut_back_size);
    system_close(handle);
}

static void close_open_file(TextFile& file, const void* place)
{
    bool appended = file.mode == file_writing && file.cut_back_size >= 0;
    if (file.mode == file_writing)
        hand_over_or_stop(file, place);
    if (appended) {
        // What the page reports as added must survive a power cut.
        IoCode code = system_flush_to_disk(file.handle);
        if (code != 0) {
            take_back(file);
            stop_on_file_error(file, "flush to the disk", code, place);
        }
    }
    // A file written over in place ends where its new bytes end: it is cut
    // unless it is known to have been no longer.
    if (file.mode == file_writing && file.size_at_close >= 0
        && (file.size_at_open < 0 || file.size_at_close < file.size_at_open)) {
        IoCode cut = system_set_size(file.handle, file.size_at_close);
        if (cut != 0) {
            take_back(file);
            stop_on_file_error(file, "cut to its length", cut, place);
        }
    }
    file.mode = file_closed;
    give_back_read_area(file);
    if (file.replacing) {
        file.replacing = false;
        char host_name[256];
        char beside[256];
        beside_name_of(file, host_name, beside);
        IoCode code = system_put_in_place(file.handle, beside, host_name);
        if (code != 0)
            stop_on_file_error(file, "replace", code, place);
        return;
    }
    IoCode code = system_close(file.handle);
    if (code != 0) {
        if (appended)
            cut_back_by_name(file);
        stop_on_file_error(file, "close", code, place);
    }
}

void close_file(TextFile& file)
{
    const void* place = __builtin_return_address(0);
    if (file.mode == file_closed)
        stop_on_error(io_not_open, place);
    close_open_file(file, place);
}
