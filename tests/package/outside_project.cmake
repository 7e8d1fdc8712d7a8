# The installed tree as another project uses it: `cmake --install` of the build BUILD into a
# temporary prefix, which is then moved (the package names only paths inside itself); the project
# OUTSIDE finds it with find_package(quenbar) and makes a module with plc_add_module, built with
# this build's compiler and flags; the module and its virtual flavour export exactly their lists,
# and the installed plc-run runs both, and by default the installed shipped module and its virtual
# flavour; its tests, registered by plc_add_test, pass under ctest and the installed plc-test.
#   cmake -DBUILD=<build> -DSOURCE=<source tree> -DOUTSIDE=<project> -DSCRATCH=<dir>
#         -DREFERENCE=<export lists of a module of this build> -DLIBDIR=<lib dir of the install>
#         -DNM=<nm> -P outside_project.cmake
# For the Windows build: the project cross-built with the toolchain file TOOLCHAIN and the build
# machine's plc-stc STC into a DLL, whose export table OBJDUMP reads (no plc-run there).
#   cmake -DBUILD=... -DSOURCE=... -DOUTSIDE=... -DSCRATCH=... -DREFERENCE=... -DTOOLCHAIN=<file>
#         -DSTC=<plc-stc> -DOBJDUMP=<objdump> -P outside_project.cmake
# SCRATCH is removed first, and again when every check passed.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# plc-run's JSON events: every line one object; sets EVENTS to the lines.
function(read_events text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(events ${lines} PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH}/installed)
file(GLOB_RECURSE package_files ${SCRATCH}/installed/lib/cmake/* ${SCRATCH}/installed/share/*
  ${SCRATCH}/installed/include/*)
foreach(file IN LISTS package_files)
  file(READ ${file} text)
  foreach(tree ${SOURCE} ${BUILD})
    string(FIND "${text}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} names ${tree}")
    endif()
  endforeach()
endforeach()
file(RENAME ${SCRATCH}/installed ${SCRATCH}/moved)
set(prefix ${SCRATCH}/moved)

if(TOOLCHAIN)
  # The toolchain file confines packages to the target's root: the package is named directly.
  run("configuring the outside project" ${CMAKE_COMMAND} -G Ninja -S ${OUTSIDE}
    -B ${SCRATCH}/outside -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DQUENBAR_STC=${STC}
    -Dquenbar_DIR=${prefix}/lib/cmake/quenbar)
else()
  run("configuring the outside project" ${CMAKE_COMMAND} -G Ninja -S ${OUTSIDE}
    -B ${SCRATCH}/outside -C ${BUILD}/quenbar-program.cmake -DCMAKE_PREFIX_PATH=${prefix})
endif()
file(STRINGS ${SCRATCH}/outside/CMakeCache.txt found REGEX "^quenbar_DIR:")
if(NOT found MATCHES "=${prefix}/")
  message(FATAL_ERROR "the package found is not the installed one: ${found}")
endif()
run("building the outside project" ${CMAKE_COMMAND} --build ${SCRATCH}/outside)
# Its runtime exports, the extensions' among them, are those of a module of this build (REFERENCE:
# the folder of its lists).
set(lists ${SCRATCH}/outside/counter.plc/exports)
file(GLOB expected RELATIVE ${REFERENCE} ${REFERENCE}/*.exports)
file(GLOB got RELATIVE ${lists} ${lists}/*.exports)
list(REMOVE_ITEM expected program.exports)
list(REMOVE_ITEM got program.exports)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "the module's runtime lists are ${got}, not ${expected}")
endif()
foreach(list_file IN LISTS expected)
  file(READ ${REFERENCE}/${list_file} want)
  file(READ ${lists}/${list_file} have)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "${list_file} differs from this build's")
  endif()
endforeach()
if(TOOLCHAIN)
  run("its export table" ${CMAKE_COMMAND} -DLIBRARY=${SCRATCH}/outside/counter.dll
    -DEXPECTED=${SCRATCH}/outside/counter.plc/exports -DOBJDUMP=${OBJDUMP}
    -P ${SOURCE}/cmake/CheckExportsWindows.cmake)
  file(REMOVE_RECURSE ${SCRATCH})
  message(STATUS "the installed Windows package built a DLL of another project")
  return()
endif()
set(module ${SCRATCH}/outside/libcounter.so)
run("its exports" ${CMAKE_COMMAND} -DLIBRARY=${module}
  -DEXPECTED=${SCRATCH}/outside/counter.plc/exports -DNM=${NM}
  -P ${SOURCE}/cmake/CheckExports.cmake)
# Its virtual flavour beside it: the same names and the virtual-time extension, the same list.
set(virtual_module ${SCRATCH}/outside/libcounter-virtual.so)
run("the virtual flavour's exports" ${CMAKE_COMMAND} -DLIBRARY=${virtual_module}
  -DEXPECTED=${SCRATCH}/outside/counter.plc/exports -DEXTENSIONS=virtual -DNM=${NM}
  -P ${SOURCE}/cmake/CheckExports.cmake)
run("the virtual flavour's variable list" ${CMAKE_COMMAND} -E compare_files
  ${SCRATCH}/outside/libcounter.vars ${SCRATCH}/outside/libcounter-virtual.vars)

# COUNT grows by the forced STEP in every scan: 5 times the tick in each sample.
run("plc-run on the module" ${prefix}/bin/plc-run --module ${module} --seconds 1 --json
  --no-python --no-console --force STEP=5 --watch COUNT)
read_events("${output}")
list(GET events 0 first)
list(GET events -1 last)
string(JSON forced GET "${first}" name)
string(JSON stop GET "${last}" event)
if(NOT forced STREQUAL "RES0.INSTANCE0.STEP" OR NOT stop STREQUAL "stop")
  message(FATAL_ERROR "unexpected run:\n${output}")
endif()
set(samples 0)
foreach(event IN LISTS events)
  string(JSON kind GET "${event}" event)
  if(kind STREQUAL "start")
    string(JSON started GET "${event}" module)
    string(JSON variables GET "${event}" variables)
    if(NOT started STREQUAL module OR NOT variables EQUAL 2)
      message(FATAL_ERROR "unexpected start: ${event}")
    endif()
  elseif(kind STREQUAL "sample")
    string(JSON tick GET "${event}" tick)
    string(JSON value GET "${event}" value)
    math(EXPR expected "5 * ${tick}")
    if(NOT value EQUAL expected)
      message(FATAL_ERROR "COUNT is ${value} in tick ${tick}:\n${output}")
    endif()
    math(EXPR samples "${samples} + 1")
  endif()
endforeach()
if(samples EQUAL 0)
  message(FATAL_ERROR "no sample of COUNT:\n${output}")
endif()

# The same on virtual time: every scan sampled, from the first to the final one.
run("plc-run --virtual on the module" ${prefix}/bin/plc-run --virtual --module ${module}
  --scans 20 --json --no-python --no-console --force STEP=5 --watch COUNT)
read_events("${output}")
set(ticks "")
foreach(event IN LISTS events)
  string(JSON kind GET "${event}" event)
  if(kind STREQUAL "start")
    string(JSON started GET "${event}" module)
    if(NOT started STREQUAL virtual_module)
      message(FATAL_ERROR "the virtual run loaded ${started}, not ${virtual_module}")
    endif()
  elseif(kind STREQUAL "sample")
    string(JSON tick GET "${event}" tick)
    string(JSON value GET "${event}" value)
    math(EXPR expected "5 * ${tick}")
    if(NOT value EQUAL expected)
      message(FATAL_ERROR "COUNT is ${value} in tick ${tick}:\n${output}")
    endif()
    list(APPEND ticks ${tick})
  endif()
endforeach()
list(GET events -1 last)
string(JSON scans GET "${last}" scans)
list(LENGTH ticks samples)
if(NOT samples EQUAL 21 OR NOT scans EQUAL 21)
  message(FATAL_ERROR "not 21 scans each sampled:\n${output}")
endif()

# Without --module, the installed plc-run loads the installed shipped module.
run("plc-run on its default module" ${prefix}/bin/plc-run --seconds 0.2 --json --no-python
  --no-console)
read_events("${output}")
foreach(event IN LISTS events)
  string(JSON kind GET "${event}" event)
  if(kind STREQUAL "start")
    string(JSON started GET "${event}" module)
  endif()
endforeach()
if(NOT started STREQUAL "${prefix}/${LIBDIR}/quenbar/libquenbar.so")
  message(FATAL_ERROR "the installed plc-run loaded ${started}, not the installed module")
endif()
# And with --virtual its virtual flavour.
run("plc-run --virtual on its default module" ${prefix}/bin/plc-run --virtual --scans 5 --json
  --no-python --no-console)
read_events("${output}")
list(GET events 0 first)
string(JSON started GET "${first}" module)
if(NOT started STREQUAL "${prefix}/${LIBDIR}/quenbar/libquenbar-virtual.so")
  message(FATAL_ERROR "the installed plc-run --virtual loaded ${started}, not the installed "
    "virtual flavour")
endif()

# Its tests, registered by plc_add_test with the installed package: each a CTest test that the
# installed plc-test runs.
run("ctest in the outside project" ${CMAKE_COMMAND} -E env --unset=QUENBAR_PROGRAM_CACHE
  ctest --test-dir ${SCRATCH}/outside --output-on-failure)
foreach(test counter_tests.TEST_A_MINUTE_OF_SCANS counter_tests.COUNTS_BY_ITS_STEP)
  if(NOT output MATCHES "${test} [.]+ +Passed")
    message(FATAL_ERROR "ctest did not pass ${test}:\n${output}")
  endif()
endforeach()
if(NOT output MATCHES "100% tests passed, 0 tests failed out of 2")
  message(FATAL_ERROR "ctest ran other tests than the two:\n${output}")
endif()
run("plc-test on the outside project's tests" ${prefix}/bin/plc-test
  ${SCRATCH}/outside/libcounter_tests.so)
if(NOT output MATCHES "ok   TEST_A_MINUTE_OF_SCANS [(]T#1m20ms[)]\nok   COUNTS_BY_ITS_STEP [(]T#20ms[)]\n2 passed, 0 failed\n$")
  message(FATAL_ERROR "unexpected results:\n${output}")
endif()

file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "the installed package built and ran a module of another project, and its tests")
