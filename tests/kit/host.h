// The deliverables as the stress and fault tests start them: the built
// program and its COMSPEC, the words that start it, its line end, the form in
// which it names the site's files, and a postit.cmd in its command language.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Host {
    std::string name;
    std::string program;       // the built program
    std::string program_name;  // its name in the cgi-bin directory
    std::string comspec;       // the built COMSPEC, copied in as COMSPEC
    std::vector<std::string> launcher;     // words in front of the program's path
    std::vector<std::string> environment;  // NAME=value entries of every run
    std::string line_end = "\n";
    std::function<std::string(const std::string& linux_path)> host_path = [](const std::string& path) {
        return path;
    };
    // postit.cmd that appends the message file to the log (both Linux paths).
    std::function<std::string(const std::string& message, const std::string& log)> postit;
};

Host linux_host();
// Empty names when that deliverable's program is not built (or, for Win32,
// when CTest did not name the Wine launcher and prefix): the test is then
// skipped. A program built without its COMSPEC fails the test.
Host win32_host();
Host os2_host();

// The bytes with each line end of the host turned into LF; false when a line
// end of another kind stands in them.
bool to_lf(const std::string& bytes, const std::string& line_end, std::string& lf);
