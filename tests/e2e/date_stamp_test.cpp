// The date stamp of the comment line: the host clock and TZ's first three
// bytes as the zone label; check_request holds the stamp against the clock.
#include <gtest/gtest.h>

#include "tests/kit/expected.h"

namespace {

TEST(DateStamp, ZoneLabelFromTzAndTimeFromTheClock)
{
    const std::optional<std::string> zones[] = {
        std::nullopt, std::string(""), std::string("UT"), std::string("EST5EDT"),
        std::string("CET-1CEST"), std::string(":Europe/Paris"), std::string("U"),
    };
    for (const std::optional<std::string>& tz : zones) {
        SCOPED_TRACE(tz ? "TZ=\"" + *tz + "\"" : std::string("TZ unset"));
        Site site;
        Form form;
        Request request = post(form);
        request.tz = tz;
        check_request(site, request, added(form));
    }
}

}  // namespace
