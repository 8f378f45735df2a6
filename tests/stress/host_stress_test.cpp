// The stress test's 40-request form for tarnicw under Wine and tarnic4 over
// the DOSCALLS stand-in: 20 addresses sent once and 4 sent 5 times at the
// same moment, two pairs of them asking for the same login. Skipped for a
// deliverable that is not built.
#include <gtest/gtest.h>

#include "stress_check.h"

namespace {

void forty_at_once(const Host& host, bool busy_allowed)
{
    if (host.name.empty())
        GTEST_SKIP() << "not built here";
    InstalledSite site(host);
    // One request first, alone: under Wine the first program of a new server
    // boots Wine's services, which would hold its output open.
    ChildLaunch get = site.request("");
    get.environment[0] = "REQUEST_METHOD=GET";
    ChildResult answer = run_child(get, 120);
    std::string end = host.line_end;
    ASSERT_EQ(answer.output, "Content-type: text/html" + end + end + "Error, incorrect REQUEST_METHOD!!" + end);
    run_stress(site, stress_requests(20, 4, 5), 240, "", busy_allowed);
}

TEST(HostStress, FortyAtOnceWin32)
{
    // Under Wine the 40 take about the lock's bound, one after another.
    forty_at_once(win32_host(), true);
}

TEST(HostStress, FortyAtOnceOs2)
{
    forty_at_once(os2_host(), false);
}

}  // namespace
