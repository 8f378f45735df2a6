// tarnic4, the OS/2 program, over the DOSCALLS stand-in: started directly,
// CR LF line ends, "\" paths in the C:\ form that the stand-in reads as the
// Linux root. Its COMSPEC gets the command line as one argument; the shell
// recorder logs it as one line. The stand-in's clock and lock are the
// kernel's zone and flock, as for tarnic.
#include "tests/e2e/deliverable.h"

static std::string os2_path(const std::string& linux_path)
{
    std::string path = "C:" + linux_path;
    for (char& byte : path)
        if (byte == '/')
            byte = '\\';
    return path;
}

static Deliverable make_os2(const std::string& program)
{
    Deliverable d = linux_deliverable(program);
    d.name = "os2";
    d.program_name = "tarnic4";
    d.line_end = "\r\n";
    d.separator = '\\';
    d.host_path = os2_path;
    d.comspec_record = [](const std::string& dir) { return std::vector<std::string>{dir + "/C postit.cmd"}; };
    d.error_missing_directory = 3;  // ERROR_PATH_NOT_FOUND
    d.error_file_too_big = 112;     // ERROR_DISK_FULL
    return d;
}

static DeliverableRegistration os2_registration("os2", make_os2);
