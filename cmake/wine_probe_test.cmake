# Runs zvk-d3d12-probe under Wine on a virtual X display and checks what Wine's DXGI and
# Direct3D 12 answer on this machine: one adapter under Wine's name, and no device with the
# features the back end needs. Called as cmake -DPROBE=... -DPREFIX=... -P wine_probe_test.cmake.
file(MAKE_DIRECTORY ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
          xvfb-run -a wine ${PROBE}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 240)
message(STATUS "stdout:\n${out}")
message(STATUS "stderr:\n${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe ended with ${rc}")
endif()
foreach(line "adapter: NVIDIA GeForce GTX 470\n" "device: none\n")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing on stdout: ${line}")
  endif()
endforeach()
string(FIND "${err}" "Unable to create a D3D12 device with the required features.\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "missing on stderr: the device refusal line")
endif()
