# The MEX entries beyond the block modules. Adding one is one call of
# boxdescent_add_entry; every build and list takes the entry from there:
# NAME.mexa64 on this host and its sanitizer builds, NAME.mex in the Octave
# folder and the package (its Makefile rule), NAME.mexw64 for each Windows
# runtime, its row of build_mex, its lines in package/INDEX and in help
# boxdescent, the installs, and the test that its help lists every
# identifier it raises.
#
# boxdescent_add_entry(NAME GROUP heading SOURCES file... HEADERS file... HELP file
#                      [FUNCTIONS m-file...] [RAISES header...] [SHARED header...])
#   GROUP      the heading it is listed under in help boxdescent and package/INDEX
#   SOURCES    every source compiled into it, the gateway first; HEADERS: what they include
#   HELP       its help file, whose first line is its summary in the lists
#   FUNCTIONS  functions in the MATLAB language on top of it, listed after it
#   RAISES     headers whose every identifier it raises (the gateway's are always counted)
#   SHARED     headers of checks it may call, whose identifiers its help may list
# Sets BOXDESCENT_SOLVER_ENTRIES, BOXDESCENT_<N>_SOURCES and _HEADERS (N: NAME
# without "boxdescent_", upper case), BOXDESCENT_SOLVER_HELP,
# BOXDESCENT_ENTRY_FUNCTIONS, BOXDESCENT_SOLVER_FUNCTIONS (both) and
# BOXDESCENT_ENTRY_GROUPS, in the caller's scope.
macro(boxdescent_add_entry entry_name)
  cmake_parse_arguments(_entry "" "GROUP;HELP" "SOURCES;HEADERS;FUNCTIONS;RAISES;SHARED" ${ARGN})
  if(NOT _entry_GROUP OR NOT _entry_SOURCES OR NOT _entry_HELP)
    message(FATAL_ERROR "boxdescent_add_entry(${entry_name}): GROUP, SOURCES and HELP are required")
  endif()
  string(REGEX REPLACE "^boxdescent_" "" _entry_upper ${entry_name})
  string(TOUPPER ${_entry_upper} _entry_upper)
  set(BOXDESCENT_${_entry_upper}_SOURCES ${_entry_SOURCES})
  set(BOXDESCENT_${_entry_upper}_HEADERS ${_entry_HEADERS})
  list(GET _entry_SOURCES 0 _entry_gateway)
  set(BOXDESCENT_${_entry_upper}_RAISES ${_entry_gateway} ${_entry_RAISES})
  set(BOXDESCENT_${_entry_upper}_SHARED ${_entry_SHARED})
  set(BOXDESCENT_${_entry_upper}_HELP ${_entry_HELP})
  list(APPEND BOXDESCENT_SOLVER_ENTRIES ${entry_name})
  list(APPEND BOXDESCENT_SOLVER_HELP ${_entry_HELP})
  list(APPEND BOXDESCENT_ENTRY_FUNCTIONS ${_entry_FUNCTIONS})
  list(APPEND BOXDESCENT_SOLVER_FUNCTIONS ${_entry_HELP} ${_entry_FUNCTIONS})
  string(MAKE_C_IDENTIFIER "${_entry_GROUP}" _entry_group)
  if(NOT _entry_group IN_LIST BOXDESCENT_ENTRY_GROUPS)
    list(APPEND BOXDESCENT_ENTRY_GROUPS ${_entry_group})
    set(BOXDESCENT_GROUP_${_entry_group}_HEADING "${_entry_GROUP}")
  endif()
  list(APPEND BOXDESCENT_GROUP_${_entry_group}_FILES ${_entry_HELP} ${_entry_FUNCTIONS})
endmacro()

# boxdescent_entry_summary(OUT FILE): the function's name and the summary of
# its help's first line, "%NAME  Summary.".
function(boxdescent_entry_summary name_out summary_out file)
  file(STRINGS ${file} lines REGEX "^%")
  list(GET lines 0 first)
  if(NOT first MATCHES "^%([A-Z0-9_]+)[ \t]+(.+)$")
    message(FATAL_ERROR "${file}: the help's first line is not \"%NAME  Summary.\"")
  endif()
  string(TOLOWER ${CMAKE_MATCH_1} name)
  set(${name_out} ${name} PARENT_SCOPE)
  set(${summary_out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# The entries under their headings: help boxdescent's lines
# (BOXDESCENT_OVERVIEW_ENTRIES) and package/INDEX's (BOXDESCENT_INDEX_ENTRIES).
function(boxdescent_entry_lists)
  set(overview "")
  set(index "")
  foreach(group ${BOXDESCENT_ENTRY_GROUPS})
    set(heading "${BOXDESCENT_GROUP_${group}_HEADING}")
    string(APPEND overview "%\n% ${heading}\n")
    string(APPEND index "${heading}\n")
    foreach(file ${BOXDESCENT_GROUP_${group}_FILES})
      boxdescent_entry_summary(name summary ${file})
      string(LENGTH "${name}" length)
      set(pad "")
      if(length LESS 22)
        math(EXPR width "22 - ${length}")
        string(REPEAT " " ${width} pad)
      endif()
      string(APPEND overview "%   ${name}${pad} - ${summary}\n")
      string(APPEND index " ${name}\n")
    endforeach()
  endforeach()
  set(BOXDESCENT_OVERVIEW_ENTRIES "${overview}" PARENT_SCOPE)
  set(BOXDESCENT_INDEX_ENTRIES "${index}" PARENT_SCOPE)
endfunction()
