// The stand-in COMSPEC: "<dir>\/C postit.cmd" runs <dir>postit.cmd with
// /bin/sh in the current directory and ends with its status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/host.h"
#include "scratch.h"
#include "support.h"

static std::string fresh_dir()
{
    static int counter = 0;
    std::string dir = scratch_dir() + "os2_comspec_" + std::to_string(counter++) + "/";
    mkdir(dir.c_str(), 0777);
    return dir;
}

static std::string os2(std::string path)
{
    for (char& byte : path)
        if (byte == '/')
            byte = '\\';
    return "C:" + path;
}

static std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// COMSPEC's exit status for the given arguments, run in the directory cwd.
static int run_comspec(const std::string& cwd, const std::vector<std::string>& arguments)
{
    pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(99);
        std::vector<char*> words{(char*)"COMSPEC"};
        for (const std::string& argument : arguments)
            words.push_back((char*)argument.c_str());
        words.push_back(nullptr);
        execv(OS2_COMSPEC, words.data());
        _exit(98);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Os2Comspec, RunsTheCommandFileInTheCurrentDirectory)
{
    std::string scripts = fresh_dir();
    std::string cwd = fresh_dir();
    std::ofstream(scripts + "postit.cmd") << "printf '%s' \"$0\" > ran.log\nexit 7\n";
    EXPECT_EQ(run_comspec(cwd, {os2(scripts) + "/C postit.cmd"}), 7);
    EXPECT_EQ(contents(cwd + "ran.log"), scripts + "postit.cmd");

    // A directory holding "/C " stays whole; blanks around the name are dropped.
    std::string odd = scripts + "a/C b/";
    mkdir((scripts + "a").c_str(), 0777);
    mkdir(odd.c_str(), 0777);
    std::ofstream(odd + "postit.cmd") << "exit 5\n";
    EXPECT_EQ(run_comspec(cwd, {os2(odd) + "/C  postit.cmd "}), 5);

    // Anything else is a usage error.
    EXPECT_EQ(run_comspec(cwd, {}), 2);
    EXPECT_EQ(run_comspec(cwd, {os2(scripts) + "/C"}), 2);
    EXPECT_EQ(run_comspec(cwd, {os2(scripts), "/C", "postit.cmd"}), 2);
}

// The whole chain as tarnic4 starts it: start_program with COMSPEC and
// program_dir + "/C postit.cmd". A bare name would be looked for beside this
// test program, so COMSPEC is named by its path here.
TEST(Os2Comspec, StartedByTheHost)
{
    std::string cwd = fresh_dir();
    std::string scripts = fresh_dir();
    ASSERT_EQ(symlink(OS2_COMSPEC, (cwd + "COMSPEC").c_str()), 0);
    std::ofstream(scripts + "postit.cmd") << "sleep 0.2\necho posted > posted.log\n";
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    int32_t result = start_program(str(os2(cwd) + "COMSPEC"), str(os2(scripts) + "/C postit.cmd"));
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(contents(cwd + "posted.log"), "posted\n");
}
