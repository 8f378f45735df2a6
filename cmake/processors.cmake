# Reads cmake/processors.txt: TARNIC_PROCESSORS lists the Debian names in the
# table's order, and for each NAME the variables TARNIC_PROCESSOR_NAME_TRIPLET,
# _SYSTEM_PROCESSOR, _EMULATOR and _ELF_MACHINE hold its columns.
set(TARNIC_PROCESSOR_TABLE ${CMAKE_CURRENT_LIST_DIR}/processors.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARNIC_PROCESSOR_TABLE})
file(STRINGS ${TARNIC_PROCESSOR_TABLE} processor_lines REGEX "^[^#]")
set(TARNIC_PROCESSORS)
foreach(line IN LISTS processor_lines)
  if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t].*)$")
    message(FATAL_ERROR "${TARNIC_PROCESSOR_TABLE}: not five columns: \"${line}\"")
  endif()
  list(APPEND TARNIC_PROCESSORS ${CMAKE_MATCH_1})
  set(TARNIC_PROCESSOR_${CMAKE_MATCH_1}_TRIPLET ${CMAKE_MATCH_2})
  set(TARNIC_PROCESSOR_${CMAKE_MATCH_1}_SYSTEM_PROCESSOR ${CMAKE_MATCH_3})
  set(TARNIC_PROCESSOR_${CMAKE_MATCH_1}_EMULATOR ${CMAKE_MATCH_4})
  string(STRIP "${CMAKE_MATCH_5}" elf_machine)
  set(TARNIC_PROCESSOR_${CMAKE_MATCH_1}_ELF_MACHINE "${elf_machine}")
endforeach()
list(JOIN TARNIC_PROCESSORS ", " TARNIC_PROCESSOR_NAMES)
