// The line reader over a file's bytes, read through the host layer's own
// 128-byte buffer with reads of any size the host gives, against the rules
// written out plainly in model.h; and the request body's one line from the
// standard input. Input: one byte for the host's read size, one byte telling
// where extra at_end tests go, then the file's bytes.
#include <stdint.h>
#include <stddef.h>

#include "check.h"
#include "host/host.h"
#include "memory_host.h"
#include "model.h"

static std::string file_bytes;
static uint8_t extra_tests;

static std::string bytes_of(const Str255& text)
{
    return std::string((const char*)text.bytes, text.length);
}

static void read_whole_file()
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

    model::LineReader body{file_bytes};
    CHECK_EQUAL(bytes_of(read_line(std_input)), body.read_line(), "the body's line from standard input");
    end_program(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    memory_host.read_chunk = data[0] % 128 + 1;
    extra_tests = data[1];
    file_bytes.assign((const char*)data + 2, size - 2);
    memory_host.files.clear();
    memory_host.files["/f"].bytes = file_bytes;
    memory_host.input = file_bytes;
    int status = run_program(read_whole_file);
    CHECK_THAT(status == 0, "the reading ends without a stop");
    CHECK_EQUAL(memory_host.files["/f"].bytes, file_bytes, "reading changes nothing");
    return 0;
}
