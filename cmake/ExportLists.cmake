# The module's export lists: exports/*.exports, one name per line, '#' starts a comment line.
# Read by the build (the linker's version script, the DLL's module definition) and by the tests that
# compare a built module's exports with them, so all of them see the same names.

# Sets OUT to the names listed in the *.exports files of FOLDER, and in FOLDER/extensions/NAME.exports
# for each NAME in the list EXTENSIONS (the extensions that the module carries).
function(quenbar_read_export_lists folder out)
  file(GLOB list_files ${folder}/*.exports)
  foreach(extension IN LISTS EXTENSIONS)
    list(APPEND list_files ${folder}/extensions/${extension}.exports)
  endforeach()
  set(names "")
  foreach(list_file IN LISTS list_files)
    file(STRINGS ${list_file} lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" name)
      if(name AND NOT name MATCHES "^#")
        list(APPEND names "${name}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Fails unless EXPORTED (the names a built module exports) are exactly those listed in FOLDER.
function(quenbar_compare_exports exported folder what)
  quenbar_read_export_lists(${folder} expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  if(NOT exported OR missing OR extra)
    message(FATAL_ERROR "exports differ from ${folder}\n  missing: ${missing}\n  extra: ${extra}")
  endif()
  list(LENGTH exported count)
  message(STATUS "${count} ${what} exported, as listed")
endfunction()
