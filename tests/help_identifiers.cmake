# The module's help lists every identifier the module can raise or warn with,
# and no other. The identifiers are read out of the module's own sources (every
# "boxdescent:..." literal), so one added there without a line of help fails.
# SHARED: headers of checks the entry may call, whose identifiers the help
# may list without a literal in SOURCES.
#   cmake -DSOURCES=<the module's sources and headers> [-DSHARED=<headers>] -DHELP=<a help file> -P help_identifiers.cmake
function(identifiers_in out)
  set(found)
  foreach(source ${ARGN})
    file(READ "${source}" text)
    string(REGEX MATCHALL "\"boxdescent:[A-Za-z0-9_]+\"" ids "${text}")
    list(APPEND found ${ids})
  endforeach()
  list(TRANSFORM found REPLACE "\"" "")
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
identifiers_in(in_code ${SOURCES})
identifiers_in(in_shared ${SHARED})
list(LENGTH in_code count)
if(count EQUAL 0)
  message(FATAL_ERROR "no boxdescent: identifier found in ${SOURCES}")
endif()

file(READ "${HELP}" help)
string(REGEX MATCHALL "boxdescent:[A-Za-z0-9_]+" in_help "${help}")
list(REMOVE_DUPLICATES in_help)

set(missing ${in_code})
list(REMOVE_ITEM missing ${in_help})
set(stale ${in_help})
list(REMOVE_ITEM stale ${in_code} ${in_shared})
if(missing OR stale)
  message(FATAL_ERROR "${HELP}:\n  raised by the module but not in the help: ${missing}\n"
                      "  in the help but never raised: ${stale}")
endif()
message(STATUS "${count} identifiers, each in the help: ${in_code}")
