// tarnic built for another processor (scripts/build --arch), run under
// Debian's qemu-user-static emulator for it: otherwise the Linux program.
// Without binfmt_misc an emulated program can start only a native one (the
// emulator hands its execve to the kernel), so the recording COMSPEC is the
// Linux deliverable's shell script; the foreign COMSPEC has a test of its own
// (tests/arch). One deliverable, linux-ARCH, for each processor of
// cmake/processors.txt, which the generated processors.h lists.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>

#include "processors.h"
#include "tests/e2e/deliverable.h"

static Deliverable emulated(const std::string& program, const EmulatedProcessor& processor)
{
    Deliverable d = linux_deliverable(program);
    d.name = std::string("linux-") + processor.arch;
    d.launcher = {processor.emulator};
    d.timeout_seconds = 60;
    if (access(program.c_str(), X_OK) != 0)
        std::fprintf(stderr, "e2e: %s is not built (scripts/build --arch %s)\n", program.c_str(), processor.arch);
    return d;
}

// A registration takes a plain function: one for each row of the table.
template <std::size_t row>
static Deliverable make_emulated(const std::string& program)
{
    return emulated(program, emulated_processors[row]);
}

template <std::size_t... row>
static bool register_emulated(std::index_sequence<row...>)
{
    (DeliverableRegistration((std::string("linux-") + emulated_processors[row].arch).c_str(), make_emulated<row>), ...);
    return true;
}

static const bool emulated_registered =
    register_emulated(std::make_index_sequence<std::size(emulated_processors)>());
