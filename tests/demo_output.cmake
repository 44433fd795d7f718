# The main job's output: the worked example's three lines exactly, and an SVM
# block whose objective goes down; and the demo's failures, which must never
# look like success.
execute_process(COMMAND ${DEMO} ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "boxdescent-demo failed (${rc}):\n${out}")
endif()
set(worked "Iter 1: 0 delta_obj -1.75000000000000000000\nIter 2: 1 delta_obj -0.50000000000000000000\nIter 3: 0 delta_obj 0.00000000000000000000\nalpha = [0.5; -0.5]\n")
string(FIND "${out}" "${worked}" at)
if(at LESS 0)
  message(FATAL_ERROR "the worked example's lines are missing:\n${out}")
endif()
if(NOT out MATCHES "objective before (-?[0-9.]+), after (-?[0-9.]+)\n")
  message(FATAL_ERROR "no objective line:\n${out}")
endif()
set(before ${CMAKE_MATCH_1})
set(after ${CMAKE_MATCH_2})
execute_process(COMMAND awk "BEGIN { exit !(${after} < ${before}) }" RESULT_VARIABLE lower)
if(lower)
  message(FATAL_ERROR "the objective did not go down: ${before} -> ${after}")
endif()

# A module whose every call fails: the demo says so and exits 1.
execute_process(COMMAND ${DEMO} ${FAILING_MODULE} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT out MATCHES "error \\(broken:always\\)" OR NOT err MATCHES "a module call raised an error")
  message(FATAL_ERROR "a failing module gave exit ${rc}:\n${out}\n${err}")
endif()

# A module that is not there, and a library that is no module: a message
# naming the file, exit 2.
foreach(case "${SCRATCH}/no such module.mexa64;cannot open shared object file" "${NOT_A_MODULE};does not export mexFunction")
  list(GET case 0 file)
  list(GET case 1 expected)
  execute_process(COMMAND ${DEMO} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "${expected}")
    message(FATAL_ERROR "loading ${file} gave exit ${rc}: ${err}")
  endif()
endforeach()

# Output to a full disk: a message and exit 2.
execute_process(COMMAND ${DEMO} ${MODULE} OUTPUT_FILE /dev/full ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 2 OR NOT err MATCHES "cannot write standard output: No space left on device")
  message(FATAL_ERROR "a full disk gave exit ${rc}: ${err}")
endif()

# Installed side by side (as in dist/host/, here in a folder whose path holds
# a space), the demo finds its module by file name from any current folder.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(COPY ${DEMO} ${MODULE} DESTINATION "${SCRATCH}")
get_filename_component(demo_name ${DEMO} NAME)
get_filename_component(module_name ${MODULE} NAME)
execute_process(COMMAND "${SCRATCH}/${demo_name}" ${module_name} WORKING_DIRECTORY / OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE rc)
string(FIND "${out}" "${worked}" at)
if(rc OR at LESS 0)
  message(FATAL_ERROR "the demo did not find the module beside it (${rc}): ${err}")
endif()

# The replay tool finds a bare module name the same way (where it is built).
if(RUN)
  file(COPY ${RUN} DESTINATION "${SCRATCH}")
  get_filename_component(run_name ${RUN} NAME)
  execute_process(COMMAND "${SCRATCH}/${run_name}" ${module_name} ${WORKED_MAT} --print WORKING_DIRECTORY /
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(FIND "${out}" "Iter 1: 0 delta_obj -1.75000000000000000000" at)
  if(rc OR at LESS 0)
    message(FATAL_ERROR "boxdescent-run did not find the module beside it (${rc}): ${out}${err}")
  endif()
endif()
