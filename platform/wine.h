#pragma once
// Whether the process runs under Wine: there the graphics-API choice prefers Vulkan.

namespace zvk::platform {

/// True when the loaded system library exports Wine's version query; a Windows build asks the
/// loaded "ntdll.dll" for "wine_get_version". A POSIX build never runs under Wine: false.
bool running_under_wine();

}  // namespace zvk::platform
