// A users_file that Win32 and OS/2 would open as a device (NUL, AUX, COM1 ...),
// whatever file of that name the users directory holds: on those hosts the
// request is answered as for a users file that cannot be opened, and never
// waits on a serial port. On Linux the same names are ordinary files.
#include <gtest/gtest.h>

#include "tests/kit/expected.h"

namespace {

TEST(DeviceNames, UsersFileNamedLikeADevice)
{
    struct Row {
        const char* users_file;
        bool device;  // the part before the first dot names a device on Win32 and OS/2
    };
    const Row rows[] = {
        {"NUL.users", true},
        {"nul.USERS", true},
        {"AUX.users", true},
        {"COM1.users", true},
        {"com9.users", true},
        {"LPT9.users", true},
        {"Prn.users", true},
        {"CON.x.users", true},
        {"CLOCK$.users", true},
        {"KBD$.users", true},
        {"SCREEN$.users", true},
        {"MOUSE$.users", true},
        {"POINTER$.users", true},
        // Win32 drops blanks at the end of the name before the dot: Wine opens NUL.
        {"NUL .users", true},
        {"COM0.users", false},
        {"COM10.users", false},
        {"LPT.users", false},
        {"NULL.users", false},
        {"XNUL.users", false},
        {"CONSOLE.users", false},
        {"CLOCK.users", false},
        {"x.NUL.users", false},
    };
    // The directory holds an ordinary file of each name, so a host that
    // opened the name as a file would append to it.
    bool devices_here = deliverable().separator == '\\';  // Win32 and OS/2; not Linux on any processor
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("users_file ") + row.users_file);
        Site site;
        std::string target = std::string("news/") + row.users_file;
        site.write(target, "# a users file of its own\n");
        Form form;
        form.users_file = row.users_file;
        check_request(site, post(form), row.device && devices_here ? blank_list() : added(form), target);
    }
}

}  // namespace
