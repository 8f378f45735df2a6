// The sysop's side of every answer but success and already-registered: one
// line in the web server's error log naming the cause, the file and the
// host's error. A visitor's value is shown quoted with its control bytes
// escaped, so that no value can forge a line; the password is never shown.
#include "host/host_system.h"

// Starts a line and must come before any other call on it: a LogLine is declared without a value,
// and the adding functions trust its length. Nothing is written out until log_end.
void log_begin(LogLine& line, const char* text)
{
    line.length = 0;
    log_add(line, "tarnic: ");
    log_add(line, text);
}

static void add_bytes(LogLine& line, const void* bytes, size_t count)
{
    // The length never passes the array's size, so this subtraction can't wrap. Text beyond the
    // room left is dropped silently, and later additions to a full line add nothing.
    size_t room = sizeof line.bytes - line.length;
    if (count > room)
        count = room;
    memcpy(line.bytes + line.length, bytes, count);
    line.length += count;
}

void log_add(LogLine& line, const char* text)
{
    add_bytes(line, text, strlen(text));
}

void log_add_value(LogLine& line, const Str255& value)
{
    log_add(line, "\"");
    log_add_escaped(line, value);
    log_add(line, "\"");
}

// Adds no quotes itself, so a caller can set its own marks around the value, as log_not_kept does
// with < and >.
void log_add_escaped(LogLine& line, const Str255& value)
{
    for (size_t i = 0; i < value.length; i++) {
        uint8_t byte = value.bytes[i];
        // The quote is escaped too, since it would otherwise seem to end the value; bytes from
        // 0x80 up pass unchanged.
        if (byte >= 0x20 && byte != 0x7F && byte != '"') {
            add_bytes(line, &byte, 1);
            continue;
        }
        // A line feed, 0x0A, gives digits 0 and 10, hence \x0A. The array holds no ending zero, so
        // its size is exactly the four bytes to add.
        char escape[4] = {'\\', 'x', "0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
        add_bytes(line, escape, sizeof escape);
    }
}

void log_not_kept(const char* text, const Str255& name, const char* more, IoCode code, const Str255& user_name,
                  const Str255& email)
{
    LogLine line;
    log_begin(line, text);
    log_add_value(line, name);
    log_add(line, more);
    // Code 0 means there is no host error to name.
    if (code != 0)
        log_add_error(line, code);
    log_add(line, "; the registration of ");
    log_add_value(line, lower_case(user_name));
    log_add(line, " <");
    log_add_escaped(line, lower_case(email));
    log_add(line, "> did not happen");
    log_end(line);
}

void log_add_number(LogLine& line, int64_t number)
{
    char digits[24];
    // Negating as unsigned keeps the lowest int64_t defined: its magnitude is 2 to the 63rd, whose
    // 19 digits and sign fit in 24 bytes.
    uint64_t magnitude = number < 0 ? 0 - (uint64_t)number : (uint64_t)number;
    char* start = decimal_text(digits + sizeof digits, magnitude);
    if (number < 0)
        *--start = '-';
    add_bytes(line, start, (size_t)(digits + sizeof digits - start));
}

void log_add_error(LogLine& line, IoCode code)
{
    log_add(line, ": ");
    Str255 text = error_text(code);
    add_bytes(line, text.bytes, text.length);
    log_add(line, " (");
    log_add_number(line, code);
    log_add(line, ")");
}

void log_end(const LogLine& line)
{
    char bytes[sizeof line.bytes + 2];
    size_t length = line.length;
    size_t line_end_length = strlen(host_line_end);
    // The line end is kept whole, at the text's expense if need be; with a two-byte end even a
    // full line loses nothing.
    if (length > sizeof bytes - line_end_length)
        length = sizeof bytes - line_end_length;
    memcpy(bytes, line.bytes, length);
    memcpy(bytes + length, host_line_end, line_end_length);
    system_write_error(bytes, (int32_t)(length + line_end_length));
}

void log_failed_open(const char* text, const Str255& name, const char* how, IoCode code, const char* after)
{
    LogLine line;
    log_begin(line, text);
    log_add_value(line, name);
    log_add(line, how);
    log_add_error(line, code);
    log_add(line, after);
    log_end(line);
}
