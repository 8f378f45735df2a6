// An entry stamped while the clock turns over midnight: the date and the
// time of its comment line come from one reading of the clock.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "request/request.h"
#include "tests/fuzz/memory_host.h"
#include "tests/kit/fixed_texts.h"

TEST(DateStamp, AnEntryStampedAtMidnightTakesDateAndTimeFromOneReading)
{
    MemoryHost& host = memory_host;
    host.files.clear();
    host.files["/cgi/tarnic.cfg"].bytes = "/news\n/index.html\n<BODY>\n/notify/\n";
    host.files["/news/jamnntpd.users"].bytes = "";
    add_limit_files("/notify/");
    host.environment = {"REQUEST_METHOD=POST"};
    std::string access = VISITOR_ACCESS[0] ? std::string(1, VISITOR_ACCESS[0]) : "A";
    host.input = post_body("jamnntpd.users", "Nia", "Pw-9", access, access, "nia@example.org", "Nia Lund") + "\n";
    // Wednesday 31 December 2025 ends right after the first reading.
    host.clock_readings = {{{2025, 12, 31, 3}, {23, 59, 59}}, {{2026, 1, 1, 4}, {0, 0, 0}}};
    EXPECT_EQ(run_program(handle_request), 0);
    const std::string& users = host.files["/news/jamnntpd.users"].bytes;
    EXPECT_EQ(users.substr(0, users.find('\n')), "# <nia@example.org> / date added: Wed, 31 Dec 2025 23:59:59 -0000 ");
    EXPECT_EQ(host.clock_readings_taken, 1u);
    host.clock_readings.clear();
}
