# The README's install line names exactly the packages CI installs, in the
# same order: .ci/packages is the one list, read by .ci/run.
#   cmake -DPACKAGES=<.ci/packages> -DREADME=<README.md> -P readme_packages.cmake
file(STRINGS "${PACKAGES}" packages)
list(FILTER packages EXCLUDE REGEX "^[ \t]*$")
if(NOT packages)
  message(FATAL_ERROR "${PACKAGES} lists no package")
endif()
list(JOIN packages " " expected)

file(STRINGS "${README}" lines REGEX "^apt-get install ")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${README} has ${count} lines starting 'apt-get install', not one")
endif()
string(REGEX REPLACE "^apt-get install( +--[a-z-]+)* +" "" quoted "${lines}")
string(REGEX REPLACE " +$" "" quoted "${quoted}")
if(NOT quoted STREQUAL expected)
  message(FATAL_ERROR "${README}'s install line and ${PACKAGES} differ:\n"
                      "  README:   ${quoted}\n  packages: ${expected}")
endif()
message(STATUS "the README's install line names the ${PACKAGES} list")
