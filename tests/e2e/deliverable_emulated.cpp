// tarnic built for another processor (scripts/build --arch), run under
// Debian's qemu-user-static emulator for it: otherwise the Linux program.
// Without binfmt_misc an emulated program can start only a native one (the
// emulator hands its execve to the kernel), so the recording COMSPEC is the
// Linux deliverable's shell script; the foreign COMSPEC has a test of its own
// (tests/arch).
#include <unistd.h>

#include <cstdio>

#include "tests/e2e/deliverable.h"

static Deliverable emulated(const std::string& program, const char* arch, const char* emulator)
{
    Deliverable d = linux_deliverable(program);
    d.name = std::string("linux-") + arch;
    d.launcher = {emulator};
    d.timeout_seconds = 60;
    if (access(program.c_str(), X_OK) != 0)
        std::fprintf(stderr, "e2e: %s is not built (scripts/build --arch %s)\n", program.c_str(), arch);
    return d;
}

static Deliverable make_i386(const std::string& program)
{
    return emulated(program, "i386", "qemu-i386-static");
}

static Deliverable make_arm64(const std::string& program)
{
    return emulated(program, "arm64", "qemu-aarch64-static");
}

static Deliverable make_armhf(const std::string& program)
{
    return emulated(program, "armhf", "qemu-arm-static");
}

static Deliverable make_amd64(const std::string& program)
{
    return emulated(program, "amd64", "qemu-x86_64-static");
}

static DeliverableRegistration i386_registration("linux-i386", make_i386);
static DeliverableRegistration arm64_registration("linux-arm64", make_arm64);
static DeliverableRegistration armhf_registration("linux-armhf", make_armhf);
static DeliverableRegistration amd64_registration("linux-amd64", make_amd64);
