# Every target of the project is made through these functions, so that all get the same
# language level, warnings and include root. Sanitizers come from the presets.

set(ZVK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough)

function(zvk_apply_settings target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ZVK_WARNINGS}>)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/include)
endfunction()

# zvk_add_library(name [SOURCES files...] [DEPS targets...])
# Without SOURCES the folder's *.cpp files that are not tests, fuzzers or mains are the library.
function(zvk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "(_test|_fuzz|_main|_bench)\\.cpp$")
  endif()
  if(NOT ARG_SOURCES)
    # A folder whose first code has not arrived yet.
    add_library(${name} INTERFACE)
    add_library(zvk::${name} ALIAS ${name})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(zvk::${name} ALIAS ${name})
  zvk_apply_settings(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# zvk_add_test(name [SOURCES files...] [DEPS targets...] [LABELS labels...])
# Without SOURCES the folder's *_test.cpp files make the test program. Tests labelled
# "concurrency" also run under ThreadSanitizer in CI.
function(zvk_add_test name)
  if(NOT ZVK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zvk_apply_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(properties ENVIRONMENT "ZVK_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
  # No sound card on a test machine: SDL's silent driver unless one was chosen at configure time.
  # A property of its own, since a list would not survive the test discovery.
  if(NOT DEFINED ENV{SDL_AUDIODRIVER})
    list(APPEND properties ENVIRONMENT_MODIFICATION "SDL_AUDIODRIVER=set:dummy")
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # In place of the presets' 600 s, for programs whose runs of the game program play long scenes.
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  zvk_note_concurrency_test(${name} ${ARG_LABELS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# The test programs labelled "concurrency" join the target `concurrency_tests` (made at the end of
# the top-level CMakeLists), which the ThreadSanitizer build builds instead of the whole tree.
function(zvk_note_concurrency_test name)
  if("concurrency" IN_LIST ARGN)
    set_property(GLOBAL APPEND PROPERTY ZVK_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# zvk_add_executable(name SOURCES files... [DEPS targets...])
function(zvk_add_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zvk_apply_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

# Programs that must run without sanitizers in every preset (the setup helper that the launcher
# carries) and the libraries they are made of: their own options switch the presets' sanitizers
# off, so one configure builds both kinds. Built alike everywhere: optimised, assertions off, no
# debug information, and stripped. Such a program links only libraries made this way.
set(ZVK_UNSANITISED_COMPILE_OPTIONS -fno-sanitize=all -O2 -g0)

# zvk_add_unsanitised_library(name SOURCES files... [DEPS targets...])
function(zvk_add_unsanitised_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(zvk::${name} ALIAS ${name})
  zvk_apply_settings(${name})
  target_compile_options(${name} PRIVATE ${ZVK_UNSANITISED_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE NDEBUG)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# zvk_add_unsanitised_executable(name SOURCES files... [DEPS targets...])
function(zvk_add_unsanitised_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zvk_apply_settings(${name})
  target_compile_options(${name} PRIVATE ${ZVK_UNSANITISED_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE NDEBUG)
  target_link_options(${name} PRIVATE -fno-sanitize=all -s)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

# zvk_add_resources(target [MAX_BYTES n [LIMITED ids...]] RESOURCES <id> <file or fill:bytes>... [DEPENDS targets...])
# Embeds each block in the target's read-only data under its id (platform/resources.h finds them).
# A file made by another target names that target in DEPENDS, so that the blocks follow its
# rebuilds; MAX_BYTES fails the build when a block is larger (with LIMITED, one of those ids).
function(zvk_add_resources target)
  cmake_parse_arguments(ARG "" "MAX_BYTES" "LIMITED;RESOURCES;DEPENDS" ${ARGN})
  set(items "")
  set(files "")
  list(LENGTH ARG_RESOURCES length)
  math(EXPR last "${length} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET ARG_RESOURCES ${index} id)
    list(GET ARG_RESOURCES ${next} source)
    list(APPEND items "${id}=${source}")
    if(NOT source MATCHES "^fill:" AND NOT source MATCHES "^\\$<")
      list(APPEND files ${source})
    endif()
  endforeach()
  list(JOIN items "|" joined)
  list(JOIN ARG_LIMITED "|" limited)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNAME=${target} "-DRESOURCES=${joined}" "-DMAX_BYTES=${ARG_MAX_BYTES}" "-DLIMITED=${limited}"
            -P ${PROJECT_SOURCE_DIR}/cmake/resource_embed.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/resource_embed.cmake ${files} ${ARG_DEPENDS}
    COMMENT "Embedding the resources of ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# zvk_add_bench(name SOURCES files... [DEPS targets...]): Google Benchmark programs, release only.
function(zvk_add_bench name)
  if(NOT ZVK_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zvk_apply_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# zvk_add_fuzzer(name SOURCES files... [DEPS targets...]): libFuzzer targets, built by the fuzz preset.
function(zvk_add_fuzzer name)
  if(NOT ZVK_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zvk_apply_settings(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${name})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/guest_program.cmake)

# zvk_add_gpu_test(name SOURCES files... [DEPS targets...] [LABELS labels...]): tests on Mesa's
# lavapipe with the Khronos validation layer, through the Vulkan back end's test main, which fails
# a test that leaves a validation message.
function(zvk_add_gpu_test name)
  if(NOT ZVK_BUILD_TESTS OR WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  zvk_add_executable(${name} SOURCES ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/render/rhi/vulkan/vulkan_gpu_test_main.cpp
                     DEPS ${ARG_DEPS} GTest::gtest GTest::gmock)
  find_file(ZVK_LAVAPIPE_ICD lvp_icd.x86_64.json PATHS /usr/share/vulkan/icd.d REQUIRED NO_DEFAULT_PATH)
  target_compile_definitions(${name} PRIVATE ZVK_LAVAPIPE_ICD="${ZVK_LAVAPIPE_ICD}")
  set(properties ENVIRONMENT "ZVK_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  zvk_note_concurrency_test(${name} ${ARG_LABELS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
