// The line reader over a file's bytes, read through the host layer's own
// buffer with reads of any size the host gives, against the rules written
// out plainly in model.h: line by line with read_line and at_end, then with
// find_line stopping at a chosen line, without a sieve and with one; and the
// request body's one line from the standard input. Input: one byte for the
// host's read size, one byte telling where extra at_end tests go, one for the
// line find_line stops at, one for the sieve's texts, one whose low bit lets
// the lines with a byte from 0x80 on through the sieve, then the file's bytes.
#include <stdint.h>
#include <stddef.h>

#include "check.h"
#include "host/host.h"
#include "memory_host.h"
#include "model.h"
#include "tests/unit/support.h"

#include <algorithm>
#include <vector>

static std::string file_bytes;
static uint8_t extra_tests, stop_at, sieve_bits;
static bool high_bytes;
static std::vector<std::string> found;

// The sieve's texts: pieces of the file itself, so that lines hold them,
// with the case of some letters turned. Two bits per text say whether there
// is one and whether it is a word; the top two bits give the lengths.
struct Sieve {
    std::string texts[3];
    bool present[3], words[3];
    bool high_bytes;
    bool worth_testing(const std::string& line) const
    {
        for (int k = 0; k < 3; k++) {
            if (present[k] && model::holds_text(line, texts[k], words[k]))
                return true;
        }
        return high_bytes && !model::all_ascii(line);
    }
};

static Sieve sieve_of_input()
{
    Sieve sieve;
    for (int k = 0; k < 3; k++) {
        sieve.present[k] = sieve_bits >> (2 * k) & 1;
        sieve.words[k] = sieve_bits >> (2 * k + 1) & 1;
        size_t length = ((sieve_bits >> 6) * 3 + k * 5) % 7;  // 0 to 6
        size_t offset = file_bytes.empty() ? 0 : (stop_at * 31u + k * 17u + length) % file_bytes.size();
        std::string text = file_bytes.substr(offset, length);
        for (size_t i = 0; i < text.size(); i++) {
            char& c = text[i];
            if ((i + k) % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                c ^= 0x20;
        }
        sieve.texts[k] = text;
    }
    sieve.high_bytes = high_bytes;
    return sieve;
}

static const Sieve* sieve_in_use;
static size_t worth_seen;
static std::vector<std::string> tested;

static bool record_worth(const void*, const uint8_t* text, size_t length)
{
    tested.emplace_back((const char*)text, length);
    return sieve_in_use->worth_testing(tested.back()) && worth_seen++ == stop_at;
}

static bool record_line(const void*, const uint8_t* text, size_t length)
{
    found.emplace_back((const char*)text, length);
    return found.size() == (size_t)stop_at + 1;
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

    // With a sieve: every line worth testing is tested, and the test may stop it.
    Sieve sieve = sieve_of_input();
    Str255 texts[3];
    LineSieve line_sieve{
        {nullptr, nullptr, nullptr}, {sieve.words[0], sieve.words[1], sieve.words[2]}, sieve.high_bytes};
    for (int k = 0; k < 3; k++) {
        if (sieve.present[k]) {
            texts[k] = text_of("");
            append_bytes(texts[k], sieve.texts[k].data(), sieve.texts[k].size());
            line_sieve.texts[k] = &texts[k];
        }
    }
    sieve_in_use = &sieve;
    worth_seen = 0;
    tested.clear();
    CHECK_THAT(open_read(file, text_of("/f")) == 0, "the file opens for the sieve");
    bool sieved = find_line(file, record_worth, nullptr, &line_sieve);
    std::vector<std::string> all = model::lines_of(file_bytes);
    auto worth = [&](const std::string& line) { return sieve.worth_testing(line); };
    CHECK_EQUAL(model::sieve_mismatch(all, tested, worth, stop_at, sieved), std::string(), "the lines the sieve lets through");
    model::LineReader rest{file_bytes};
    for (size_t i = 0, seen = 0; sieved && i < all.size(); i++) {
        rest.read_line();
        if (worth(all[i]) && seen++ == stop_at)
            break;
    }
    if (!sieved)
        CHECK_THAT(at_end(file), "a sieve that finds no line reads to the end");
    CHECK_EQUAL(bytes_of(read_line(file)), sieved ? rest.read_line() : std::string(), "the line after the sieve's");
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
    if (size < 5)
        return 0;
    // 1 to 128 bytes per read, or as many as asked for (a whole file at once).
    memory_host.read_chunk = data[0] < 128 ? data[0] + 1 : 1 << 20;
    extra_tests = data[1];
    stop_at = data[2];
    sieve_bits = data[3];
    high_bytes = data[4] & 1;
    file_bytes.assign((const char*)data + 5, size - 5);
    memory_host.files.clear();
    memory_host.files["/f"].bytes = file_bytes;
    memory_host.input = file_bytes;
    int status = run_program(read_whole_file);
    CHECK_THAT(status == 0, "the reading ends without a stop");
    CHECK_EQUAL(memory_host.files["/f"].bytes, file_bytes, "reading changes nothing");
    return 0;
}
