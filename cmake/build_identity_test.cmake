# Checks the build-time identity step (cmake -P): over a scratch tree its source digest follows an
# edit, an unchanged tree leaves the generated file untouched, and the build's own generated file
# matches the tree it was built from.
#
# Inputs: ZVK_DIGEST_SCRIPT, ZVK_SCRATCH, ZVK_SOURCE_DIR, ZVK_BUILT_SOURCE, ZVK_BUILD_LABEL,
# ZVK_CONFIGURATION_SHA256.

function(run_digests source output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZVK_SOURCE_DIR=${source} -DZVK_OUTPUT=${output}
                          -DZVK_BUILD_LABEL=${ZVK_BUILD_LABEL} -DZVK_CONFIGURATION_SHA256=${ZVK_CONFIGURATION_SHA256}
                          -P ${ZVK_DIGEST_SCRIPT}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the digest step failed over ${source}")
  endif()
endfunction()

function(source_digest file out)
  file(STRINGS ${file} line REGEX "source_sha256")
  string(REGEX MATCH "\"[0-9a-f]+\"" digest "${line}")
  if(NOT digest)
    message(FATAL_ERROR "no source digest in ${file}")
  endif()
  set(${out} ${digest} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${ZVK_SCRATCH})
set(tree ${ZVK_SCRATCH}/tree)
set(output ${ZVK_SCRATCH}/build_identity.cpp)
file(WRITE ${tree}/boot/session.cpp "int session() { return 1; }\n")
file(WRITE ${tree}/runtime/execution/step.h "#pragma once\n")

run_digests(${tree} ${output})
source_digest(${output} first)

# Unchanged tree: the file keeps its old time, so nothing that includes it is rebuilt.
execute_process(COMMAND touch -d "2001-02-03 04:05:06" ${output} RESULT_VARIABLE touched)
if(NOT touched EQUAL 0)
  message(FATAL_ERROR "cannot set the generated file's time")
endif()
run_digests(${tree} ${output})
file(TIMESTAMP ${output} stamp "%Y")
if(NOT stamp STREQUAL "2001")
  message(FATAL_ERROR "an unchanged tree rewrote the generated file")
endif()

# An edit of a source: a new source digest at the next run.
file(WRITE ${tree}/boot/session.cpp "int session() { return 2; }\n")
run_digests(${tree} ${output})
source_digest(${output} second)
if(first STREQUAL second)
  message(FATAL_ERROR "the source digest did not change after an edit")
endif()

# A file outside the source folders does not count.
file(WRITE ${tree}/notes.txt "not a source\n")
run_digests(${tree} ${output})
source_digest(${output} third)
if(NOT second STREQUAL third)
  message(FATAL_ERROR "a file outside the source folders changed the source digest")
endif()

# The build's own file was written over the tree it was built from.
run_digests(${ZVK_SOURCE_DIR} ${ZVK_SCRATCH}/current.cpp)
file(READ ${ZVK_SCRATCH}/current.cpp current)
file(READ ${ZVK_BUILT_SOURCE} built)
if(NOT current STREQUAL built)
  message(FATAL_ERROR "the build's identity digests are not those of the current sources: rebuild")
endif()
file(REMOVE_RECURSE ${ZVK_SCRATCH})
message(STATUS "build identity: 4 passed, 0 failed")
