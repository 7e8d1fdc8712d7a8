# The CTest tests of a test module: one per test that `plc-test --list` names, each running that
# test alone (plc_add_test, PlcTest.cmake).
#   cmake -DRUNNER=<plc-test> -DMODULE=<module> -DPREFIX=<name> -DOUTPUT=<file> "-DARGS=<options>"
#         -DTIMEOUT=<seconds> -P PlcTestDiscovery.cmake
execute_process(COMMAND ${RUNNER} --list ${ARGS} ${MODULE} RESULT_VARIABLE result
  OUTPUT_VARIABLE listed ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "plc-test --list ${MODULE} failed (${result}):\n${error}")
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(script "# The tests of ${MODULE}, listed by plc-test.\n")
foreach(line IN LISTS lines)
  # NAME FILE:LINE:COL LIMIT; a test's name is an identifier.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) ")
    set(test ${CMAKE_MATCH_1})
    string(APPEND script "add_test([=[${PREFIX}.${test}]=] [=[${RUNNER}]=] --filter ${test}")
    foreach(arg IN LISTS ARGS)
      string(APPEND script " [=[${arg}]=]")
    endforeach()
    string(APPEND script " [=[${MODULE}]=])\n"
      "set_tests_properties([=[${PREFIX}.${test}]=] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
