# tarnic and its COMSPEC for Linux, what a sysop copies into a cgi-bin
# directory, for the processor this tree compiles for. Both are linked
# statically against musl (Debian's musl-tools, or musl-dev:<arch> for another
# processor): its start costs next to nothing beside the kernel's exec, where
# glibc's static start costs much more than the program's own work. Without
# musl they are linked with glibc's static start, and the configure says so.
set(TARNIC_LINUX_OUTPUT_DIR ${CMAKE_BINARY_DIR}/linux CACHE PATH "where tarnic and its COMSPEC are put")

# The compiler's target (x86_64-linux-gnu, arm-linux-gnueabihf ...) names
# musl's directory for the same processor (x86_64-linux-musl, arm-linux-musleabihf).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^i[3-6]86-" "i386-" musl_machine "${target_machine}")
string(REPLACE "-gnu" "-musl" musl_machine "${musl_machine}")
set(TARNIC_MUSL_SPECS /usr/lib/${musl_machine}/musl-gcc.specs)
if(NOT TARNIC_SANITIZE AND NOT EXISTS ${TARNIC_MUSL_SPECS})
  message(NOTICE "tarnic: no musl for ${target_machine} (${TARNIC_MUSL_SPECS}; Debian's musl-tools or musl-dev): linking with glibc's static start")
endif()

# musl's own specs link a dynamic program or a static one at a fixed
# address; a static PIE starts from musl's rcrt1.o, which relocates the
# program itself, and is linked with no dynamic linker to name. Nor with the
# compiler's crtbeginS.o and crtendS.o: they register exception frames and
# transactional memory's clones and run static destructors, none of which
# these programs have, and their tables are three pointers more to relocate.
if(EXISTS ${TARNIC_MUSL_SPECS})
  file(READ ${TARNIC_MUSL_SPECS} musl_specs)
  string(REPLACE "Scrt1.o" "rcrt1.o" musl_specs "${musl_specs}")
  string(REPLACE " crtbeginS.o%s" "" musl_specs "${musl_specs}")
  string(REPLACE "crtendS.o%s " "" musl_specs "${musl_specs}")
  string(REGEX REPLACE "-dynamic-linker [^ ]+ " "" musl_specs "${musl_specs}")
  string(REPLACE "%{static:-static}" "-static -pie --no-dynamic-linker -z text" musl_specs "${musl_specs}")
  set(TARNIC_STATIC_PIE_SPECS ${CMAKE_BINARY_DIR}/generated/musl-static-pie.specs)
  file(WRITE ${TARNIC_STATIC_PIE_SPECS} "${musl_specs}")
endif()
option(TARNIC_STRIP "link tarnic and COMSPEC without symbols (debian/rules leaves that to dh_strip, which keeps them for the debug package)" ON)

