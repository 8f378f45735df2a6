# tarnic and its COMSPEC for Linux, what a sysop copies into a cgi-bin
# directory, for the processor this tree compiles for. Both are linked
# statically against musl (Debian's musl-tools, or musl-dev:<arch> for another
# processor): its start costs next to nothing beside the kernel's exec, where
# glibc's static start costs about 1.7 times a bare program's. Without musl
# they are linked with glibc's static start, and the configure says so.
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

# Compiles and links a program as tarnic is; with the sanitizers (whose
# runtime needs the C library and a dynamic link) the ordinary way.
function(tarnic_linux_program program)
  target_compile_options(${program} PRIVATE ${TARNIC_PROGRAM_FLAGS})
  if(TARNIC_SANITIZE)
    return()
  endif()
  # Without padding between code and data: two segments for the kernel to
  # map at each start, not four, and a smaller file. No unwind tables: the
  # programs throw no exceptions, and arm64's compiler makes them by default.
  target_compile_options(${program} PRIVATE -fno-pie -fno-unwind-tables)
  target_link_options(${program} PRIVATE -static -no-pie -Wl,-z,noseparate-code)
  if(EXISTS ${TARNIC_MUSL_SPECS})
    # musl's headers and start, and no C++ library: the programs use none.
    # musl's static start makes nothing read-only after relocation, so the
    # RELRO segment only pads the file (by up to 64 KiB on arm64); and a
    # sysop's copy needs no symbols.
    target_compile_options(${program} PRIVATE -specs=${TARNIC_MUSL_SPECS} -nostdinc++)
    target_link_options(${program} PRIVATE -specs=${TARNIC_MUSL_SPECS} -Wl,-z,norelro -Wl,--strip-all)
  endif()
endfunction()

# The Linux host: its start and children, its files, its clock.
set(TARNIC_LINUX_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/host/linux.cpp
  ${CMAKE_SOURCE_DIR}/host/linux_files.cpp
  ${CMAKE_SOURCE_DIR}/host/linux_clock.cpp)

add_executable(tarnic ${TARNIC_LOGIC_SOURCES} ${TARNIC_LINUX_HOST_SOURCES})
# What runs once per request is compiled for size, the line scan
# (TARNIC_SCAN_SOURCES, and the memchr it calls) for speed: the program stays
# under 64 KiB on every processor, and the check of a long users file fast.
function(tarnic_size_first program)
  if(NOT TARNIC_SANITIZE)
    target_compile_options(${program} PRIVATE -Os)
  endif()
endfunction()
if(NOT TARNIC_SANITIZE)
  set_source_files_properties(${TARNIC_SCAN_SOURCES} ${CMAKE_SOURCE_DIR}/host/linux_memchr.cpp
    PROPERTIES COMPILE_OPTIONS -O3)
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

# The program start of the Linux host as tarnic links it (tests/arch).
add_executable(start_check ${CMAKE_SOURCE_DIR}/tests/arch/start_check.cpp
  ${TARNIC_LINUX_HOST_SOURCES} ${TARNIC_HOST_COMMON_SOURCES})
tarnic_linux_program(start_check)
tarnic_size_first(start_check)
