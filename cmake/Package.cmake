# What `cmake --install` installs, and the CMake package `quenbar` that another project finds
# with find_package(quenbar):
#
#   bin/plc-stc, bin/plc-run                  the compiler and the host program
#   lib/libquenbar_runtime.a                  the runtime, linked whole into every module
#   lib/libquenbar_runtime_virtual.a          the same on the virtual-time port (Linux), for the
#                                             modules' virtual flavours
#   lib/quenbar/libquenbar.so, .vars          the shipped module, plc-run's default, and its
#   lib/quenbar/libquenbar-virtual.so, .vars  virtual flavour (Linux)
#   include/quenbar/...                       the headers that generated code includes
#   share/quenbar/exports/                    the runtime's exported names, its extensions' and
#                                             the virtual flavours' too
#   lib/cmake/quenbar/                        quenbarConfig.cmake, the targets, PlcModule.cmake
#
# The package's targets are quenbar::runtime, quenbar::runtime_virtual (Linux) and quenbar::plc-stc,
# with plc_add_module and
# plc_generate_application. The Windows build installs the runtime, the headers, the export lists,
# the package and quenbar.dll; its projects name a plc-stc for the build machine with QUENBAR_STC.
#
# The build tree is a package too (quenbar_DIR=build), for projects built against a build that is
# not installed: tools/run --program builds each program that way. quenbar-program.cmake beside it
# is an initial cache (cmake -C) with this build's compiler and flags.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quenbar)
set(exports_dir ${CMAKE_INSTALL_DATADIR}/quenbar/exports)

# The headers that generated code includes, by their paths in this tree.
set(public_headers
  application/faults.h
  application/iec_functions.h
  application/library_blocks.h
  application/standard_blocks.h
  debugger/plc_debugger.h
  io/address.h
  io/process_image.h
  platform/platform.h
  python/py_ext.h
  runtime/faults.h
  runtime/hooks.h
  runtime/lifecycle.h
  variables/iec_text.h
  variables/iec_types.h
  variables/plc_variables.h
  variables/shared_memory.h
  variables/type_codes.h)
if(WIN32)
  list(APPEND public_headers platform/windows/types.h)
else()
  list(APPEND public_headers platform/posix/types.h)
endif()
foreach(header IN LISTS public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenbar/${folder} COMPONENT development)
endforeach()

set_target_properties(quenbar_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(quenbar_module_options PROPERTIES EXPORT_NAME module_options)
set(exported_targets quenbar_runtime quenbar_module_options)
if(TARGET quenbar_runtime_virtual)
  set_target_properties(quenbar_runtime_virtual PROPERTIES EXPORT_NAME runtime_virtual)
  list(APPEND exported_targets quenbar_runtime_virtual)
endif()
if(TARGET plc-stc)
  list(APPEND exported_targets plc-stc)
endif()
install(TARGETS ${exported_targets} EXPORT quenbarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT quenbarTargets NAMESPACE quenbar:: DESTINATION ${package_dir})

# The shipped module and the host program that loads it by default.
install(TARGETS quenbar LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quenbar
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/quenbar)
if(TARGET quenbar_virtual)
  install(TARGETS quenbar_virtual LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quenbar)
endif()
if(TARGET plc-run-installed)
  install(TARGETS plc-run-installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/libquenbar.vars ${PROJECT_BINARY_DIR}/libquenbar-virtual.vars
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/quenbar)
endif()

# The runtime's export lists (the shipped application's own list belongs to the shipped module).
file(GLOB runtime_export_lists ${PROJECT_SOURCE_DIR}/exports/*.exports)
list(FILTER runtime_export_lists EXCLUDE REGEX "/application\\.exports$")
install(FILES ${runtime_export_lists} DESTINATION ${exports_dir} COMPONENT development)
# And those of the extensions the runtime carries, which every module exports too.
foreach(extension IN LISTS QUENBAR_MODULE_EXTENSIONS)
  install(FILES ${PROJECT_SOURCE_DIR}/exports/extensions/${extension}.exports
    DESTINATION ${exports_dir}/extensions COMPONENT development)
endforeach()
# And that of the virtual flavours.
if(TARGET quenbar_runtime_virtual)
  install(FILES ${PROJECT_SOURCE_DIR}/exports/extensions/virtual.exports
    DESTINATION ${exports_dir}/extensions COMPONENT development)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/cmake/PlcModule.cmake
  ${PROJECT_SOURCE_DIR}/cmake/PlcModuleExports.cmake ${PROJECT_SOURCE_DIR}/cmake/ExportLists.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VirtualMap.cmake
  DESTINATION ${package_dir} COMPONENT development)

write_basic_package_version_file(${PROJECT_BINARY_DIR}/quenbarConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)

# The installed package: every path relative to the installed tree.
set(quenbar_exports_dir ${exports_dir})
set(quenbar_module_cmake_dir ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quenbarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/quenbarConfig.cmake
  INSTALL_DESTINATION ${package_dir}
  PATH_VARS quenbar_exports_dir quenbar_module_cmake_dir
  NO_CHECK_REQUIRED_COMPONENTS_MACRO)
install(FILES ${PROJECT_BINARY_DIR}/package/quenbarConfig.cmake
  ${PROJECT_BINARY_DIR}/quenbarConfigVersion.cmake DESTINATION ${package_dir}
  COMPONENT development)

# The build tree's package: this build's targets, the lists and functions of the source tree.
export(EXPORT quenbarTargets NAMESPACE quenbar:: FILE ${PROJECT_BINARY_DIR}/quenbarTargets.cmake)
set(quenbar_exports_dir ${PROJECT_SOURCE_DIR}/exports)
set(quenbar_module_cmake_dir ${PROJECT_SOURCE_DIR}/cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quenbarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quenbarConfig.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR}
  PATH_VARS quenbar_exports_dir quenbar_module_cmake_dir
  NO_CHECK_REQUIRED_COMPONENTS_MACRO)

# The compiler and flags of this build, for the projects built against the build tree.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/quenbar-program.cmake CONTENT [[
# Initial cache of a project built against this build tree (cmake -C): its compiler and flags.
set(CMAKE_CXX_COMPILER "@CMAKE_CXX_COMPILER@" CACHE FILEPATH "")
set(CMAKE_BUILD_TYPE "@CMAKE_BUILD_TYPE@" CACHE STRING "")
set(CMAKE_CXX_FLAGS "@CMAKE_CXX_FLAGS@" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "@CMAKE_SHARED_LINKER_FLAGS@" CACHE STRING "")
]] @ONLY)