# Compiles and links a program as tarnic is; with the sanitizers (whose
# runtime needs the C library and a dynamic link) the ordinary way.
function(tarnic_linux_program program)
  target_compile_options(${program} PRIVATE ${TARNIC_PROGRAM_FLAGS})
  if(TARNIC_SANITIZE)
    return()
  endif()
  # tarnic parses what anyone on the internet sends and runs setgid: a static
  # PIE (loaded at a random address), its relocated data read-only before
  # main (full RELRO), and a canary in every frame that holds an array.
  # Without padding between code and data: a smaller file. No unwind tables:
  # the programs throw no exceptions, and arm64's compiler makes them by default.
  # Each function and variable in a section of its own, so that the linker
  # leaves out those that nothing calls or reads, the C library's among them.
  target_compile_options(${program} PRIVATE -fPIE -fstack-protector-strong -fno-unwind-tables
    -ffunction-sections -fdata-sections)
  # The end of RELRO put on a 4 KiB page: on one of 64 KiB, arm64's linker's
  # own, it would lie 64 KiB into the file, past what the program holds.
  # One hash table of the dynamic symbols (there are none), the GNU one, as
  # Debian's compiler links; musl-gcc's link line leaves the linker's both.
  target_link_options(${program} PRIVATE -static-pie -Wl,-z,relro,-z,now -Wl,-z,noseparate-code -Wl,--gc-sections
    -Wl,-z,max-page-size=4096 -Wl,--hash-style=gnu)
  # arm64 kernels have pages of 4, 16 or 64 KiB: there the data segment lies
  # 64 KiB further on in memory than in the file, so each segment's offset
  # and address agree on every page size and the program loads on all three.
  # Its tiny code model asks code and data to lie within 1 MiB, as these
  # programs do with room to spare: an address then takes one instruction
  # (adr) instead of two (adrp and add).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    target_link_options(${program} PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/arm64-segments.ld)
    target_compile_options(${program} PRIVATE -mcmodel=tiny)
  endif()
  target_link_options(${program} PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/no-unwind-tables.ld)
  if(TARNIC_STRIP)
    target_link_options(${program} PRIVATE -Wl,--strip-all)
  endif()
  if(EXISTS ${TARNIC_MUSL_SPECS})
    # musl's headers and start, and no C++ library: the programs use none.
    # musl's headers have no checked string functions (nor its libc.a the
    # __*_chk ones that glibc's call), so _FORTIFY_SOURCE would change nothing.
    # Its specs replace the compiler's link line, build ID and all: the
    # debug package finds a program's symbols by that ID.
    target_compile_options(${program} PRIVATE -specs=${TARNIC_MUSL_SPECS} -nostdinc++)
    target_link_options(${program} PRIVATE -specs=${TARNIC_STATIC_PIE_SPECS} -Wl,--build-id=sha1)
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/host/linux_relro.cpp)
  else()
    target_compile_options(${program} PRIVATE -D_FORTIFY_SOURCE=2)
  endif()
endfunction()

# The Linux host: its start and children, its files, its clock.
set(TARNIC_LINUX_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/host/linux.cpp
  ${CMAKE_SOURCE_DIR}/host/linux_files.cpp
  ${CMAKE_SOURCE_DIR}/host/linux_clock.cpp)

add_executable(tarnic ${TARNIC_LOGIC_SOURCES} ${TARNIC_LINUX_HOST_SOURCES})
# What runs once per request is compiled for size (-Oz), the line scan's
# sieve (TARNIC_SCAN_SOURCES, and the memchr it calls) for speed, though at
# -O2, whose loops the sieve's own vector code already makes wide (-O3's
# copies of them add bytes more than speed), and without the padding that
# puts its functions and loops on 16 or 32 bytes: the program stays under
# 64 KiB on every processor, and the check of a long users file fast.
function(tarnic_size_first program)
  if(NOT TARNIC_SANITIZE)
    target_compile_options(${program} PRIVATE -Oz)
  endif()
endfunction()
if(NOT TARNIC_SANITIZE)
  set_source_files_properties(${TARNIC_SCAN_SOURCES} ${CMAKE_SOURCE_DIR}/host/linux_memchr.cpp
    PROPERTIES COMPILE_OPTIONS "-O2;-falign-functions=1;-falign-loops=1;-falign-jumps=1;-falign-labels=1")
endif()
tarnic_size_first(tarnic)
add_executable(comspec ${CMAKE_SOURCE_DIR}/tools/command_interpreter_linux.cpp)
tarnic_linux_program(tarnic)
tarnic_linux_program(comspec)
if(EXISTS ${TARNIC_MUSL_SPECS} AND NOT TARNIC_SANITIZE)
  target_sources(tarnic PRIVATE ${CMAKE_SOURCE_DIR}/host/linux_memchr.cpp)
endif()
set_target_properties(comspec PROPERTIES OUTPUT_NAME COMSPEC)
set_target_properties(tarnic comspec PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNIC_LINUX_OUTPUT_DIR})
# The Debian package's programs (dh_auto_install).
install(TARGETS tarnic comspec DESTINATION lib/tarnic)

# The program start of the Linux host as tarnic links it (tests/arch).
add_executable(start_check ${CMAKE_SOURCE_DIR}/tests/arch/start_check.cpp
  ${TARNIC_LINUX_HOST_SOURCES} ${TARNIC_HOST_COMMON_SOURCES})
tarnic_linux_program(start_check)
tarnic_size_first(start_check)
