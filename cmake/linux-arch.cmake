# Cross-builds the Linux programs for another processor with Debian's cross
# compilers: -DTARNIC_ARCH=NAME, one of cmake/processors.txt (Debian's names).
# Programs of the tree, tests among them, run under that processor's
# qemu-user-static emulator when it is installed.
include(${CMAKE_CURRENT_LIST_DIR}/processors.cmake)
set(TARNIC_ARCH "" CACHE STRING "the processor to build for: ${TARNIC_PROCESSOR_NAMES}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNIC_ARCH)
if(NOT TARNIC_ARCH IN_LIST TARNIC_PROCESSORS)
  message(FATAL_ERROR "TARNIC_ARCH must be one of ${TARNIC_PROCESSOR_NAMES}, not \"${TARNIC_ARCH}\"")
endif()
set(target_machine ${TARNIC_PROCESSOR_${TARNIC_ARCH}_TRIPLET})
set(CMAKE_SYSTEM_PROCESSOR ${TARNIC_PROCESSOR_${TARNIC_ARCH}_SYSTEM_PROCESSOR})
set(emulator ${TARNIC_PROCESSOR_${TARNIC_ARCH}_EMULATOR})
set(CMAKE_SYSTEM_NAME Linux)
find_program(CMAKE_CXX_COMPILER NAMES ${target_machine}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${target_machine})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(TARNIC_EMULATOR NAMES ${emulator})
if(TARNIC_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNIC_EMULATOR})
endif()
