# boxdescent-train.exe and boxdescent-predict.exe under Wine against the Linux
# programs: the same model file byte for byte from data with "\n" and with
# "\r\n" line ends (and over an existing file), the same predictions and
# printed lines from a model with either, and the same exit status, non-zero,
# for every call that must fail.
#   -DLINUX_BIN=folder of the Linux tools -DWIN_DIR=folder of the .exe files
#   -DWINE=wine64 -DWINEPREFIX=... -DDATA=a LIBSVM data file -DWORK=scratch folder
set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree=;mshtml=")
unset(ENV{DISPLAY})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/linux ${WORK}/windows)

# Both copies of the data in both folders; tools run with the folder as the current one.
file(READ ${DATA} lf)
string(REPLACE "\r\n" "\n" lf "${lf}")
string(REPLACE "\n" "\r\n" crlf "${lf}")
foreach(side linux windows)
  file(WRITE ${WORK}/${side}/lf.txt "${lf}")
  file(WRITE ${WORK}/${side}/crlf.txt "${crlf}")
  file(WRITE ${WORK}/${side}/broken.txt "+1 1:0.5 2:x\n")
endforeach()

# tool(SIDE NAME ARGS...): runs NAME (train or predict) on one side; its exit
# status, standard output and standard error in tool_rc, tool_out, tool_err.
function(tool side name)
  if(side STREQUAL "linux")
    set(command ${LINUX_BIN}/boxdescent-${name})
  else()
    set(command ${WINE} ${WIN_DIR}/boxdescent-${name}.exe)
  endif()
  # Through a file, read as hex: OUTPUT_VARIABLE and a plain file(READ) drop
  # the "\r" of "\r\n".
  execute_process(COMMAND ${command} ${ARGN} WORKING_DIRECTORY ${WORK}/${side} RESULT_VARIABLE rc
                  OUTPUT_FILE ${WORK}/${side}.stdout ERROR_VARIABLE err)
  file(READ ${WORK}/${side}.stdout out HEX)
  set(tool_rc ${rc} PARENT_SCOPE)
  set(tool_out "${out}" PARENT_SCOPE)
  set(tool_err "${err}" PARENT_SCOPE)
endfunction()

# same(NAME ARGS...): both sides succeed with the same printed lines.
function(same name)
  tool(linux ${name} ${ARGN})
  if(NOT tool_rc EQUAL 0)
    message(FATAL_ERROR "boxdescent-${name} ${ARGN} failed on Linux (${tool_rc}): ${tool_err}")
  endif()
  set(expected "${tool_out}")
  tool(windows ${name} ${ARGN})
  if(NOT tool_rc EQUAL 0)
    message(FATAL_ERROR "boxdescent-${name}.exe ${ARGN} failed under Wine (${tool_rc}): ${tool_err}")
  endif()
  if(NOT tool_out STREQUAL expected)
    message(FATAL_ERROR "boxdescent-${name}.exe ${ARGN} printed (hex)\n${tool_out}\nwhere Linux printed\n${expected}")
  endif()
endfunction()

function(same_file linux_name windows_name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/linux/${linux_name} ${WORK}/windows/${windows_name}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${windows_name} written under Wine differs from Linux's ${linux_name}")
  endif()
endfunction()

same(train -q lf.txt model)
file(WRITE ${WORK}/windows/crlf.model "an older file, replaced\n")
same(train -q -j 4 crlf.txt crlf.model)
same(train -q lf.txt)  # the default name, lf.txt.model
same(train -q -t 0 -j 3 crlf.txt linear.model)  # the linear kernel's own solver
same_file(linear.model linear.model)
# Probability models: Platt's fit and the Laplace scale on both sides.
same(train -q -b 1 -j 2 lf.txt probability.model)
same(train -q -s 3 -b 1 crlf.txt regression.model)
same_file(probability.model probability.model)
same_file(regression.model regression.model)
same(predict -b 1 lf.txt probability.model probabilities)
same_file(probabilities probabilities)
same_file(model model)
same_file(model crlf.model)
same_file(model lf.txt.model)
file(READ ${WORK}/linux/model model_text)
string(REPLACE "\n" "\r\n" model_crlf "${model_text}")
file(WRITE ${WORK}/windows/model.crlf "${model_crlf}")
file(WRITE ${WORK}/linux/model.crlf "${model_crlf}")
same(predict crlf.txt model predictions)
same(predict lf.txt model.crlf predictions.crlf)
same_file(predictions predictions)
same_file(predictions predictions.crlf)

# Calls that fail: the same status on both sides, never 0.
# (each call's words apart by "|")
set(failures "train|-x" "train|missing.txt" "train|-q|lf.txt|no folder/model" "train|broken.txt" "predict|lf.txt"
             "predict|lf.txt|missing.model|out" "predict|lf.txt|lf.txt|out")
foreach(call ${failures})
  string(REPLACE "|" " " shown "${call}")
  string(REPLACE "|" ";" call "${call}")
  tool(linux ${call})
  set(expected ${tool_rc})
  tool(windows ${call})
  if(expected EQUAL 0 OR NOT tool_rc STREQUAL expected)
    message(FATAL_ERROR "${shown}: exit status ${tool_rc} under Wine, ${expected} on Linux")
  endif()
  message(STATUS "${shown}: exit status ${tool_rc} on both")
endforeach()
message(STATUS "models and predictions identical to Linux's from \\n and \\r\\n files")
