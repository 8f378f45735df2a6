// The Linux COMSPEC on its own, as tarnic starts it: the words "<dir>/C" and
// "postit.cmd", the cgi-bin directory as the current one. CTest runs it for the
// native build and, under their emulators, for the builds for other
// processors, which an emulated tarnic cannot start (TARNIC_COMSPEC names the
// program, TARNIC_EMULATOR the emulator).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "tests/kit/child.h"

namespace {

struct Under {
    std::string dir;  // a cgi-bin directory holding COMSPEC

    Under() : dir(make_temp_dir())
    {
        const char* comspec = getenv("TARNIC_COMSPEC");
        if (!comspec)
            ADD_FAILURE() << "TARNIC_COMSPEC is not set: run this test through CTest";
        else
            write_file(dir + "/COMSPEC", read_file(comspec), 0755);
    }
    ~Under() { remove_tree(dir); }

    ChildResult run(const std::vector<std::string>& words, std::vector<std::string> environment = {}) const
    {
        ChildLaunch launch;
        if (const char* emulator = getenv("TARNIC_EMULATOR"))
            launch.argv.push_back(emulator);
        launch.argv.push_back(dir + "/COMSPEC");
        launch.argv.insert(launch.argv.end(), words.begin(), words.end());
        launch.directory = dir;
        environment.push_back("PATH=/usr/bin:/bin");
        launch.environment = environment;
        return run_child(launch);
    }
};

TEST(Comspec, RunsTheCommandFileWithTheShellInTheCurrentDirectory)
{
    Under site;
    // What the shell was given, where it ran, and what it inherited.
    write_file(site.dir + "/postit.cmd",
               "printf '%s|%s|%s|%s\\n' \"$0\" \"$#\" \"$(pwd)\" \"$NOTE\" >seen\n"
               "echo to-standard-output\n"
               "echo to-standard-error >&2\n"
               "exit 3\n");
    // tarnic gives the program's directory, which ends with "/", then "/C".
    ChildResult result = site.run({site.dir + "//C", "postit.cmd"}, {"NOTE=passed on"});
    EXPECT_EQ(result.exit_status, 3) << "the command file's status is COMSPEC's";
    EXPECT_EQ(read_file(site.dir + "/seen"), site.dir + "/postit.cmd|0|" + site.dir + "|passed on\n");
    EXPECT_EQ(result.output, "to-standard-output\n");
    EXPECT_EQ(result.error, "to-standard-error\n");

    // The directory word is used as it is, up to its "/C".
    write_file(site.dir + "/other.cmd", "echo other \"$0\"\n");
    result = site.run({".//C", "other.cmd"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "other ./other.cmd\n");
}

TEST(Comspec, RefusesOtherWordsWithItsUsage)
{
    Under site;
    write_file(site.dir + "/postit.cmd", "echo ran >ran\n");
    const std::string usage = "usage: COMSPEC <dir>/C <command file>\n";
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {site.dir + "//C"},
        {site.dir + "//C", "postit.cmd", "more"},
        {site.dir + "//c", "postit.cmd"},
        {"C", "postit.cmd"},
        {site.dir + "//C/", "postit.cmd"},
    };
    for (const auto& words : wrong) {
        SCOPED_TRACE(testing::PrintToString(words));
        ChildResult result = site.run(words);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.error, usage);
        EXPECT_EQ(result.output, "");
    }
    EXPECT_FALSE(file_exists(site.dir + "/ran"));

    // The path with its final zero byte must fit 8 KiB; one byte less is
    // handed to the shell, which cannot open a name that long.
    std::string long_name(8192 - (site.dir.size() + 1), 'n');
    ChildResult result = site.run({site.dir + "//C", long_name});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.error, "COMSPEC: command file name too long\n");
    long_name.pop_back();
    result = site.run({site.dir + "//C", long_name});
    EXPECT_NE(result.error.find("cannot open " + site.dir + "/nnn"), std::string::npos) << result.error;
}

}  // namespace
