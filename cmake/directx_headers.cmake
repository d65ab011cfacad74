# The Direct3D 12 headers for the Windows cross build. mingw's own d3d12.h stops at an old
# device interface, so d3d12.h comes from the DirectX headers package. Its dxguids folder sits
# beside Linux-only headers in the host's include folder, which must not reach the cross
# compiler, so the one header is linked into a folder of the build tree.
set(ZVK_DIRECTX_INCLUDE /usr/include/directx)
set(ZVK_DXGUIDS_HEADER /usr/include/dxguids/dxguids.h)
if(NOT EXISTS ${ZVK_DIRECTX_INCLUDE}/d3d12.h OR NOT EXISTS ${ZVK_DXGUIDS_HEADER})
  message(FATAL_ERROR "The Windows build needs directx-headers-dev (scripts/setup.sh installs it).")
endif()
set(ZVK_DIRECTX_LINKS ${CMAKE_BINARY_DIR}/directx-links)
file(MAKE_DIRECTORY ${ZVK_DIRECTX_LINKS}/dxguids)
file(CREATE_LINK ${ZVK_DXGUIDS_HEADER} ${ZVK_DIRECTX_LINKS}/dxguids/dxguids.h SYMBOLIC)
add_library(ZvkDirectX::Headers INTERFACE IMPORTED)
target_include_directories(ZvkDirectX::Headers SYSTEM INTERFACE ${ZVK_DIRECTX_INCLUDE} ${ZVK_DIRECTX_LINKS})
