// The text files over a 128-byte buffer: the opens, with open_append's cut
// of the end-of-file marks, the buffered writes and what a failed write takes
// back, and the close. The host files give the raw calls of host_system.h.
#include "host/text_file_impl.h"

void set_up(TextFile& file, HostHandle handle, FileMode mode)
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

IoCode hand_over(TextFile& file)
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

void hand_over_or_stop(TextFile& file, const void* place)
{
    IoCode code = hand_over(file);
    if (code == 0)
        return;
    take_back(file);
    stop_on_file_error(file, "write", code, place);
}

// The file written beside one that is to be replaced, by its host name.
static void beside_name_of(const TextFile& file, char (&host_name)[256], char (&beside)[256])
{
    copy_to_zero_terminated(file.name, host_name);
    system_beside_name(host_name, beside);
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
    if (kind == open_for_reading && !file.hand_over_each_line)
        lend_read_area(file);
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

// The buffered bytes, then the lines, gathered, each batch by one host write.
static IoCode put_lines_at_once(TextFile& file, const Str255* lines, size_t count)
{
    IoCode code = hand_over(file);
    // Room for four whole lines: an entry and the line end before it need three.
    uint8_t gathered[4 * (255 + 2)];
    size_t line_end_length = strlen(host_line_end);
    size_t size = 0;
    for (size_t i = 0; i <= count && code == 0; i++) {
        bool last = i == count;
        if (last || size + lines[i].length + line_end_length > sizeof gathered) {
            code = hand_over_bytes(file, gathered, (int32_t)size);
            size = 0;
        }
        if (last)
            break;
        memcpy(gathered + size, lines[i].bytes, lines[i].length);
        size += lines[i].length;
        memcpy(gathered + size, host_line_end, line_end_length);
        size += line_end_length;
    }
    return code;
}

// What a failure leaves that the caller goes on after: what was written
// taken back, and the file closed.
static void abandon(TextFile& file)
{
    take_back(file);
    if (file.mode != file_closed)
        system_close(file.handle);
    file.mode = file_closed;
    give_back_read_area(file);
}

IoCode open_in_place(TextFile& file, const Str255& name)
{
    IoCode code = open_named(file, name, open_for_update, __builtin_return_address(0));
    if (code != 0)
        return code;
    int64_t position = 0;
    if (file.size_at_open < 0)
        code = system_seek(file.handle, 0, seek_from_end, file.size_at_open);
    if (code == 0)
        code = system_seek(file.handle, 0, seek_from_start, position);
    if (code != 0) {
        system_close(file.handle);
        file.mode = file_closed;
        return code;
    }
    file.mode = file_reading;
    lend_read_area(file);
    return 0;
}

IoCode write_at(TextFile& file, int64_t position, const uint8_t* bytes, uint32_t count)
{
    IoCode code = system_seek(file.handle, position, seek_from_start, position);
    return code != 0 ? code : hand_over_bytes(file, bytes, (int32_t)count);
}

IoCode set_size(TextFile& file, int64_t size)
{
    return system_set_size(file.handle, size);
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

// Closes the file; a failure takes back what was written and gives the
// host's error, and in failed what could not be done.
static IoCode finish(TextFile& file, const char*& failed)
{
    bool appended = file.mode == file_writing && file.cut_back_size >= 0;
    IoCode code = 0;
    if (file.mode == file_writing) {
        failed = "write";
        code = hand_over(file);
    }
    if (code == 0 && appended) {
        // What the page reports as added must survive a power cut.
        failed = "flush to the disk";
        code = system_flush_to_disk(file.handle);
    }
    // A file written over in place ends where its new bytes end: it is cut
    // unless it is known to have been no longer.
    if (code == 0 && file.mode == file_writing && file.size_at_close >= 0
        && (file.size_at_open < 0 || file.size_at_close < file.size_at_open)) {
        failed = "cut to its length";
        code = system_set_size(file.handle, file.size_at_close);
    }
    if (code != 0) {
        abandon(file);
        return code;
    }
    file.mode = file_closed;
    give_back_read_area(file);
    if (file.replacing) {
        file.replacing = false;
        char host_name[256];
        char beside[256];
        beside_name_of(file, host_name, beside);
        failed = "replace";
        return system_put_in_place(file.handle, beside, host_name);
    }
    failed = "close";
    code = system_close(file.handle);
    if (code != 0 && appended)
        cut_back_by_name(file);
    return code;
}

static void close_open_file(TextFile& file, const void* place)
{
    const char* failed = "";
    IoCode code = finish(file, failed);
    if (code != 0)
        stop_on_file_error(file, failed, code, place);
}

IoCode write_lines_and_close(TextFile& file, const Str255* lines, size_t count)
{
    check_writable(file, __builtin_return_address(0));
    IoCode code = put_lines_at_once(file, lines, count);
    if (code != 0) {
        abandon(file);
        return code;
    }
    const char* failed = "";
    return finish(file, failed);
}

IoCode remove_file(const Str255& name)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    return system_remove(host_name);
}

IoCode move_to_free_name(const Str255& from, const Str255& to)
{
    char host_from[256];
    char host_to[256];
    copy_to_zero_terminated(from, host_from);
    copy_to_zero_terminated(to, host_to);
    return system_move_to_free_name(host_from, host_to);
}

void close_file(TextFile& file)
{
    const void* place = __builtin_return_address(0);
    if (file.mode == file_closed)
        stop_on_error(io_not_open, place);
    close_open_file(file, place);
}
