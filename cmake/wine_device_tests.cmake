# Runs the Direct3D 12 back end's device tests under Wine. Besides the tests' own verdict, a
# message of Wine's runtime (vkd3d) fails the run, named with the test that left it, unless it is
# one this runtime gives for calls the back end makes rightly. Called as
# cmake -DTESTS=... -DPREFIX=... -P wine_device_tests.cmake.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/wine_run.cmake)
zvk_run_under_wine(${TESTS} ${PREFIX} out rc)
set(expected_messages
    # Device creation on lavapipe: its limits and clock, the runtime compiling its own shaders,
    # its assumed feature answers, and its refusal of the later interfaces the back end asks for.
    "vkd3d_init_feature_level " "vkd3d_time_domains_init " "skip_dword_unknown "
    "spirv_compiler_emit_dcl_global_flags " "d3d12_device_CheckFeatureSupport Assuming "
    "not implemented, returning E_NOINTERFACE."
    # What the runtime leaves out: mapped ranges, optimized clear values, the read-only depth
    # flag, custom border colours of heap samplers, and an unbound index buffer.
    "d3d12_resource_Map Ignoring read range " "d3d12_resource_Unmap Ignoring written range "
    "d3d12_resource_init Ignoring optimized clear value." "d3d12_dsv_desc_create_dsv Ignoring flags 0x1."
    "d3d12_desc_create_sampler Ignoring border color " "IASetIndexBuffer Ignoring NULL index buffer view.")
# It refuses every descriptor table too: a test announces the bases it binds ("descriptor table
# at <base>"), and only those may be refused.
set(table_refusal "d3d12_command_list_set_descriptor_table Invalid heap for base descriptor ")
set(test "(before the first test)")
set(announced "")
set(failures "")
set(shown "")
string(REPLACE "\n" ";" lines "${out}")
foreach(line IN LISTS lines)
  set(known FALSE)
  if(line MATCHES "^\\[ RUN      \\] (.*)$")
    set(test "${CMAKE_MATCH_1}")
    set(announced "")
  elseif(line MATCHES "^descriptor table at ([0-9a-f]+)$")
    list(APPEND announced "${CMAKE_MATCH_1}")
  elseif(line MATCHES "vkd3d:(warn|err|fixme):")
    foreach(expected IN LISTS expected_messages)
      string(FIND "${line}" "${expected}" at)
      if(NOT at EQUAL -1)
        set(known TRUE)
      endif()
    endforeach()
    if(line MATCHES "${table_refusal}([0-9a-f]+)\\.$" AND CMAKE_MATCH_1 IN_LIST announced)
      set(known TRUE)
    endif()
    if(NOT known)
      string(APPEND failures "  ${test}: ${line}\n")
    endif()
  elseif(line MATCHES "^\t0x")
    set(known TRUE)  # the second line of skip_dword_unknown
  endif()
  if(NOT known)
    string(APPEND shown "${line}\n")
  endif()
endforeach()
message(STATUS "output (without the runtime's expected messages):\n${shown}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the device tests ended with ${rc}")
endif()
if(failures)
  message(FATAL_ERROR "Wine's Direct3D 12 runtime reported:\n${failures}")
endif()
