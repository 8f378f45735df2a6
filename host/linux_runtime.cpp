// The start of tarnic and its COMSPEC on Linux, in place of the C library's: the program is
// linked without any library, so starting it costs the kernel's exec and
// nothing more (the C library's static start asks the processor about its
// features and caches with dozens of cpuid instructions, each of which a
// virtual machine must trap). This file gives what that start and the library
// gave the program: the entry point, the environment and argv[0], and the few
// byte functions that the code and the compiler call.
#include <stddef.h>
#include <stdint.h>

#include "host/find_byte.h"

// Loops here must stay loops, not become calls to the functions they define.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

char** environ;
char* program_invocation_name;

extern "C" {

typedef void (*Initializer)();
extern Initializer __init_array_start[] __attribute__((weak));
extern Initializer __init_array_end[] __attribute__((weak));

// The stack at entry: argument count, the arguments, 0, the environment, 0.
__attribute__((used)) void start_program_with(long* stack)
{
    long count = stack[0];
    char** arguments = (char**)(stack + 1);
    program_invocation_name = count > 0 ? arguments[0] : nullptr;
    environ = arguments + count + 1;
    for (Initializer* each = __init_array_start; each < __init_array_end; each++)
        (*each)();
}

__asm__(".text\n"
        ".global _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "  xor %ebp, %ebp\n"
        "  mov %rsp, %r12\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call start_program_with\n"
        "  mov (%r12), %edi\n"   // main(argument count, arguments)
        "  lea 8(%r12), %rsi\n"
        "  call main\n"
        "  mov %eax, %edi\n"
        "  mov $231, %eax\n"  // exit_group
        "  syscall\n"
        "  hlt\n");

void* memcpy(void* target, const void* source, size_t count)
{
    void* start = target;
    __asm__ volatile("rep movsb" : "+D"(target), "+S"(source), "+c"(count) : : "memory");
    return start;
}

void* memmove(void* target, const void* source, size_t count)
{
    uint8_t* to = (uint8_t*)target;
    const uint8_t* from = (const uint8_t*)source;
    if (to <= from || to >= from + count)
        return memcpy(target, source, count);
    while (count > 0) {
        count--;
        to[count] = from[count];
    }
    return target;
}

void* memset(void* target, int byte, size_t count)
{
    void* start = target;
    __asm__ volatile("rep stosb" : "+D"(target), "+c"(count) : "a"(byte) : "memory");
    return start;
}

int memcmp(const void* first, const void* second, size_t count)
{
    const uint8_t* a = (const uint8_t*)first;
    const uint8_t* b = (const uint8_t*)second;
    for (size_t i = 0; i < count; i++) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* bytes, int wanted, size_t count)
{
    return (void*)find_byte(bytes, wanted, count);
}

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

size_t strnlen(const char* text, size_t most)
{
    size_t length = 0;
    while (length < most && text[length] != 0)
        length++;
    return length;
}

char* strchr(const char* text, int wanted)
{
    for (;; text++) {
        if (*text == (char)wanted)
            return (char*)text;
        if (*text == 0)
            return nullptr;
    }
}

}
