# The export table, frame/lusys.def, read once for everything in the build that needs
# its names: LUSYS_EXPORT_NAMES and LUSYS_EXPORT_ORDINALS for the native linker version
# scripts; generated/lusys_export_table.inc for lutool's native listing of the exports;
# generated/lusys-exports.txt (one "NAME ORDINAL" line per export) for the SDK checks
# of tools/consumer-test.sh and tools/native-consumer-test.sh.
#
# lusys_read_def(DEF NAMES_VAR ORDINALS_VAR)
#   The names of a .def file's exports and their ordinals, in the file's order: the
#   one reader of .def files (lusys.def and the test build's os/fault.def). Entries
#   are the indented lines, each a name and its ordinal ("    NAME @ORDINAL");
#   an indented line of any other form stops the configuration.
function(lusys_read_def def names_var ordinals_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines REGEX "^[ \t]+[^ \t;]")
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t]*$")
      message(FATAL_ERROR "${def}: not an export with its ordinal: '${line}'")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
    list(APPEND ordinals ${CMAKE_MATCH_2})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no exports read from ${def}")
  endif()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${ordinals_var} ${ordinals} PARENT_SCOPE)
endfunction()

lusys_read_def(${PROJECT_SOURCE_DIR}/frame/lusys.def LUSYS_EXPORT_NAMES LUSYS_EXPORT_ORDINALS)

set(list_rows "")
set(table_rows "")
foreach(name ordinal IN ZIP_LISTS LUSYS_EXPORT_NAMES LUSYS_EXPORT_ORDINALS)
  string(APPEND list_rows "${name} ${ordinal}\n")
  string(APPEND table_rows "{\"${name}\", ${ordinal}},\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/generated/lusys-exports.txt "${list_rows}")
file(WRITE ${PROJECT_BINARY_DIR}/generated/lusys_export_table.inc "${table_rows}")
unset(list_rows)
unset(table_rows)
