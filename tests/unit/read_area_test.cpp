// The read area of a named file (16 KiB reads, then 64 KiB ones after the
// first 256 KiB) and the lines taken in place: the same lines as the rules
// give byte by byte, wherever a line end, a CR or a Ctrl-Z falls against the
// area's refill; pipes keep the 128-byte buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "host/find_pair.h"
#include "host/host.h"
#include "scratch.h"
#include "support.h"
#include "tests/fuzz/model.h"
#if defined(__SSE2__)
#include "host/find_byte.h"
#endif

namespace {

// 65536 is four reads of 16 KiB, so a multiple of it falls on a refill with the small reads as
// well as with the large ones.
const size_t area = 65536;

std::string fixture(const std::string& bytes)
{
    static int counter = 0;
    std::string path = scratch_dir() + "read_area_" + std::to_string(counter++);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The line rules, one byte at a time: each line until the end or a Ctrl-Z.
std::vector<std::string> rule_lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // A Ctrl-Z is not stepped over, so once one is met this holds for good and the bytes after it
    // are not looked at.
    auto ended = [&] { return at >= bytes.size() || bytes[at] == '\x1A'; };
    while (!ended()) {
        std::string line;
        // A CR counts as one of the 255 bytes taken but is not added to the line, so a line with
        // returns can end up shorter than 255 bytes even when it is cut.
        for (int taken = 0; taken < 255 && !ended() && bytes[at] != '\n'; taken++, at++) {
            if (bytes[at] != '\r')
                line += bytes[at];
        }
        // Consumes the rest of the line up to its line feed. If the first loop stopped at a line
        // feed, this takes just that byte. A CR met here ends the line too, together with a line
        // feed directly after it.
        while (!ended()) {
            char byte = bytes[at++];
            if (byte == '\n')
                break;
            if (byte == '\r') {
                if (at < bytes.size() && bytes[at] == '\n')
                    at++;
                break;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// Reads a whole file with read_line, the way that copies each line out. The extra read at the end
// must give an empty line and not an error.
std::vector<std::string> read_lines(const std::string& path)
{
    TextFile file{};
    EXPECT_EQ(open_read(file, str(path)), 0);
    std::vector<std::string> lines;
    while (!at_end(file))
        lines.push_back(bytes_of(read_line(file)));
    EXPECT_EQ(read_line(file).length, 0);
    close_file(file);
    return lines;
}

// Callback for find_line that copies each line into the vector passed as context. It returns
// false, so the search goes on to the end of the file.
bool record_line(const void* context, const uint8_t* text, size_t length)
{
    ((std::vector<std::string>*)context)->emplace_back((const char*)text, length);
    return false;
}

// Gives the same list as read_lines, but through find_line, which hands over lines in place. As
// the callback accepts no line, the search must report false and leave the file at its end.
std::vector<std::string> found_lines(const std::string& path)
{
    TextFile file{};
    EXPECT_EQ(open_read(file, str(path)), 0);
    std::vector<std::string> lines;
    EXPECT_FALSE(find_line(file, record_line, &lines));
    EXPECT_TRUE(at_end(file));
    close_file(file);
    return lines;
}

// Bytes that fill the area up to offset, in lines of 40, then tail at offset.
std::string at_offset(size_t offset, const std::string& tail)
{
    std::string bytes;
    // Whole lines of 41 bytes are added while they fit, and the g's fill the gap. For offset 65535
    // that is 1598 lines, or 65518 bytes, and 17 g's. The tail then continues the line of g's, if
    // there is one.
    while (bytes.size() + 41 <= offset)
        bytes += std::string(40, 'f') + "\n";
    bytes += std::string(offset - bytes.size(), 'g');
    return bytes + tail;
}

}  // namespace

TEST(ReadArea, LinesAcrossTheRefillReadAsTheRulesSay)
{
    struct Case {
        const char* what;
        size_t offset;
        std::string tail;
    };
    const std::string long_line = std::string(300, 'L') + "\n";
    // For the long line with a CR at the refill, the 255 y's start at 65280, so the CR is byte
    // 65535, the last of the area. Whether a line feed follows is known only after the refill. The
    // cases at five and six times the area lie past the first 256 KiB, where the reads have grown
    // to 64 KiB.
    const Case cases[] = {
        {"LF as the area's last byte", area - 1, "\nnext\n"},
        {"LF as the next area's first byte", area, "\nnext\n"},
        {"CR last, LF first of the next area", area - 1, "\r\nnext\n"},
        {"CR first of the next area", area, "\r\nnext\n"},
        {"CR last, another byte next", area - 1, "\rx\n"},
        {"Ctrl-Z as the area's last byte", area - 1, "\x1A" "after\n"},
        {"Ctrl-Z as the next area's first byte", area, "\x1A" "after\n"},
        {"a line of 255 bytes across the refill", area - 100, std::string(255, 'x') + "\nnext\n"},
        {"a line of 300 bytes across the refill", area - 100, long_line + "next\n"},
        {"a long line whose rest has a CR at the refill", area - 256, std::string(255, 'y') + "\rtail\nz\n"},
        {"the file ends at the refill", area - 3, "ab\n"},
        {"a last line without LF in the next area", area - 2, "a\nlast"},
        {"a line over the second refill", 2 * area - 5, "0123456789\n"},
        {"a line over the first refill of the grown area", 5 * area - 5, "0123456789\n"},
        {"a CR LF over the refill after that", 6 * area - 1, "\r\nnext\n"},
    };
    for (const Case& c : cases) {
        std::string bytes = at_offset(c.offset, c.tail);
        std::string path = fixture(bytes);
        // One wanted list serves both ways of reading, so they are held to the same rules and to
        // each other.
        std::vector<std::string> wanted = rule_lines(bytes);
        EXPECT_EQ(read_lines(path), wanted) << c.what;
        EXPECT_EQ(found_lines(path), wanted) << c.what;
    }
}

TEST(ReadArea, LinesInPlaceMatchReadLine)
{
    // Every kind of line the rules treat apart, with LF and CR LF ends.
    const std::string bytes = "plain\n\ncr lf\r\n\r\na\rb\nc\r\r\nx" + std::string(254, 'e') + "\n" +
                              std::string(255, 'f') + "\r\n" + std::string(256, 'g') + "\nlast";
    std::vector<std::string> wanted = rule_lines(bytes);
    // Makes sure that the fixture still holds all ten kinds of line. "x" with 254 e's is exactly
    // 255 bytes, the f's are 255 bytes before a CR LF, and the 256 g's lose their last byte.
    ASSERT_EQ(wanted.size(), 10u);
    EXPECT_EQ(read_lines(fixture(bytes)), wanted);
    EXPECT_EQ(found_lines(fixture(bytes)), wanted);
    EXPECT_EQ(found_lines(fixture("ab\x1A" "cd\n")), std::vector<std::string>{"ab"});
    EXPECT_EQ(found_lines(fixture("")), std::vector<std::string>{});
}

// The length is compared first, so memcmp does not read past the end of a shorter line.
bool is_second(const void*, const uint8_t* text, size_t length)
{
    return length == 6 && memcmp(text, "second", 6) == 0;
}

TEST(ReadArea, FindLineStopsAfterTheLineFound)
{
    std::string path = fixture("first\nsecond\nthird\n");
    TextFile file{};
    ASSERT_EQ(open_read(file, str(path)), 0);
    EXPECT_TRUE(find_line(file, is_second, nullptr));
    // The search leaves the file directly after the line it found, so read_line goes on with the
    // next one and the two can be mixed.
    EXPECT_EQ(bytes_of(read_line(file)), "third");
    // "second" lies behind the current position. A search only goes forward, so it is not found
    // again.
    EXPECT_FALSE(find_line(file, is_second, nullptr));
    close_file(file);
}

TEST(ReadArea, TwoFilesReadAtOnceAndAgainAfterClose)
{
    // The second file open for reading has no area of its own to borrow.
    std::string one = at_offset(area + 10, "one\n"), two = at_offset(3 * area / 2, "two\n");
    std::string one_path = fixture(one), two_path = fixture(two);
    TextFile first{}, second{};
    ASSERT_EQ(open_read(first, str(one_path)), 0);
    ASSERT_EQ(open_read(second, str(two_path)), 0);
    std::vector<std::string> lines_one, lines_two;
    // The two files are read in turn, line by line, so the refills of one fall between reads of
    // the other. If they shared a buffer, lines of one file would turn up in the other.
    while (!at_end(first) || !at_end(second)) {
        if (!at_end(first))
            lines_one.push_back(bytes_of(read_line(first)));
        if (!at_end(second))
            lines_two.push_back(bytes_of(read_line(second)));
    }
    close_file(first);
    close_file(second);
    EXPECT_EQ(lines_one, rule_lines(one));
    EXPECT_EQ(lines_two, rule_lines(two));
    // With both files closed, the area must be free for the next file and hold nothing of the
    // earlier ones.
    EXPECT_EQ(read_lines(two_path), rule_lines(two));
}

TEST(ReadArea, APipeIsReadThroughTheSmallBuffer)
{
    // What is read from a pipe past the line used is lost to its next reader.
    std::string path = scratch_dir() + "read_area_fifo";
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int keeper = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keeper, 0);
    std::string bytes = "first\n" + std::string(994, 'p');
    ASSERT_EQ(write(keeper, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    TextFile file{};
    ASSERT_EQ(open_read(file, str(path)), 0);
    EXPECT_EQ(bytes_of(read_line(file)), "first");
    close_file(file);
    char rest[2000];
    EXPECT_EQ(read(keeper, rest, sizeof rest), (ssize_t)(bytes.size() - 128));
    close(keeper);
    unlink(path.c_str());
}

namespace {

// A users file of random lines: comment lines, account lines with the login
// after blanks, tabs or a quote, the address in either case, names and
// lists of them, hand-written junk; now and then a CR within a line, a line longer than 255 bytes or a
// Ctrl-Z. line_end is "\n", "\r\n" or either.
std::string random_users_file(std::mt19937& random, size_t size, const std::string& line_end)
{
    const std::vector<std::string> pieces = {
        "# <", "> / date added: Sun, 5 Jan 2025 09:03:07 -0500 ", "bob", "BOB", "x", "X", "pw", " ",
        "\t", "\"", "#", "<", ">", "Bob@Example.org", "bob@example.org", "bob@example.orgx", "Al Bobby",
        "9@e", "@@", "a", "AB", "user99999@example.org", "99", ",", "Smith", "s", "S", "Lee", "j", "carol",
        "\"S\xfdsop\"", "\xc3\xb1", "\xff",
    };
    std::string bytes;
    while (bytes.size() < size) {
        std::string line;
        int words = (int)(random() % 8);
        for (int i = 0; i < words; i++)
            line += pieces[random() % pieces.size()];
        if (random() % 40 == 0)
            line += std::string(250 + random() % 20, 'z');
        if (random() % 60 == 0)
            line.insert(random() % (line.size() + 1), "\r");
        bytes += line;
        bytes += line_end.size() < 3 ? line_end : (random() % 2 ? "\n" : "\r\n");
    }
    if (random() % 4 == 0)
        bytes.insert(bytes.size() - random() % 20000, "\x1A");
    return bytes;
}

// What record_and_stop needs through its single context pointer: the lines it was handed, how many
// of them were worth testing, which of those to stop at, counted from 0, and the test for being
// worth it.
struct Tested {
    std::vector<std::string> lines;
    size_t worth_seen, stop_at;
    std::function<bool(const std::string&)> worth_testing;
};

bool record_and_stop(const void* context, const uint8_t* text, size_t length)
{
    Tested& tested = *(Tested*)context;
    tested.lines.emplace_back((const char*)text, length);
    // worth_seen grows only for lines worth testing, because && skips the rest for others. With
    // stop_at 3 the search stops at the fourth such line. Lines that the sieve lets through
    // needlessly are recorded but do not count.
    return tested.worth_testing(tested.lines.back()) && tested.worth_seen++ == tested.stop_at;
}

}  // namespace

TEST(ReadArea, SievedLinesAreTheRulesLinesOverRandomFiles)
{
    std::mt19937 random(20261222);
    const std::string address = "bob@example.org", login = "bob";
    struct Sieve {
        const char* what;
        std::optional<std::string> texts[3];
        bool words[3];
        bool high_bytes;
    };
    const Sieve sieves[] = {
        {"the address", {"Bob@Example.ORG", std::nullopt, std::nullopt}, {false, false, false}},
        {"the address and a login", {address, login, std::nullopt}, {false, true, false}},
        {"the address and a login of one byte", {"USER99999@example.org", "X", std::nullopt}, {false, true, false}},
        {"a login of one byte alone", {std::nullopt, "x", std::nullopt}, {false, true, false}},
        {"a text that no line holds", {"nobody@nowhere", std::nullopt, std::nullopt}, {false, false, false}},
        {"a text with a CR", {"bob\r", "a", std::nullopt}, {false, true, false}},
        {"an empty text", {"", login, std::nullopt}, {false, true, false}},
        {"no text", {std::nullopt, std::nullopt, std::nullopt}, {false, false, false}},
        {"two texts marked as words", {"AB", "pw", std::nullopt}, {true, true, false}},
        {"the address, a login and a name", {address, login, "Smith"}, {false, true, true}},
        {"three texts", {"carol@example.org", "carol", "Lee"}, {false, false, false}},
        {"the address and two words of one byte", {address, "b", "S"}, {false, true, true}},
        {"two words of one byte and a login", {"pw", "b", "S"}, {false, true, true}},
        {"a login and a word of one byte", {address, login, "J"}, {false, true, true}},
        {"three words of one byte", {"a", "b", "S"}, {true, true, true}},
        {"the address, a login and high bytes", {address, login, std::nullopt}, {false, true, false}, true},
        {"a word of one byte and high bytes", {std::nullopt, std::nullopt, "S"}, {false, false, true}, true},
        {"high bytes alone", {std::nullopt, std::nullopt, std::nullopt}, {false, false, false}, true},
    };
    for (int file_number = 0; file_number < 24; file_number++) {
        std::string line_end = file_number % 3 == 0 ? "\n" : file_number % 3 == 1 ? "\r\n" : "either";
        // Some files past the 16 reads of 16 KiB, into the whole area's reads.
        size_t size = file_number % 6 == 5 ? 300000 + random() % 300000 : 20000 + random() % 200000;
        std::string bytes = random_users_file(random, size, line_end);
        std::string path = fixture(bytes);
        std::vector<std::string> lines = rule_lines(bytes);
        for (const Sieve& sieve : sieves) {
            Str255 texts[3];
            LineSieve line_sieve{
                {nullptr, nullptr, nullptr}, {sieve.words[0], sieve.words[1], sieve.words[2]}, sieve.high_bytes};
            for (int k = 0; k < 3; k++) {
                if (sieve.texts[k]) {
                    texts[k] = str(*sieve.texts[k]);
                    line_sieve.texts[k] = &texts[k];
                }
            }
            auto worth = [&](const std::string& line) {
                for (int k = 0; k < 3; k++) {
                    if (sieve.texts[k] && model::holds_text(line, *sieve.texts[k], sieve.words[k]))
                        return true;
                }
                return sieve.high_bytes && !model::all_ascii(line);
            };
            for (size_t stop_at : {(size_t)0, (size_t)3, (size_t)random() % 500, (size_t)-1}) {
                Tested tested{{}, 0, stop_at, worth};
                TextFile file{};
                ASSERT_EQ(open_read(file, str(path)), 0);
                bool found = find_line(file, record_and_stop, &tested, &line_sieve);
                std::string after = at_end(file) ? "|end" : bytes_of(read_line(file));
                close_file(file);
                std::string what = std::string(sieve.what) + ", file " + std::to_string(file_number) + ", stop at " +
                                   std::to_string((long)stop_at);
                ASSERT_EQ(model::sieve_mismatch(lines, tested.lines, worth, stop_at, found), "") << what;
                // The line after the one found is the file's next, as read_line gives it.
                size_t next = 0;
                for (size_t seen = 0; found && next < lines.size(); next++) {
                    if (worth(lines[next]) && seen++ == stop_at)
                        break;
                }
                if (found)
                    EXPECT_EQ(after, next + 1 < lines.size() ? lines[next + 1] : "|end") << what;
                else
                    EXPECT_EQ(after, "|end") << what;
            }
        }
    }
}

// Each width of the search finds the first place the plain loop finds, for
// places and stops planted at every offset of a stretch at every alignment.
TEST(FindPair, EveryWidthFindsThePlacesOfThePlainLoop)
{
    alignas(64) uint8_t bytes[200];
    struct Search {
        const char* what;
        PairSearch search;
    };
    // {texts, firsts, seconds, word mask, word value, thirds, offsets}.
    PairSearch text{1, {folded('9')}, {folded('@')}, 0, 0};
    PairSearch two{2, {folded('b'), folded('x')}, {folded('O'), folded('y')}, 0, 0};
    PairSearch three{3, {folded('b'), folded('x'), folded('z')}, {folded('O'), folded('y'), folded('0')}, 0, 0};
    PairSearch word{1, {folded('q')}, {folded('q')}, 0, folded('B')};
    // x and z differ in one bit: the set is the two; b and x in three: eight bytes.
    PairSearch two_words{1, {folded('q')}, {folded('q')}, 0x02, folded('z')};
    PairSearch far_words{1, {folded('q')}, {folded('q')}, 0x1A, (uint8_t)(folded('b') | 0x1A)};
    PairSearch pairs_and_word{2, {folded('9'), folded('x')}, {folded('@'), folded('y')}, 0, folded('B')};
    PairSearch stops{0, {}, {}, 0, 0};
    // A third byte three after the pair's first; pairs with a third far off.
    PairSearch third{1, {folded('9')}, {folded('9')}, 0, 0, {folded('@')}, {3}};
    PairSearch two_thirds{2, {folded('b'), folded('x')}, {folded('O'), folded('y')}, 0, 0, {folded('k')}, {32}};
    PairSearch three_thirds{3, {folded('b'), folded('x'), folded('9')}, {folded('O'), folded('y'), folded('9')}, 0,
                            folded('B'), {0, folded('k'), folded('@')}, {0, 32, 3}};
    const Search searches[] = {{"a text pair", text},
                               {"two text pairs", two},
                               {"three text pairs", three},
                               {"a word", word},
                               {"two words a bit apart", two_words},
                               {"two words far apart", far_words},
                               {"two pairs and a word", pairs_and_word},
                               {"stops only", stops},
                               {"a pair and its third", third},
                               {"two pairs, a third far off", two_thirds},
                               {"three pairs with thirds, and a word", three_thirds}};
    std::string far_third = "bo" + std::string(30, 'a') + "K";
    // Every search takes a byte from 0x80 on for a place.
    const std::vector<std::string> planted = {
        "9@", "X@", "bO", "Bo", "xY", "z0", "Z0", " b", "\tB", "\nb", "\"B", "!b", "#b", ",b", ",X", "-b", "/b", "0b",
        "\x1B" "b", "\x0F" "x", "\xC3z", " h", " Z", ";x", "\r", "\r\n", "\x1A", "\x19@", "@9", "99a@", "99a`", "99@",
        "99aa@", "9999a@", far_third, far_third.substr(0, 32) + "x", "\x80", "\xff", "\xa0" "b", " \xfd"};
    std::mt19937 random(7);
    for (Search s : searches)
    for (bool quick : {false, true}) {
        s.search.word_start_limit = word_start_limit;
        // The search chosen for this processor, and each width and shape on
        // its own where the search fits it, each with whether CRs are all stops
        // to it: the narrow search is the exact one for either choice.
        std::vector<std::pair<PlaceFinder*, bool>> finders = {{place_finder(s.search, false, quick), false}};
#if defined(FIND_PAIR_AVX2)
        finders.push_back({place_finder(s.search, true, quick), quick && has_avx2()});
#else
        finders.push_back({place_finder(s.search, true, quick), false});
#endif
#if defined(FIND_PAIR_VECTORS)
        bool one_pair = s.search.text_count <= 1;
        if (one_pair)
            finders.push_back({find_places_16<1, false>, false});
        finders.push_back({find_places_16<3, false>, false});
#if defined(FIND_PAIR_AVX2)
        if (has_avx2() && one_pair)
            finders.push_back({quick ? find_places_32<1, true> : find_places_32<1, false>, quick});
        if (has_avx2())
            finders.push_back({quick ? find_places_32<3, true> : find_places_32<3, false>, quick});
#endif
#endif
        for (const auto& finder : finders)
        for (const std::string& plant : planted) {
            // Every alignment of the start against the 32 bytes of the widest search.
            for (size_t from = 0; from < 34; from++) {
                uint8_t ground[sizeof bytes];
                for (uint8_t& byte : ground)
                    byte = (uint8_t)"acdefgz019 \n"[random() % 12];
                for (size_t at = from; at + plant.size() <= sizeof bytes; at++) {
                    memcpy(bytes, ground, sizeof bytes);
                    memcpy(bytes + at, plant.data(), plant.size());
                    size_t end = sizeof bytes - random() % 3;
                    size_t wanted = end;
                    for (size_t i = from; i + 1 < end; i++) {
                        if (pair_at(bytes + i, end - i, s.search, finder.second)) {
                            wanted = i;
                            break;
                        }
                    }
                    ASSERT_EQ(finder.first(bytes, from, end, s.search), wanted)
                        << s.what << (finder.second ? " (quick)" : "") << ": " << testing::PrintToString(plant)
                        << " at " << at << " from " << from;
                }
            }
        }
    }
}

#if defined(__SSE2__)
TEST(FindByte, AgreesWithMemchrAtEveryAlignment)
{
    // Whole aligned chunks around every range: find_byte loads 64 bytes at a time.
    alignas(64) uint8_t bytes[192];
    for (size_t start = 0; start < 32; start++) {
        for (size_t count = 0; start + count <= 128; count++) {
            for (size_t wanted_at = 0; wanted_at <= count + 1 && start + wanted_at < 160; wanted_at++) {
                memset(bytes, 'a', sizeof bytes);
                bytes[start + wanted_at] = '\n';
                if (start > 0)
                    bytes[start - 1] = '\n';  // just before the start: not found
                const void* found = find_byte(bytes + start, '\n', count);
                ASSERT_EQ(found, memchr(bytes + start, '\n', count))
                    << "start " << start << " count " << count << " at " << wanted_at;
            }
        }
    }
}
#endif
