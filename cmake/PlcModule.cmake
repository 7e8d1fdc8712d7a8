# Modules from Structured Text.
#
#   plc_add_module(NAME SOURCES a.st b.st ... [INPUT_BYTES N] [OUTPUT_BYTES N] [MEMORY_BYTES N])
#
# makes the shared library NAME (libNAME.so; NAME.dll with the Windows toolchain) that holds the
# program of the ST files, compiled by plc-stc, together with the runtime (the static library
# quenbar_runtime, linked whole). Beside the module it writes its variable list, libNAME.vars, as
# plc-run reads it. The module exports exactly the runtime's names (exports/*.exports but the
# shipped application's list) and the program's own (configuration, resources, tasks, program
# instances, globals, program and block types, the library's blocks), as the compiler lists them.
# On Linux it also makes the module's virtual flavour, the target NAME_virtual: libNAME-virtual.so
# with libNAME-virtual.vars beside the module, the same program on the runtime built with the
# virtual-time port (quenbar::runtime_virtual), exporting the same names and the virtual-time
# extension (exports/extensions/virtual.exports). The program is compiled once for both (the
# object library NAME_objects). INPUT_BYTES, OUTPUT_BYTES and MEMORY_BYTES size the process image's
# %I, %Q and %M areas (0 to 65536; plc-stc's --input-bytes, ...; default 1024, 1024 and 4096),
# within which the program's located variables lie.
#
#   plc_generate_application(NAME SOURCES a.st ... [OUTPUT_DIRECTORY dir] [INPUT_BYTES N] ...)
#
# only compiles: sets NAME_CPP, NAME_VARS and NAME_EXPORTS to the generated files, for programs
# linked some other way (the tests link them with the simulated platform).
#
# The compiler is quenbar::plc-stc (this build's plc-stc, or the installed one of the package), or,
# when cross-compiling, the host program named by QUENBAR_STC. The runtime is quenbar::runtime.
# Included by this project's build and by the package's quenbarConfig.cmake, which sets
# QUENBAR_EXPORTS_DIR to the installed lists and QUENBAR_MODULE_EXTENSIONS to the runtime's first.
set(QUENBAR_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT QUENBAR_EXPORTS_DIR)
  set(QUENBAR_EXPORTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../exports)
endif()
set(QUENBAR_VIRTUAL_EXPORTS ${QUENBAR_EXPORTS_DIR}/extensions/virtual.exports)
set(QUENBAR_STC "" CACHE FILEPATH "plc-stc to run when cross-compiling (a build for the host)")

function(plc_generate_application name)
  set(image_arguments INPUT_BYTES OUTPUT_BYTES MEMORY_BYTES)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY;${image_arguments}" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "plc_generate_application(${name}): no SOURCES")
  endif()
  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.plc)
  set(vars_dir ${dir})
  if(arg_OUTPUT_DIRECTORY)
    set(vars_dir ${arg_OUTPUT_DIRECTORY})
  endif()
  file(MAKE_DIRECTORY ${dir} ${vars_dir})
  if(QUENBAR_STC)
    set(compiler ${QUENBAR_STC})
    set(compiler_target ${QUENBAR_STC})  # a file: a new plc-stc compiles again
  elseif(TARGET quenbar::plc-stc AND NOT CMAKE_CROSSCOMPILING)
    set(compiler $<TARGET_FILE:quenbar::plc-stc>)
    # This build's target (rebuilt first), or the installed program (a file to depend on).
    get_target_property(compiler_target quenbar::plc-stc ALIASED_TARGET)
    if(NOT compiler_target)
      set(compiler_target ${compiler})
    endif()
  else()
    message(FATAL_ERROR "plc_generate_application(${name}): set QUENBAR_STC to a plc-stc built "
      "for this machine")
  endif()
  set(cpp ${dir}/${name}.cpp)
  # Beside the module, named like it: libNAME.vars, NAME.vars beside a Windows DLL.
  set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
  if(WIN32)
    set(prefix "")
  endif()
  set(vars ${vars_dir}/${prefix}${name}.vars)
  set(exports ${dir}/${name}.exports)
  set(image_options "")
  foreach(argument IN LISTS image_arguments)
    if(DEFINED arg_${argument})
      string(TOLOWER ${argument} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND image_options --${option} ${arg_${argument}})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${cpp} ${vars} ${exports}
    COMMAND ${compiler} -o ${cpp} --vars ${vars} --exports ${exports} ${image_options} ${sources}
    DEPENDS ${sources} ${compiler_target}
    COMMENT "Compiling ${name} from Structured Text"
    VERBATIM)
  set(${name}_CPP ${cpp} PARENT_SCOPE)
  set(${name}_VARS ${vars} PARENT_SCOPE)
  set(${name}_EXPORTS ${exports} PARENT_SCOPE)
