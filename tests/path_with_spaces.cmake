# The whole build in a folder whose path holds spaces: a copy of the tree
# under WORK, where `make demo` builds every deliverable, installs dist/ and
# runs the demo from it.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/source tree")
# The whole tree but the builds, their products and git's own files.
file(GLOB items RELATIVE ${SOURCE} LIST_DIRECTORIES true ${SOURCE}/*)
foreach(item ${items})
  if(NOT item MATCHES "^(\\.|build|dist)")
    file(COPY "${SOURCE}/${item}" DESTINATION "${WORK}/source tree")
  endif()
endforeach()
execute_process(COMMAND make -C "${WORK}/source tree" demo OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT out MATCHES "Iter 3: 0 delta_obj 0.00000000000000000000\nalpha = \\[0.5; -0.5\\]")
  message(FATAL_ERROR "make demo in a path with spaces failed (${rc}):\n${out}\n${err}")
endif()
foreach(file octave/boxdescent_14.mex octave/build_mex.m host/boxdescent-demo package/boxdescent-${VERSION}.tar.gz
             python/boxdescent/__init__.py)
  if(NOT EXISTS "${WORK}/source tree/dist/${file}")
    message(FATAL_ERROR "make in a path with spaces did not deliver dist/${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
