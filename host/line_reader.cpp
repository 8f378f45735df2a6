// Reading a text file: the large read area, the line rules of read_line and
// find_line's pass over the lines, which the sieve (line_sieve.cpp) speeds up.
#include "host/line_sieve.h"
#include "host/text_file_impl.h"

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
// first touch, rather than lying on both sides of it.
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

void give_back_read_area(TextFile& file)
{
    if (large_read_area_holder == &file)
        large_read_area_holder = nullptr;
}

void lend_read_area(TextFile& file)
{
    if (large_read_area_holder)
        return;
    large_read_area_holder = &file;
    file.read_area = large_read_area;
    // A file that is long by its size takes the whole area at once.
    file.read_capacity = file.size_at_open >= long_file_size ? sizeof large_read_area : first_read_size;
    large_read_area_fills = 0;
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

int peek_byte(TextFile& file, const void* place)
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

void limit_input(TextFile& file, uint64_t count)
{
    uint64_t buffered = file.filled - file.position;
    uint64_t further = count > buffered ? count - buffered : 0;
    if (count < buffered)
        file.filled = file.position + (uint32_t)count;
    file.bytes_left = further > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)further;
}
