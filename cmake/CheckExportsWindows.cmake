# Compares the names in the export table of the DLL LIBRARY, as OBJDUMP -p prints it, with the names
# listed in the *.exports files of the folder EXPECTED. The names must be undecorated: no leading
# underscore or @ suffix of a stdcall name, exactly as listed.
#   cmake -DLIBRARY=<dll> -DEXPECTED=<folder> -DOBJDUMP=<objdump> -P CheckExportsWindows.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExportLists.cmake)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE dump RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" dump_lines "${dump}")
set(exported "")
set(in_table FALSE)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_table TRUE)
  elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(in_table)
    set(in_table FALSE)
  endif()
endforeach()

quenbar_compare_exports("${exported}" ${EXPECTED} "undecorated names")
