# The exported names of a module compiled from Structured Text: the runtime's lists
# (RUNTIME/*.exports but application.exports, the shipped application's), those of the extensions
# the runtime carries (RUNTIME/extensions/NAME.exports for each NAME of EXTENSIONS) and the
# program's own (APPLICATION, written by plc-stc), copied into FOLDER, and made into the linker's
# version script MAP and the Windows module definition DEF.
#   cmake -DAPPLICATION=<list> -DRUNTIME=<exports folder> -DEXTENSIONS=<names> -DFOLDER=<dir>
#         -DMAP=<file> -DDEF=<file> -P PlcModuleExports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExportLists.cmake)

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(GLOB lists ${RUNTIME}/*.exports)
foreach(list_file IN LISTS lists)
  get_filename_component(list_name ${list_file} NAME)
  if(NOT list_name STREQUAL "application.exports")
    file(COPY ${list_file} DESTINATION ${FOLDER})
  endif()
endforeach()
foreach(extension IN LISTS EXTENSIONS)
  file(COPY ${RUNTIME}/extensions/${extension}.exports DESTINATION ${FOLDER})
endforeach()
file(COPY_FILE ${APPLICATION} ${FOLDER}/program.exports)

# FOLDER now lists every name of the module, the extensions' among them.
set(EXTENSIONS "")
quenbar_read_export_lists(${FOLDER} names)
set(version_script "{\n  global:\n")
set(module_definition "EXPORTS\n")
foreach(name IN LISTS names)
  string(APPEND version_script "    ${name};\n")
  string(APPEND module_definition "  ${name}\n")
endforeach()
string(APPEND version_script "  local: *;\n};\n")
file(WRITE ${MAP} "${version_script}")
file(WRITE ${DEF} "${module_definition}")
