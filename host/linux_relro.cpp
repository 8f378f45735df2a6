// The Linux programs' relocated data made read-only before main, linked into
// each program that musl starts as a static PIE. Such a program relocates
// itself at its start (musl's rcrt1.o) and then leaves the relocated tables
// of pointers writable: the dynamic linker and glibc's static start make the
// RELRO segment read-only once relocated, musl's static start does not. So
// this does it, first of the constructors, so that a stray write can never
// turn one of those pointers elsewhere.
#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>

// The program's own ELF header, where the linker loaded it.
extern "C" const ElfW(Ehdr) __ehdr_start;

__attribute__((constructor(101))) static void protect_relocated_data()
{
    const uint8_t* image = (const uint8_t*)&__ehdr_start;
    const ElfW(Phdr)* headers = (const ElfW(Phdr)*)(image + __ehdr_start.e_phoff);
    uintptr_t bias = (uintptr_t)image;
    for (int i = 0; i < __ehdr_start.e_phnum; i++) {
        if (headers[i].p_type == PT_LOAD && headers[i].p_offset == 0)
            bias -= headers[i].p_vaddr;
    }
    uintptr_t page = (uintptr_t)getauxval(AT_PAGESZ);
    if (page == 0)
        return;
    for (int i = 0; i < __ehdr_start.e_phnum; i++) {
        if (headers[i].p_type != PT_GNU_RELRO)
            continue;
        // The linker ends the segment on a boundary of 4 KiB pages and begins
        // it on a page that no other segment maps. On bigger pages (arm64's
        // of 16 or 64 KiB) what lies past the last whole page stays writable.
        uintptr_t start = (bias + headers[i].p_vaddr) & ~(page - 1);
        uintptr_t end = (bias + headers[i].p_vaddr + headers[i].p_memsz) & ~(page - 1);
        if (end > start)
            mprotect((void*)start, end - start, PROT_READ);
    }
}
