# Fails if any of FILES holds a fused multiply-add instruction: every product
# and sum must be rounded on its own, whatever the compiler was allowed. With
# -DREQUIRE_VECTOR=ON each file must also hold the vector kernel's four-lane
# division, so that a module built without it cannot pass; but for the
# files that VECTOR_FREE (a regular expression) matches, which compute
# nothing (the file reader and writer).
foreach(file ${FILES})
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "cannot disassemble ${file}")
  endif()
  string(REGEX MATCH "\tv?f[n]?m(add|sub)[0-9a-z]*[ \t][^\n]*" found "${code}")
  if(found)
    message(FATAL_ERROR "${file} holds a fused multiply-add: ${found}")
  endif()
  string(REGEX MATCHALL "\tvdivpd[ \t][^\n]*%ymm[^\n]*" vector_divisions "${code}")
  list(LENGTH vector_divisions count)
  set(computes ON)
  if(VECTOR_FREE AND file MATCHES "${VECTOR_FREE}")
    set(computes OFF)
  endif()
  if(REQUIRE_VECTOR AND computes AND count EQUAL 0)
    message(FATAL_ERROR "${file} holds no four-lane division (vdivpd on ymm registers): the vector kernel is missing")
  endif()
  message(STATUS "${file}: no fused multiply-add (${count} vector divisions)")
endforeach()
