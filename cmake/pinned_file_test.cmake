# Checks the digest step (cmake -P): the pinned face passes, and a copy with one changed byte
# fails with the message that names both digests. Inputs: ZVK_CHECK_SCRIPT, ZVK_FILE, ZVK_SHA256,
# ZVK_SCRATCH.
file(REMOVE_RECURSE ${ZVK_SCRATCH})
file(MAKE_DIRECTORY ${ZVK_SCRATCH})

function(run_check file result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZVK_FILE=${file} -DZVK_SHA256=${ZVK_SHA256}
                          -DZVK_STAMP=${ZVK_SCRATCH}/stamp -P ${ZVK_CHECK_SCRIPT}
                  RESULT_VARIABLE result ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

run_check(${ZVK_FILE} result output)
if(NOT result EQUAL 0 OR NOT EXISTS ${ZVK_SCRATCH}/stamp)
  message(FATAL_ERROR "the pinned face failed its own check: ${output}")
endif()

# The same bytes with the 100th one changed.
file(READ ${ZVK_FILE} hex HEX)
string(SUBSTRING "${hex}" 0 198 head)
string(SUBSTRING "${hex}" 198 2 byte)
string(SUBSTRING "${hex}" 200 -1 tail)
if(byte STREQUAL "00")
  set(byte "01")
else()
  set(byte "00")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${head}${byte}${tail}")
file(WRITE ${ZVK_SCRATCH}/changed.woff2 "")
# file(WRITE) cannot write arbitrary bytes from CMake text; printf through the shell can.
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${ZVK_SCRATCH}/changed.woff2 RESULT_VARIABLE printed)
file(SIZE ${ZVK_FILE} original_size)
file(SIZE ${ZVK_SCRATCH}/changed.woff2 changed_size)
if(NOT printed EQUAL 0 OR NOT original_size EQUAL changed_size)
  message(FATAL_ERROR "cannot write the changed copy (${changed_size} of ${original_size} bytes)")
endif()

file(REMOVE ${ZVK_SCRATCH}/stamp)
run_check(${ZVK_SCRATCH}/changed.woff2 result output)
if(result EQUAL 0 OR EXISTS ${ZVK_SCRATCH}/stamp)
  message(FATAL_ERROR "a face with a changed byte passed the digest check")
endif()
# CMake wraps the message; its words are what count.
string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
if(NOT output MATCHES "changed.woff2 has SHA-256 [0-9a-f]+, not the pinned ${ZVK_SHA256}")
  message(FATAL_ERROR "unexpected message for the changed face: ${output}")
endif()
