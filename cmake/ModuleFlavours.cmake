# The two flavours of a module, built from the same objects:
#   - the real one, libNAME.so, on the real Linux port;
#   - the virtual one, libNAME-virtual.so beside it, on the virtual-time port (platform/virtual/):
#     a scan runs when the host asks for it, on a clock that moves by the scans alone. It exports
#     the real flavour's names and the extension of exports/extensions/virtual.exports.
#
#   quenbar_module_flavours(NAME MAP <version script> OBJECTS <object libraries>...)
#
# makes the targets NAME and NAME_virtual. MAP lists the real flavour's exports; it may be made at
# build time (the output of a custom command of the same directory). OBJECTS are the runtime's parts
# and the application, without a platform port.
set(QUENBAR_FLAVOURS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUENBAR_VIRTUAL_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/../exports/extensions/virtual.exports)

function(quenbar_module_flavours name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAP" "OBJECTS")
  set(virtual_map ${CMAKE_CURRENT_BINARY_DIR}/${name}-virtual.map)
  add_custom_command(OUTPUT ${virtual_map}
    COMMAND ${CMAKE_COMMAND} -DMAP=${arg_MAP} -DEXTENSION=${QUENBAR_VIRTUAL_EXPORTS}
      -DOUTPUT=${virtual_map} -P ${QUENBAR_FLAVOURS_DIR}/VirtualMap.cmake
    DEPENDS ${arg_MAP} ${QUENBAR_VIRTUAL_EXPORTS} ${QUENBAR_FLAVOURS_DIR}/VirtualMap.cmake
    COMMENT "Listing the exports of the virtual flavour of ${name}"
    VERBATIM)
  foreach(flavour real virtual)
    if(flavour STREQUAL "real")
      set(target ${name})
      set(map ${arg_MAP})
      set(port plc_platform_linux)
    else()
      set(target ${name}_virtual)
      set(map ${virtual_map})
      set(port plc_platform_virtual)
    endif()
    # The script as a source: it is made before the link.
    add_library(${target} SHARED ${map})
    target_link_libraries(${target} PRIVATE ${arg_OBJECTS} ${port})
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    # Every symbol the module needs is defined in it or in the libraries it names (not so under
    # clang's sanitizers, whose runtime the executable brings).
    if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  endforeach()
  get_target_property(output_name ${name} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${name})
  endif()
  set_target_properties(${name}_virtual PROPERTIES OUTPUT_NAME ${output_name}-virtual)
endfunction()
