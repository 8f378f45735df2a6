# The Win32 deliverable, built in a cross tree configured with
# cmake/mingw-i686.cmake: tarnicw.exe and its COMSPEC, statically linked so
# that they need only KERNEL32.dll and the C runtime msvcrt.dll.
# Programs of this tree, tests among them, run under Wine in a private prefix.
set(TARNIC_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "the Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/win32/wine-run ${TARNIC_WINEPREFIX})

set(TARNIC_WIN32_LINK_FLAGS -static -static-libgcc -static-libstdc++)
set(TARNIC_WIN32_OUTPUT_DIR ${CMAKE_BINARY_DIR}/win32 CACHE PATH
  "where tarnicw.exe, its COMSPEC and the sample postit.cmd are put")

add_executable(tarnicw ${TARNIC_LOGIC_SOURCES} ${TARNIC_DEVICE_NAME_SOURCES} ${CMAKE_SOURCE_DIR}/host/win32.cpp)
target_compile_options(tarnicw PRIVATE ${TARNIC_PROGRAM_FLAGS})
target_link_options(tarnicw PRIVATE ${TARNIC_WIN32_LINK_FLAGS})

add_executable(comspec_win32 ${CMAKE_SOURCE_DIR}/tools/command_interpreter_win32.cpp)
target_compile_options(comspec_win32 PRIVATE ${TARNIC_PROGRAM_FLAGS})
target_link_options(comspec_win32 PRIVATE ${TARNIC_WIN32_LINK_FLAGS})
# Windows runs a program named COMSPEC, without extension, when CreateProcessA
# names it; CMake gives every Windows program the suffix .exe, so the file is
# copied under its bare name.
add_custom_command(TARGET comspec_win32 POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:comspec_win32> ${TARNIC_WIN32_OUTPUT_DIR}/COMSPEC)
set_target_properties(tarnicw PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNIC_WIN32_OUTPUT_DIR})
configure_file(${CMAKE_SOURCE_DIR}/site/win32/postit.cmd
  ${TARNIC_WIN32_OUTPUT_DIR}/postit.cmd COPYONLY)

include(${CMAKE_SOURCE_DIR}/cmake/tests.cmake)
if(TARNIC_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests/win32)
endif()
