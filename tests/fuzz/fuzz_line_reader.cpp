// The line reader over a file's bytes, read through the host layer's own
// buffer with reads of any size the host gives, against the rules written
// out plainly in model.h: line by line with read_line and at_end, then with
// find_line stopping at a chosen line; and the request body's one line from
// the standard input. Input: one byte for the host's read size, one byte
// telling where extra at_end tests go, one for the line find_line stops at,
// then the file's bytes.
#include <stdint.h>
#include <stddef.h>

#include "check.h"
#include "host/host.h"
#include "memory_host.h"
#include "model.h"

#include <algorithm>
#include <vector>

static std::string file_bytes;
static uint8_t extra_tests, stop_at;
static std::vector<std::string> found;

static bool record_line(const void*, const uint8_t* text, size_t length)
{
    found.emplace_back((const char*)text, length);
    return found.size() == (size_t)stop_at + 1;
}

static std::string bytes_of(const Str255& text)
{
    return std::string((const char*)text.bytes, text.length);
}

// Everything that holds memory lives here, not in the frame that ends the
// program (which is left by a jump, with no destructors run).
static void check_reading()
{
    TextFile file;
    memset(&file, 0, sizeof file);
    CHECK_THAT(open_read(file, text_of("/f")) == 0, "the file opens");
    model::LineReader reader{file_bytes};
    size_t count = 0;
    for (;;) {
        bool end = at_end(file);
        CHECK_THAT(end == reader.at_end(), "at_end as the rules say");
        if (end)
            break;
        if (extra_tests >> (count % 8) & 1)
            CHECK_THAT(!at_end(file), "at_end takes nothing");
        CHECK_EQUAL(bytes_of(read_line(file)), reader.read_line(), "line");
        CHECK_THAT(++count <= file_bytes.size(), "each line takes at least one byte");
    }
    CHECK_EQUAL(bytes_of(read_line(file)), std::string(), "a line read at the end is empty");
    CHECK_THAT(at_end(file), "the end stays the end");
    close_file(file);

    CHECK_THAT(open_read(file, text_of("/f")) == 0, "the file opens again");
    found.clear();
    bool stopped = find_line(file, record_line, nullptr);
    std::vector<std::string> lines = model::lines_of(file_bytes);
    CHECK_THAT(stopped == (lines.size() > stop_at), "find_line stops at the line its test holds for");
    lines.resize(std::min(lines.size(), (size_t)stop_at + 1));
    for (size_t i = 0; i < found.size(); i++)
        CHECK_EQUAL(found[i], lines[i], "line seen by find_line");
    CHECK_THAT(found.size() == lines.size(), "find_line sees each line once");
    model::LineReader after{file_bytes};
    for (size_t i = 0; i < found.size(); i++)
        after.read_line();
    CHECK_EQUAL(bytes_of(read_line(file)), after.read_line(), "the line after the one found");
    close_file(file);

    model::LineReader body{file_bytes};
    CHECK_EQUAL(bytes_of(read_line(std_input)), body.read_line(), "the body's line from standard input");
}

static void read_whole_file()
{
    check_reading();
    end_program(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // 1 to 128 bytes per read, or as many as asked for (a whole file at once).
    memory_host.read_chunk = data[0] < 128 ? data[0] + 1 : 1 << 20;
    extra_tests = data[1];
    stop_at = data[2];
    file_bytes.assign((const char*)data + 3, size - 3);
    memory_host.files.clear();
    memory_host.files["/f"].bytes = file_bytes;
    memory_host.input = file_bytes;
    int status = run_program(read_whole_file);
    CHECK_THAT(status == 0, "the reading ends without a stop");
    CHECK_EQUAL(memory_host.files["/f"].bytes, file_bytes, "reading changes nothing");
    return 0;
}
