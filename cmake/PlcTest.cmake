# Unit tests of Structured Text programs (testing/plc_test.h), registered with CTest.
#
#   plc_add_test(NAME SOURCES a.st a_test.st ... [COVERAGE] [LIMIT TIME] [TIMEOUT SECONDS])
#
# compiles the program's sources together with its tests (plc-stc --test) into the test module
# NAME (libNAME.so: the program on the virtual-time runtime, quenbar::runtime_virtual, with
# quenbar::testing) and, once it is built, registers each of its tests as the CTest test
# NAME.TEST, which runs that test with plc-test (quenbar::plc-test). COVERAGE builds the module
# with coverage counters (plc-test --coverage); LIMIT is the time limit of virtual time of a test
# that declares none (plc-test --limit; default T#1h); TIMEOUT the CTest limit of real time of each
# (default 60). The sources are named in the results as given to plc-stc (absolute paths).
#
#   plc_generate_tests(NAME SOURCES a.st a_test.st ... [COVERAGE])
#
# only compiles (plc-stc --test): sets NAME_CPP and NAME_EXPORTS to the generated files.
#
#   plc_test_module(NAME SOURCES generated.cpp ... EXPORTS program.exports [COVERAGE])
#
# only makes the test module of generated C++ (a test build's, or one written in its form) and the
# program's export list: it exports the runtime's names, its extensions', the virtual-time
# extension's, the test extension's (exports/extensions/test.exports), with COVERAGE the coverage
# extension's, and the program's.
#
# Included by PlcModule.cmake, in this build and in the installed package.
set(QUENBAR_TEST_DISCOVERY ${CMAKE_CURRENT_LIST_DIR}/PlcTestDiscovery.cmake)

function(plc_test_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "COVERAGE" "EXPORTS" "SOURCES")
  if(WIN32 OR NOT TARGET quenbar::runtime_virtual)
    message(FATAL_ERROR "plc_test_module(${name}): test modules run on virtual time, which only "
      "the Linux runtime has")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.plc)
  set(extensions ${QUENBAR_MODULE_EXTENSIONS} virtual test)
  if(arg_COVERAGE)
    list(APPEND extensions coverage)
  endif()
  file(GLOB runtime_lists ${QUENBAR_EXPORTS_DIR}/*.exports)
  add_custom_command(OUTPUT ${dir}/${name}.map ${dir}/${name}.def
    COMMAND ${CMAKE_COMMAND} -DAPPLICATION=${arg_EXPORTS} -DRUNTIME=${QUENBAR_EXPORTS_DIR}
      "-DEXTENSIONS=${extensions}" -DFOLDER=${dir}/exports -DMAP=${dir}/${name}.map
      -DDEF=${dir}/${name}.def -P ${QUENBAR_CMAKE_DIR}/PlcModuleExports.cmake
    DEPENDS ${arg_EXPORTS} ${runtime_lists} ${QUENBAR_CMAKE_DIR}/PlcModuleExports.cmake
    COMMENT "Listing the exports of the test module ${name}"
    VERBATIM)
  add_library(${name} SHARED ${arg_SOURCES} ${dir}/${name}.map)
  target_link_options(${name} PRIVATE -Wl,--version-script=${dir}/${name}.map)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${dir}/${name}.map
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PLC_EXPORT_LISTS ${dir}/exports)
  target_link_libraries(${name} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,quenbar::runtime_virtual>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,quenbar::testing>")
endfunction()

function(plc_generate_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "COVERAGE" "" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "plc_generate_tests(${name}): no SOURCES")
  endif()
  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.plc)
  file(MAKE_DIRECTORY ${dir})
  set(flags --test)
  if(arg_COVERAGE)
    list(APPEND flags --coverage)
  endif()
  # This build's compiler (rebuilt first), or the installed one (a file to depend on).
  get_target_property(compiler_target quenbar::plc-stc ALIASED_TARGET)
  if(NOT compiler_target)
    set(compiler_target $<TARGET_FILE:quenbar::plc-stc>)
  endif()
  add_custom_command(OUTPUT ${dir}/${name}.cpp ${dir}/${name}.exports
    COMMAND $<TARGET_FILE:quenbar::plc-stc> ${flags} -o ${dir}/${name}.cpp
      --exports ${dir}/${name}.exports ${sources}
    DEPENDS ${sources} ${compiler_target}
    COMMENT "Compiling the tests ${name} from Structured Text"
    VERBATIM)
  set(${name}_CPP ${dir}/${name}.cpp PARENT_SCOPE)
  set(${name}_EXPORTS ${dir}/${name}.exports PARENT_SCOPE)
endfunction()

function(plc_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "COVERAGE" "LIMIT;TIMEOUT" "SOURCES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  set(coverage "")
  if(arg_COVERAGE)
    set(coverage COVERAGE)
  endif()
  plc_generate_tests(${name} SOURCES ${arg_SOURCES} ${coverage})
  plc_test_module(${name} SOURCES ${${name}_CPP} EXPORTS ${${name}_EXPORTS} ${coverage})

  # Each test a CTest test, listed by plc-test once the module is built (as gtest_discover_tests
  # does): until then one test that says the module is not built.
  set(runner_args "")
  if(arg_LIMIT)
    set(runner_args --limit ${arg_LIMIT})
  endif()
  set(discovered ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:quenbar::plc-test>
      -DMODULE=$<TARGET_FILE:${name}> -DPREFIX=${name} -DOUTPUT=${discovered}
      "-DARGS=${runner_args}" -DTIMEOUT=${arg_TIMEOUT} -P ${QUENBAR_TEST_DISCOVERY}
    BYPRODUCTS ${discovered}
    VERBATIM)
  get_target_property(runner_target quenbar::plc-test ALIASED_TARGET)
  if(runner_target)
    add_dependencies(${name} ${runner_target})
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${discovered}\")\n"
    "  include(\"${discovered}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
