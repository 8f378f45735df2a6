// The device names that Win32 and OS/2 open whatever extension follows them.
#include <gtest/gtest.h>

#include "host/host_system.h"
#include "support.h"

// The name is cut at its first dot, blanks before that dot are dropped, and what is left must
// match a device name as a whole in either case. "com3  .users" is thus tested as COM3 and is a
// device, while "x.NUL.users" is tested as x and is not.
TEST(DeviceNames, ThePartBeforeTheFirstDotDecides)
{
    struct Case {
        std::string name;
        bool device;
    };
    // COM and LPT need exactly one digit from 1 to 9 after them, so COM0 and COM10 are ordinary
    // names. Blanks at the start or inside a name are kept and make it differ.
    const Case cases[] = {
        {"NUL", true},
        {"NUL.users", true},
        {"nul.USERS", true},
        {"Aux.users", true},
        {"CON.x.users", true},
        {"CON.", true},
        {"PRN.users", true},
        {"COM1.users", true},
        {"COM9.users", true},
        {"lpt1.users", true},
        {"LPT9.users", true},
        {"CLOCK$.users", true},
        {"clock$", true},
        {"KBD$.users", true},
        {"SCREEN$.users", true},
        {"MOUSE$.users", true},
        {"POINTER$.users", true},
        {"NUL .users", true},  // Win32 drops the blanks at the end of the name
        {"com3  .users", true},
        {"", false},
        {".users", false},
        {"COM0.users", false},
        {"COM10.users", false},
        {"LPT0.users", false},
        {"LPT.users", false},
        {"COM.users", false},
        {"NULL.users", false},
        {"XNUL.users", false},
        {"NU.users", false},
        {" NUL.users", false},
        {"N UL.users", false},
        {"CLOCK.users", false},
        {"CLOCK$$.users", false},
        {"x.NUL.users", false},
        {"jamnntpd.users", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_reserved_device_name(str(c.name)), c.device) << testing::PrintToString(c.name);
}
