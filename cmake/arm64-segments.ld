/* Added to the linker's own script for arm64 (cmake/linux.cmake): the data
   segment begins 64 KiB on in memory from where its bytes lie in the file,
   where the linker, aligning for 4 KiB pages, puts it 4 KiB on. */
SECTIONS { . += 0xF000; } INSERT BEFORE .tdata;
