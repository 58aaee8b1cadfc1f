# Writes the ctest entries of one Qt Test executable: cmake -D EXE=... -D NAME=... -D TIMEOUT=...
# -D OUT=... -P QuorvelQtTestList.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXE} -functions
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} -functions failed (${result}): ${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
if(NOT functions)
  message(FATAL_ERROR "${EXE} lists no test functions")
endif()
set(content "")
foreach(function ${functions})
  string(REPLACE "()" "" function "${function}")
  string(APPEND content
    "add_test(\"${NAME}.${function}\" \"${EXE}\" \"${function}\")\n"
    "set_tests_properties(\"${NAME}.${function}\" PROPERTIES "
    "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\" TIMEOUT ${TIMEOUT})\n")
endforeach()
file(WRITE "${OUT}" "${content}")
