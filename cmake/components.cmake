# Components: toolchains that some deliverables or tests need. Each is
# declared once, where it is looked for, with boxdescent_component(). One that
# BOXDESCENT_REQUIRE names must be found; any other that is missing is skipped
# with a "skipped:" line, which `make` repeats.
set(BOXDESCENT_COMPONENTS gtest matio octave windows wine valgrind fuzz benchmark libsvm libsvm_oracle python)
# Components that must be built rather than skipped when their toolchain is
# missing (CI sets it, so that nothing it should test is quietly left out).
list(JOIN BOXDESCENT_COMPONENTS " " known_components)
set(BOXDESCENT_REQUIRE "" CACHE STRING "Any of: ${known_components}")
separate_arguments(BOXDESCENT_REQUIRED_COMPONENTS UNIX_COMMAND "${BOXDESCENT_REQUIRE}")
foreach(component ${BOXDESCENT_REQUIRED_COMPONENTS})
  if(NOT component IN_LIST BOXDESCENT_COMPONENTS)
    message(FATAL_ERROR "BOXDESCENT_REQUIRE: unknown component '${component}' (known: ${BOXDESCENT_COMPONENTS})")
  endif()
endforeach()

# boxdescent_component(NAME FOUND WHAT): WHAT says what is left out without it.
function(boxdescent_component name found what)
  if(NOT name IN_LIST BOXDESCENT_COMPONENTS)
    message(FATAL_ERROR "boxdescent_component: '${name}' is not in BOXDESCENT_COMPONENTS")
  endif()
  if(found)
    return()
  endif()
  if(name IN_LIST BOXDESCENT_REQUIRED_COMPONENTS)
    message(FATAL_ERROR "BOXDESCENT_REQUIRE names '${name}', but it was not found: ${what} cannot be built")
  endif()
  message(STATUS "skipped: ${what} (${name} not found)")
endfunction()
