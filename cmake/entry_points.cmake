# The interface's exports, read from the one table of them (interface/entry_point_table.h).

set(LUMIVAR_ENTRY_POINT_TABLE ${CMAKE_CURRENT_LIST_DIR}/../interface/entry_point_table.h)

# Sets variable to the exports as NAME@ORDINAL, each entry point and its Unicode twin, in the
# table's order.
function(lumivar_exports variable)
  file(READ ${LUMIVAR_ENTRY_POINT_TABLE} table)
  string(REGEX MATCHALL "ENTRY_POINT\\([A-Za-z]+, [0-9]+, [A-Za-z]+, [0-9]+," rows "${table}")
  set(exports "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "\\(([A-Za-z]+), ([0-9]+), ([A-Za-z]+), ([0-9]+)," _ "${row}")
    list(APPEND exports "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}@${CMAKE_MATCH_4}")
  endforeach()
  if(NOT exports)
    message(FATAL_ERROR "no ENTRY_POINT rows in ${LUMIVAR_ENTRY_POINT_TABLE}")
  endif()
  set(${variable} ${exports} PARENT_SCOPE)
endfunction()

# Writes a module-definition file that exports every entry point by name and ordinal.
function(lumivar_write_def_file path)
  lumivar_exports(exports)
  set(text "; Written by the build from interface/entry_point_table.h.\nEXPORTS\n")
  foreach(export IN LISTS exports)
    string(REPLACE "@" " @" line "${export}")
    string(APPEND text "    ${line}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()
