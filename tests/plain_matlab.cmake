# The examples must run unchanged in MATLAB and Octave: no Octave-only syntax
# (! and != for negation, # comments, printf, ++ and +=, rows() and columns(),
# end-keywords like endfunction, double-quoted strings, do-until loops).
file(GLOB files "${DIR}/*.m")
set(patterns "(^|[^=~<>'])!" "^[ \t]*#" "[^f]printf[ \t]*\\(" "\\+\\+|\\+=|-=|\\*=|/=" "(^|[^a-z_])(rows|columns)[ \t]*\\("
             "(^|[ \t])end(function|if|for|while|switch|_try_catch|_unwind_protect)" "\"" "(^|[ \t])(do|until)([ \t]|$)")
foreach(file ${files})
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "%.*$" "" code "${line}")  # comments may say anything
    foreach(pattern ${patterns})
      if(code MATCHES "${pattern}")
        message(FATAL_ERROR "${file}:${number} is Octave-only syntax (${pattern}): ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(LENGTH files count)
message(STATUS "${count} example files are plain MATLAB/Octave")
