#pragma once
// Instance extensions a Vulkan instance needs to present into this platform's windows: the
// generic surface extension and the one for the window system the render window belongs to.

namespace zvk::platform {

inline constexpr const char* vulkan_surface_extension = "VK_KHR_surface";
#if defined(_WIN32)
inline constexpr const char* vulkan_window_surface_extension = "VK_KHR_win32_surface";
#else
// SDL2 windows on X11.
inline constexpr const char* vulkan_window_surface_extension = "VK_KHR_xlib_surface";
#endif

}  // namespace zvk::platform
