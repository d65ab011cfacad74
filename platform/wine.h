#pragma once
// Whether the process runs under Wine, or on a platform without Direct3D 12: there the
// graphics-API choice prefers Vulkan.

namespace zvk::platform {

/// True when the loaded system library exports Wine's version query; a Windows build asks the
/// loaded "ntdll.dll" for "wine_get_version". A POSIX build never runs under Wine: false.
bool running_under_wine();

/// Whether the platform has Direct3D 12 of its own; without it the automatic choice is Vulkan.
#if defined(_WIN32)
inline constexpr bool native_direct3d12 = true;
#else
inline constexpr bool native_direct3d12 = false;
#endif

}  // namespace zvk::platform