endfunction()

function(plc_add_module name)
  set(image_names INPUT_BYTES OUTPUT_BYTES MEMORY_BYTES)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "${image_names}" "SOURCES")
  if(WIN32)
    set(output_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  else()
    set(output_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  endif()
  if(NOT output_dir)
    set(output_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(image_arguments "")
  foreach(argument IN LISTS image_names)
    if(DEFINED arg_${argument})
      list(APPEND image_arguments ${argument} ${arg_${argument}})
    endif()
  endforeach()
  plc_generate_application(${name} SOURCES ${arg_SOURCES} OUTPUT_DIRECTORY ${output_dir}
    ${image_arguments})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.plc)
  file(GLOB runtime_lists ${QUENBAR_EXPORTS_DIR}/*.exports)
  add_custom_command(OUTPUT ${dir}/${name}.map ${dir}/${name}.def
    COMMAND ${CMAKE_COMMAND} -DAPPLICATION=${${name}_EXPORTS} -DRUNTIME=${QUENBAR_EXPORTS_DIR}
      "-DEXTENSIONS=${QUENBAR_MODULE_EXTENSIONS}" -DFOLDER=${dir}/exports -DMAP=${dir}/${name}.map -DDEF=${dir}/${name}.def
      -P ${QUENBAR_CMAKE_DIR}/PlcModuleExports.cmake
    DEPENDS ${${name}_EXPORTS} ${runtime_lists} ${QUENBAR_CMAKE_DIR}/PlcModuleExports.cmake
    COMMENT "Listing the exports of ${name}"
    VERBATIM)
  # The program's objects, compiled once for the module and its virtual flavour (the same objects
  # on either runtime).
  add_library(${name}_objects OBJECT ${${name}_CPP})
  set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name}_objects PRIVATE quenbar::runtime)  # its headers and options
  if(WIN32)
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects> ${dir}/${name}.def)
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects> ${dir}/${name}.map)
    target_link_options(${name} PRIVATE -Wl,--version-script=${dir}/${name}.map)
    if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${dir}/${name}.map)
  endif()
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${output_dir} RUNTIME_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quenbar::runtime>")
  # What the module's checks compare with: the variable list, and the folder of the lists its
  # exports must equal.
  set_target_properties(${name} PROPERTIES
    PLC_VARIABLE_LIST ${${name}_VARS} PLC_EXPORT_LISTS ${dir}/exports)

  # The virtual flavour: the same program on the runtime with the virtual-time port.
  if(WIN32 OR NOT TARGET quenbar::runtime_virtual)
    return()
  endif()
  set(virtual_map ${dir}/${name}-virtual.map)
  # Its version script, and its extension's list beside the module's lists for its check.
  add_custom_command(OUTPUT ${virtual_map}
    COMMAND ${CMAKE_COMMAND} -DMAP=${dir}/${name}.map -DEXTENSION=${QUENBAR_VIRTUAL_EXPORTS}
      -DOUTPUT=${virtual_map} -P ${QUENBAR_CMAKE_DIR}/VirtualMap.cmake
    COMMAND ${CMAKE_COMMAND} -E copy ${QUENBAR_VIRTUAL_EXPORTS}
      ${dir}/exports/extensions/virtual.exports
    DEPENDS ${dir}/${name}.map ${QUENBAR_VIRTUAL_EXPORTS} ${QUENBAR_CMAKE_DIR}/VirtualMap.cmake
    COMMENT "Listing the exports of the virtual flavour of ${name}"
    VERBATIM)
  set(virtual_vars ${output_dir}/${CMAKE_SHARED_LIBRARY_PREFIX}${name}-virtual.vars)
  add_custom_command(OUTPUT ${virtual_vars}
    COMMAND ${CMAKE_COMMAND} -E copy ${${name}_VARS} ${virtual_vars}
    DEPENDS ${${name}_VARS}
    COMMENT "Writing the variable list ${virtual_vars}"
    VERBATIM)
  add_custom_target(${name}_virtual_vars ALL DEPENDS ${virtual_vars})
  add_library(${name}_virtual SHARED $<TARGET_OBJECTS:${name}_objects> ${virtual_map})
  add_dependencies(${name}_virtual ${name}_virtual_vars)
  target_link_options(${name}_virtual PRIVATE -Wl,--version-script=${virtual_map})
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${name}_virtual PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name}_virtual PROPERTIES OUTPUT_NAME ${name}-virtual
    LINK_DEPENDS ${virtual_map} LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    PLC_VARIABLE_LIST ${virtual_vars} PLC_EXPORT_LISTS ${dir}/exports PLC_EXTENSIONS virtual)
  target_link_libraries(${name}_virtual PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,quenbar::runtime_virtual>")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/PlcTest.cmake)  # plc_add_test, plc_test_module
