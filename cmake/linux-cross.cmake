# The Linux programs for another processor, built in a cross tree configured
# with cmake/linux-arch.cmake, and the unit tests for that processor (with
# glibc, whose C++ library GoogleTest needs; built from Debian's googletest
# sources). The native tree runs the end-to-end and fault tests against these
# programs, and this tree's own tests, under the emulator (tests/arch).
include(cmake/linux.cmake)
if(EXISTS /usr/src/googletest/googletest/CMakeLists.txt AND CMAKE_CROSSCOMPILING_EMULATOR)
  enable_testing()
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -O1)  # 7 s to compile in place of 12 s, three times over
  include(GoogleTest)
  add_subdirectory(tests/unit)
  # Linked statically, so the emulator needs no libraries of that processor.
  foreach(suite unit_tests long_addresses_test)
    target_link_options(${suite} PRIVATE -static)
  endforeach()
  add_test(NAME start_check COMMAND start_check)
endif()
