# quorvel_qtest(<target> [TIMEOUT seconds]) registers one ctest entry per test function of a
# Qt Test executable, named <target>.<function>. After every build the executable lists its
# functions (-functions) into a file that ctest reads, so a new function is never left out.
set(QUORVEL_QTEST_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuorvelQtTestList.cmake)

function(quorvel_qtest target)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_list.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D NAME=${target}
            -D TIMEOUT=${arg_TIMEOUT} -D OUT=${list_file} -P ${QUORVEL_QTEST_LIST_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
