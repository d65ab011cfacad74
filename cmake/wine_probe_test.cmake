# Runs zvk-d3d12-probe under Wine and checks what Wine's Direct3D 12 runtime answers on this
# machine: one adapter under Wine's name, and a device on its first interface at feature level
# 11_0 with shader model 5.1. Called as cmake -DPROBE=... -DPREFIX=... -P wine_probe_test.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/wine_run.cmake)
zvk_run_under_wine(${PROBE} ${PREFIX} out rc)
message(STATUS "output:\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe ended with ${rc}")
endif()
foreach(line "adapter: NVIDIA GeForce GTX 470\n" "device: NVIDIA GeForce GTX 470 vendor 0x10DE"
        "device interface: ID3D12Device\n" "feature level: 11_0\n" "shader model: 5.1\n")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing in the output: ${line}")
  endif()
endforeach()
string(FIND "${out}" "Unable to create a D3D12 device with the required features." at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the device was refused")
endif()
