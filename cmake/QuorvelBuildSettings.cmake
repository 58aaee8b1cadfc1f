# quorvel_c_literal(OUT VALUE)
#
# Sets OUT to VALUE escaped for the inside of a C string literal (backslashes, quotes and line
# breaks), so that a build-time setting reaches the code exactly as it was given.
function(quorvel_c_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
