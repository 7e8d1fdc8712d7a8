# Compares the dynamic symbols that LIBRARY defines with the names listed in the *.exports files of
# the folder EXPECTED.
#   cmake -DLIBRARY=<module> -DEXPECTED=<folder> -DNM=<nm> -P CheckExports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExportLists.cmake)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(exported "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

quenbar_compare_exports("${exported}" ${EXPECTED} "names")
