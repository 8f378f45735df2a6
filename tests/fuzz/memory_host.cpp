// The memory host: host.h's own calls and host_system.h's raw calls over
// MemoryHost. Handles 0, 1 and 2 are the standard streams; every other handle
// indexes an open file.
#include "memory_host.h"

#include <errno.h>
#include <setjmp.h>
#include <string.h>

#include <algorithm>

#include "host/host_system.h"
#include "request/request.h"

// Runs the program against files, streams, a clock and an environment held in one global, so a
// test sets the inputs there, calls run_program and reads the results from the same place. Opening
// a file gives a handle to a slot holding a name and a position; reads and writes look the bytes
// up by that name. run_program clears the per-run state, starts the host and calls the body, and
// system_exit jumps back into it with the status. Files, environment and input stay as the caller
// set them.
MemoryHost memory_host;

const char host_line_end[] = "\n";
const uint8_t host_separator = '/';

namespace {

struct OpenFile {
    std::string name;
    long position = 0;
    bool open = false;
};

// Slots are kept after a close and cleared when run_program starts, so a handle is not given out
// twice within a run.
std::vector<OpenFile> open_files;
jmp_buf program_end;

// Handle 3 is index 0. The pointer goes into the vector, so it must not be kept across a
// system_open, whose push_back can move the slots.
OpenFile* open_file_of(HostHandle handle)
{
    size_t index = (size_t)handle - 3;
    if (handle < 3 || index >= open_files.size() || !open_files[index].open)
        return nullptr;
    return &open_files[index];
}

}  // namespace

void start_host()
{
    start_standard_streams();
}

void hold_group_only_in(const Str255&) {}

Str255 get_env(const Str255& name)
{
    Str255 value;
    value.length = 0;
    for (const std::string& entry : memory_host.environment) {
        if (environment_entry_matches(entry.c_str(), name, value))
            return value;
    }
    // Emptied again after the loop, so a name with no entry gives an empty value whatever the
    // match calls did to it.
    value.length = 0;
    return value;
}

Str255 program_dir()
{
    return directory_of(memory_host.program_path.data(), memory_host.program_path.size());
}

LockOutcome hold_exclusive_lock(const Str255& name, uint32_t)
{
    char host_name[256];
    copy_to_zero_terminated(name, host_name);
    // Nothing is recorded: the lock counts as held whenever the file exists, and the wait time is
    // ignored.
    return memory_host.files.count(host_name) != 0 ? lock_held : lock_not_opened;
}

bool is_locked_file(const TextFile&)
{
    return true;
}

bool name_holds_locked_file(const Str255&)
{
    return true;
}

int32_t start_program(const Str255& program_name, const Str255& command_line)
{
    memory_host.started.emplace_back(std::string((const char*)program_name.bytes, program_name.length),
                                     std::string((const char*)command_line.bytes, command_line.length));
    return 0;
}

LocalDateTime local_date_time()
{
    const std::vector<LocalDateTime>& readings = memory_host.clock_readings;
    size_t taken = memory_host.clock_readings_taken++;
    if (readings.empty())
        return LocalDateTime{{2025, 1, 5, 0}, {9, 3, 7}};
    // Each call takes the next reading and the last one repeats: with three readings, five calls
    // give readings 0, 1, 2, 2, 2.
    return readings[std::min(taken, readings.size() - 1)];
}

// The same moment: 14:03:07 UTC.
int64_t clock_seconds()
{
    // Stays fixed even when clock_readings is set, so only the local time moves then.
    return 1736085787;
}

HostHandle system_standard_handle(StandardStream stream)
{
    return (HostHandle)stream;
}

// Replacing and beside opens create the file or empty it; the other kinds need it to exist.
// Read-only is refused here for open_for_update alone. Every open starts at position 0.
IoCode system_open(HostHandle& handle, const char* name, OpenKind kind)
{
    auto found = memory_host.files.find(name);
    if (kind == open_replacing || kind == open_beside) {
        if (found == memory_host.files.end())
            found = memory_host.files.emplace(name, MemoryFile()).first;
        found->second.bytes.clear();
    } else if (found == memory_host.files.end()) {
        return ENOENT;
    } else if (kind == open_for_update && found->second.read_only) {
        return EACCES;
    }
    OpenFile file;
    file.name = name;
    file.open = true;
    open_files.push_back(file);
    handle = (HostHandle)(open_files.size() - 1 + 3);
    return 0;
}

IoCode system_read(HostHandle handle, uint8_t* bytes, int32_t size, int32_t& count)
{
    count = 0;
    // Caps one read to force short reads: with a chunk of 16, a 20-byte file read in 512-byte
    // requests gives 16, 4, then 0, and a count of 0 with no error is the end.
    if (size > memory_host.read_chunk)
        size = memory_host.read_chunk;
    const std::string* source;
    size_t at;
    if (handle == standard_input) {
        source = &memory_host.input;
        at = memory_host.input_taken;
    } else if (OpenFile* file = open_file_of(handle)) {
        source = &memory_host.files[file->name].bytes;
        at = (size_t)file->position;
    } else {
        return EBADF;
    }
    if (at < source->size())
        count = (int32_t)std::min((size_t)size, source->size() - at);
    memcpy(bytes, source->data() + at, (size_t)count);
    if (handle == standard_input)
        memory_host.input_taken += (size_t)count;
    else
        open_file_of(handle)->position += count;
    return 0;
}

