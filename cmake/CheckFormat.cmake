# Checks that the project's own C++ sources and headers are formatted as .clang-format says.
# Files the project does not own (third-party test data, fuzz corpora, anything generated into
# a build folder, which lies outside these folders) are left out.
#
#   cmake -D CLANG_FORMAT=path -D SOURCE_DIR=path -P CheckFormat.cmake
set(files "")
foreach(folder app bench cli desktop engine fuzz preview project tests updates workspace)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.h)
  list(APPEND files ${found})
endforeach()
list(FILTER files EXCLUDE REGEX "^tests/data/|^fuzz/corpus/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Some files are not formatted; run clang-format -i on them.")
endif()
list(LENGTH files count)
message(STATUS "${count} files formatted as .clang-format says")
