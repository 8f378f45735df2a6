// System calls made directly, for the Linux programs that are linked without
// the C library (tarnic and its COMSPEC).
#pragma once

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

// One system call; a result from -4095 to -1 is the negated error number.
#if defined(__x86_64__)
static inline long kernel(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}
#else
static inline long kernel(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result = syscall(number, a, b, c, d);
    return result == -1 ? -errno : result;
}
#endif

static inline bool failed(long result)
{
    return result < 0 && result > -4096;
}
