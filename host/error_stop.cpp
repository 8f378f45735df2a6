// The standard streams, the program's end and the run-time error stop: the
// page's lines handed over, a report on the standard error, the streams
// closed, the exit.
#include "host/text_file_impl.h"

TextFile std_input;
TextFile std_output;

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

#if defined(__ELF__)
extern "C" const char __ehdr_start[];
static uintptr_t image_start() { return (uintptr_t)__ehdr_start; }
#else
static uintptr_t image_start() { return 0; }
#endif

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
    // Where the program was linked as a PIE its place in memory changes with
    // each start: the place is told as an offset into the program's image.
    uint32_t address = (uint32_t)((uintptr_t)place - image_start());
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

[[noreturn]] void stop_on_file_error(const TextFile& file, const char* what, IoCode code, const void* place)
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