IoCode system_write(HostHandle handle, const uint8_t* bytes, int32_t size, int32_t& count)
{
    count = 0;
    if (handle == standard_output) {
        memory_host.output.append((const char*)bytes, (size_t)size);
        count = size;
        return 0;
    }
    OpenFile* file = open_file_of(handle);
    if (!file)
        return EBADF;
    MemoryFile& target = memory_host.files[file->name];
    // The budget belongs to the file, not the handle: zero refuses, a negative one sets no limit,
    // a positive one runs down. With 10 left, a 16-byte write takes 10 and returns success, so the
    // caller must check the count; the next write gets ENOSPC.
    if (target.write_budget == 0)
        return ENOSPC;
    long part = size;
    if (target.write_budget > 0 && part > target.write_budget)
        part = target.write_budget;  // a short write, as a disk that fills takes one
    if (target.write_budget > 0)
        target.write_budget -= part;
    // A position past the end is filled up with zero bytes first, since replace throws when it
    // starts beyond the string's size.
    if ((size_t)file->position > target.bytes.size())
        target.bytes.resize((size_t)file->position);
    // Overwrites in place and grows at the end: "XYZ" written at position 4 of "abcdef" gives
    // "abcdXYZ".
    target.bytes.replace((size_t)file->position, (size_t)part, (const char*)bytes, (size_t)part);
    file->position += part;
    count = (int32_t)part;
    return 0;
}

IoCode system_seek(HostHandle handle, int64_t offset, SeekFrom from, int64_t& position)
{
    OpenFile* file = open_file_of(handle);
    if (!file)
        return ESPIPE;
    int64_t base = from == seek_from_end ? (int64_t)memory_host.files[file->name].bytes.size() : 0;
    if (base + offset < 0)
        return EINVAL;
    // A position past the end is accepted; only one before the start is refused.
    file->position = (long)(base + offset);
    position = file->position;
    return 0;
}

IoCode system_set_size(HostHandle handle, int64_t size)
{
    OpenFile* file = open_file_of(handle);
    if (!file || size < 0)
        return EINVAL;
    // Cuts the file or extends it with zero bytes. Open positions stay where they were, and the
    // write budget is not touched.
    memory_host.files[file->name].bytes.resize((size_t)size);
    return 0;
}

IoCode system_close(HostHandle handle)
{
    if (handle < 3)
        return 0;
    OpenFile* file = open_file_of(handle);
    if (!file)
        return EBADF;
    // The slot is only marked, because removing it would shift the index behind every later
    // handle. A second close gets EBADF.
    file->open = false;
    return 0;
}

IoCode system_flush_to_disk(HostHandle handle)
{
    return open_file_of(handle) ? 0 : EBADF;
}

bool names_device(const Str255&)
{
    return false;
}

Str255 error_text(IoCode code)
{
    return text_of(strerror(code));
}

bool system_is_device_or_pipe(HostHandle handle, int64_t& size)
{
    size = -1;
    return handle < 3;
}

bool system_may_replace(const char* name)
{
    auto found = memory_host.files.find(name);
    return found == memory_host.files.end() || !found->second.read_only;
}

bool system_beside_name(const char* name, char (&beside)[256])
{
    return name_with_suffix(name, ".new", 0, beside);
}

IoCode system_put_in_place(HostHandle handle, const char* beside, const char* name)
{
    system_close(handle);
    auto found = memory_host.files.find(beside);
    if (found == memory_host.files.end())
        return ENOENT;
    // Copied before the erase, which ends the iterator's validity. The whole record moves, so the
    // read-only mark and budget of the beside file replace those of the target.
    MemoryFile file = found->second;
    memory_host.files.erase(found);
    memory_host.files[name] = file;
    return 0;
}

void system_drop_beside(HostHandle handle, const char* beside)
{
    system_close(handle);
    memory_host.files.erase(beside);
}

IoCode system_remove(const char* name)
{
    return memory_host.files.erase(name) ? 0 : ENOENT;
}

uint32_t process_number()
{
    return 1;
}

IoCode system_move_to_free_name(const char* from, const char* to)
{
    auto file = memory_host.files.find(from);
    if (file == memory_host.files.end())
        return 0;
    if (memory_host.files.count(to))
        return io_name_taken;
    memory_host.files[to] = file->second;
    memory_host.files.erase(from);
    return 0;
}

void system_write_error(const char* bytes, int32_t count)
{
    memory_host.error.append(bytes, (size_t)count);
}

void system_exit(int32_t status)
{
    memory_host.exit_status = status;
    // Lands in run_program's setjmp, so this works only while run_program is active. Destructors
    // of the frames jumped over do not run, so those frames must not own memory.
    longjmp(program_end, 1);
}

// The directory is joined as it stands, so it must end in a slash, as "/notify/" does.
void add_limit_files(const std::string& notify_dir)
{
    memory_host.files[notify_dir + "tarnic.rate"].bytes = "";
    memory_host.files[notify_dir + "tarnic.key"].bytes = "000102030405060708090a0b0c0d0e0f\n";
}

// Zeroes the program's globals so that one run cannot affect the next in the same process. Returns
// the exit status, or -1 when the body returns without calling system_exit.
int run_program(void (*body)())
{
    memset(&site_config, 0, sizeof site_config);
    memset(&registration_form, 0, sizeof registration_form);
    memset(&request_status, 0, sizeof request_status);
    memset(&form_body, 0, sizeof form_body);
    memset(&std_input, 0, sizeof std_input);
    memset(&std_output, 0, sizeof std_output);
    open_files.clear();
    memory_host.input_taken = 0;
    memory_host.output.clear();
    memory_host.error.clear();
    memory_host.started.clear();
    memory_host.exit_status = -1;
    memory_host.clock_readings_taken = 0;
    if (setjmp(program_end) == 0) {
        start_host();
        body();
    }
    return memory_host.exit_status;
}
