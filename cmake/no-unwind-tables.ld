/* Added to the linker's own script (cmake/linux.cmake): the unwind tables
   that libgcc's helpers (i386's 64-bit division) bring along are left out.
   No program of these throws or unwinds. */
SECTIONS { /DISCARD/ : { *(.eh_frame) } } INSERT AFTER .rodata;
