// The pages of a build whose addresses make some lines longer than 255 bytes:
// those lines go out whole; only the back link is built as a 255-byte text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "host/host.h"
#include "pages/pages.h"
#include "support.h"

// Runs write_page with std_output pointed at a temporary file, then returns what was written,
// split at newlines. Text after the last newline is not returned.
static std::vector<std::string> page_lines(const std::function<void()>& write_page)
{
    // A writable array, because mkstemp puts the name it picks in place of the X's.
    char path[] = "/tmp/tarnic-long-addresses-XXXXXX";
    int descriptor = mkstemp(path);
    EXPECT_GE(descriptor, 0);
    std_output = TextFile{};
    std_output.handle = descriptor;
    std_output.mode = file_writing;
    // Nothing here flushes std_output, so the read below relies on each line having reached the
    // descriptor.
    std_output.hand_over_each_line = true;
    write_page();
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    // Writing left the shared file offset at the end; without going back, the first read would
    // find nothing.
    lseek(descriptor, 0, SEEK_SET);
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, (size_t)got);
    close(descriptor);
    unlink(path);
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = bytes.find('\n', start)) != std::string::npos) {
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(PageLines, LinesWithLongAddressesGoOutWhole)
{
    const std::string news_link = std::string("<A HREF=\"") + NEWS_URL + "\">" + NEWS_URL + "</A><BR>";
    const std::string written_by =
        std::string("<FONT COLOR=\"Yellow\">Written by: Dovan '<A HREF=\"") + CONTACT_URL + "\">Quib</A>' Marrowick<BR>";
    const std::string site = std::string("<A HREF=\"") + SITE_URL + "\">Quib's BBS</A>";
    const std::string sysop = std::string("<BR>If you have forgotten your login information email the <A HREF=\"")
                              + CONTACT_URL + "\">Sysop</A>.<BR>";
    // These guard the test itself: with shorter addresses the lines would fit in 255 bytes and
    // prove nothing about going out whole.
    ASSERT_GT(news_link.size(), 255u);
    ASSERT_GT(written_by.size(), 255u);
    ASSERT_GT(sysop.size(), 255u);

    SiteConfig config = {};
    // The link's opening takes 9 bytes and the address 230, which leaves 16 of 255 for the rest:
    // the line stops after "Back to origin".
    config.back_url = str(std::string(230, 'b'));
    RequestStatus status = {str("SUBSCRIBED")};
    std::vector<std::string> success = page_lines([&] { write_success_page(config, status); });
    // An ASSERT, since the indexes below would run past the end of a shorter list.
    ASSERT_EQ(success.size(), 13u);
    EXPECT_EQ(success[4], news_link);
    EXPECT_EQ(success[10], written_by);
    EXPECT_EQ(success[11], site);
    // The back link keeps its first 255 bytes.
    EXPECT_EQ(success[8], ("<A HREF=\"" + std::string(230, 'b') + "\">Back to original page</A> <BR>").substr(0, 255));

    // The same settings on the other page, where the shared lines stand at other indexes and the
    // long Sysop line is added.
    std::vector<std::string> registered = page_lines([&] { write_registered_page(config); });
    ASSERT_EQ(registered.size(), 11u);
    EXPECT_EQ(registered[3], news_link);
    EXPECT_EQ(registered[5], sysop);
    EXPECT_EQ(registered[8], written_by);
}
