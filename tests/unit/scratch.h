// Where the unit and host tests put the files they make: one directory for
// the test process, made at the first call in TEST_TMPDIR or TMPDIR (else
// /tmp) and removed with all it holds when the process ends.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// The directory, ending with "/".
inline const std::string& scratch_dir()
{
    struct Scratch {
        std::string path;
        pid_t maker = getpid();

        Scratch()
        {
            std::string pattern = testing::TempDir() + "tarnic-unit-XXXXXX";
            if (mkdtemp(pattern.data()))
                path = pattern + "/";
            else
                ADD_FAILURE() << "mkdtemp " << pattern;
        }
        // A death test's child ends with a copy of this; only the process
        // that made the directory removes it.
        ~Scratch()
        {
            std::error_code ignored;
            if (!path.empty() && getpid() == maker)
                std::filesystem::remove_all(path, ignored);
        }
    };
    static Scratch scratch;
    return scratch.path;
}

// A new directory in it, named prefix and a number.
inline std::string scratch_subdir(const std::string& prefix)
{
    static int counter = 0;
    std::string dir = scratch_dir() + prefix + std::to_string(counter++) + "/";
    mkdir(dir.c_str(), 0777);
    return dir;
}

// A new directory in it whose name no earlier call gave, so that it is empty.
inline std::string empty_scratch_subdir(const std::string& prefix)
{
    std::string pattern = scratch_dir() + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return scratch_subdir(prefix);
    return pattern + "/";
}
