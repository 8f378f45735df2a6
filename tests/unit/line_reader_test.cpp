// The line reader over byte fixtures in real files, through the Linux host.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "host/host.h"
#include "scratch.h"
#include "support.h"

static std::string fixture_path(const std::string& bytes)
{
    static int counter = 0;
    std::string path = scratch_dir() + "line_reader_" + std::to_string(counter++);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each line read, then "|end" once at_end holds (and a final read gives empty).
static std::vector<std::string> lines_of(const std::string& bytes)
{
    TextFile file{};
    EXPECT_EQ(open_read(file, str(fixture_path(bytes))), 0);
    std::vector<std::string> lines;
    // The limit of 20 lines ends the loop if at_end should not come to hold; the fixtures passed
    // here have far fewer lines.
    for (int guard = 0; guard < 20 && !at_end(file); guard++)
        lines.push_back(bytes_of(read_line(file)));
    lines.push_back("|end");
    EXPECT_EQ(read_line(file).length, 0);
    close_file(file);
    return lines;
}

TEST(LineReader, LineEndsCarriageReturnsAndCtrlZ)
{
    using L = std::vector<std::string>;
    // The literal with Ctrl-Z is written in two parts because "c" and "d" are hex digits and would
    // otherwise be read as part of the escape.
    const std::pair<std::string, L> cases[] = {
        {"abc\r\n", {"abc", "|end"}},
        {"a\rb\n", {"ab", "|end"}},            // a CR within the text is dropped
        {"xyz", {"xyz", "|end"}},
        {"", {"|end"}},
        {"ab\x1A" "cd\n", {"ab", "|end"}},
        {"one\ntwo\n\nthree", {"one", "two", "", "three", "|end"}},
        {"a\r\r\nb\n", {"a", "b", "|end"}},
        {"\x1A", {"|end"}},
        {"last\n\x1A", {"last", "|end"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(c.first), c.second) << testing::PrintToString(c.first);
}

TEST(LineReader, LongLinesGiveTheirFirst255Bytes)
{
    std::string long_line(300, 'x');
    // A different byte at offset 100 makes a shift or a repeated stretch in the copied line
    // visible.
    long_line[100] = 'y';
    EXPECT_EQ(lines_of(long_line + "\nnext\n"),
              (std::vector<std::string>{long_line.substr(0, 255), "next", "|end"}));
    // Carriage returns count towards the 255 bytes taken.
    std::string with_returns = std::string(10, '\r') + std::string(250, 'z') + "\nn\n";
    // The ten returns use up 10 of the 255 bytes, so 245 of the 250 z's are kept and the last 5
    // are skipped with the line feed.
    EXPECT_EQ(lines_of(with_returns), (std::vector<std::string>{std::string(245, 'z'), "n", "|end"}));
    // In the skipped rest, a CR followed by another byte ends the skip there.
    std::string split = std::string(260, 'a') + "\rtail\nz\n";
    // 255 a's are kept and 5 skipped; the CR is followed by "t", so it ends the line and "tail" is
    // read as the next one.
    EXPECT_EQ(lines_of(split), (std::vector<std::string>{std::string(255, 'a'), "tail", "z", "|end"}));
    // A Ctrl-Z in the skipped rest stops everything.
    EXPECT_EQ(lines_of(std::string(256, 'b') + "\x1Amore\n"),
              (std::vector<std::string>{std::string(255, 'b'), "|end"}));
}

TEST(LineReader, ExactBufferBoundaries)
{
    // A line end that falls on the 128-byte buffer refill.
    std::string first(127, 'p');
    // 127 bytes and the CR make 128, which leaves the LF as the first byte after the refill. It
    // must still end this line and not give an empty one.
    EXPECT_EQ(lines_of(first + "\r\nq\n"), (std::vector<std::string>{first, "q", "|end"}));
    std::string exact(255, 'e');
    // The 255 bytes are taken before the line end is seen, so the line end has to be consumed with
    // them.
    EXPECT_EQ(lines_of(exact + "\nf"), (std::vector<std::string>{exact, "f", "|end"}));
    EXPECT_EQ(lines_of(exact + "\r\nf"), (std::vector<std::string>{exact, "f", "|end"}));
}

TEST(LineReader, LineCutTellsWhetherBytesPast255WereSkipped)
{
    const std::pair<std::string, bool> cases[] = {
        {std::string(255, 'a'), false},
        {std::string(255, 'a') + "\n", false},
        {std::string(255, 'a') + "\r\n", false},
        {std::string(255, 'a') + "\x1A", false},
        {std::string(256, 'a'), true},
        {std::string(300, 'a') + "\nb\n", true},
        {"short\n", false},
        // A lone CR after the 255th byte ends the line, but its bytes go on.
        {std::string(255, 'a') + "\rb", true},
        {std::string(255, 'a') + "\rb\n", true},
        {std::string(255, 'a') + "\r", false},
        {std::string(255, 'a') + "\r\x1A", false},
        {std::string(254, 'a') + "\rb", true},
    };
    for (const auto& c : cases) {
        TextFile file{};
        ASSERT_EQ(open_read(file, str(fixture_path(c.first))), 0);
        read_line(file);
        EXPECT_EQ(file.line_cut, c.second) << c.first.size() << " bytes";
        close_file(file);
    }
}

// The limit counts the file's bytes, line feeds included. With 5, "abc", its line feed and "d" are
// read; with 4 the input ends just after the line feed and no empty line follows. A limit beyond
// the file's size changes nothing.
TEST(LineReader, LimitedInputEndsAfterItsBytes)
{
    const struct {
        std::string bytes;
        uint64_t limit;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc\ndef\n", 5, {"abc", "d", "|end"}},
        {"abc\ndef\n", 4, {"abc", "|end"}},
        {"abc\ndef\n", 0, {"|end"}},
        {"abc", 1000, {"abc", "|end"}},
        {std::string(200, 'x') + "\nmore", 150, {std::string(150, 'x'), "|end"}},
    };
    for (const auto& c : cases) {
        TextFile file{};
        ASSERT_EQ(open_read(file, str(fixture_path(c.bytes))), 0);
        // The limit is set after the file is opened and before the first line is read.
        limit_input(file, c.limit);
        std::vector<std::string> lines;
        for (int guard = 0; guard < 20 && !at_end(file); guard++)
            lines.push_back(bytes_of(read_line(file)));
        lines.push_back("|end");
        EXPECT_EQ(lines, c.lines) << c.limit;
        close_file(file);
    }
}
