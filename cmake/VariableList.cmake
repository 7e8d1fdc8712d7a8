# The variable list of a module from C++ (the shipped application and the tests' probe modules),
# written by a generator built from the same X-macro as the module's variable table;
# plc_add_module's modules get theirs from plc-stc instead.
#
# plc_variable_list(MODULE HEADER MACRO): writes the variable list of the shared library MODULE
# next to it (libNAME.so -> libNAME.vars), from the X-macro MACRO of HEADER (a path from the
# project root) that also builds the module's variable table.
function(plc_variable_list module header macro)
  set(generator ${module}_variable_list)
  add_executable(${generator} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/write_variable_list.cpp)
  target_link_libraries(${generator} PRIVATE plc_variable_types)
  target_include_directories(${generator} PRIVATE ${PROJECT_SOURCE_DIR})  # the module's header
  target_compile_definitions(${generator} PRIVATE
    PLC_VARIABLE_LIST_HEADER="${header}" PLC_VARIABLE_LIST=${macro})
  get_target_property(directory ${module} LIBRARY_OUTPUT_DIRECTORY)
  if(NOT directory)
    get_target_property(directory ${module} BINARY_DIR)
  endif()
  get_target_property(name ${module} OUTPUT_NAME)
  if(NOT name)
    set(name ${module})
  endif()
  set(list_file ${directory}/${CMAKE_SHARED_LIBRARY_PREFIX}${name}.vars)
  add_custom_command(OUTPUT ${list_file}
    COMMAND ${generator} ${list_file}
    DEPENDS ${generator}
    COMMENT "Writing the variable list ${list_file}"
    VERBATIM)
  add_custom_target(${module}_vars ALL DEPENDS ${list_file})
  add_dependencies(${module} ${module}_vars)
endfunction()
