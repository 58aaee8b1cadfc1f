# Qt Test executables with one CTest entry per test function, so that a failure names its case.
#
#   quorvel_qtest(TARGET SOURCES file... LIBRARIES lib... [SCALE_FACTORS n...] [TIMEOUT seconds]
#                 [LAUNCHER command...])
#
# Makes the executable TARGET (AUTOMOC, linked with Qt Test and LIBRARIES). After each build it
# lists its functions (-functions) into a file that CTest reads, so a new function is never left
# out; every function becomes the test TARGET.function, run as `TARGET function` with
# QT_QPA_PLATFORM=offscreen. Each scale factor adds TARGET.function@Nx, run with
# QT_SCALE_FACTOR=N and QUORVEL_TEST_SCALE=N so that the test can check that it really runs at
# that device pixel ratio. TIMEOUT is per function (default 120 seconds). Every function runs
# isolated (QUORVEL_ISOLATED), inside LAUNCHER when one is given (dbus-run-session --, for a
# session bus of the test's own).
#
# The same file is the script that writes the list (cmake -P, with TEST_EXECUTABLE, TEST_TARGET,
# SCALE_FACTORS, TIMEOUT, OUTPUT, ISOLATED and LAUNCHER set).

if(CMAKE_SCRIPT_MODE_FILE)
  # The commands in front of the executable, their words joined by "|" on the way here: the
  # isolation, which the listing runs in too, and the launcher.
  string(REPLACE "|" ";" isolated "${ISOLATED}")
  string(REPLACE "|" ";" launcher "${ISOLATED}|${LAUNCHER}")
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND ${isolated} "${TEST_EXECUTABLE}" -functions
    OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${result}): ${errors}")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
  set(prefix "")
  foreach(word ${launcher})
    string(APPEND prefix "\"${word}\" ")
  endforeach()
  if(NOT functions)
    message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test functions")
  endif()
  set(content "")
  foreach(function ${functions})
    string(REPLACE "()" "" function "${function}")
    string(APPEND content
      "add_test(\"${TEST_TARGET}.${function}\" ${prefix}\"${TEST_EXECUTABLE}\" \"${function}\")\n"
      "set_tests_properties(\"${TEST_TARGET}.${function}\" PROPERTIES "
      "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\" TIMEOUT ${TIMEOUT})\n")
    foreach(scale ${SCALE_FACTORS})
      set(name "${TEST_TARGET}.${function}@${scale}x")
      string(APPEND content
        "add_test(\"${name}\" ${prefix}\"${TEST_EXECUTABLE}\" \"${function}\")\n"
        "set_tests_properties(\"${name}\" PROPERTIES ENVIRONMENT "
        "\"QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=${scale};QUORVEL_TEST_SCALE=${scale}\" "
        "TIMEOUT ${TIMEOUT})\n")
    endforeach()
  endforeach()
  file(WRITE "${OUTPUT}" "${content}")
  return()
endif()

set(QUORVEL_QTEST_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(quorvel_qtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES;SCALE_FACTORS;LAUNCHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} Qt6::Test)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  string(REPLACE ";" "|" isolated "${QUORVEL_ISOLATED}")
  string(REPLACE ";" "|" launcher "${ARG_LAUNCHER}")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_TARGET=${target}" -D "SCALE_FACTORS=${ARG_SCALE_FACTORS}"
            -D "TIMEOUT=${ARG_TIMEOUT}" -D "OUTPUT=${list_file}" -D "ISOLATED=${isolated}"
            -D "LAUNCHER=${launcher}"
            -P "${QUORVEL_QTEST_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
