#pragma once
// Vulkan surfaces of this platform's render windows: the instance extensions a Vulkan instance
// needs to present into them, creating a window's surface, and the window's drawable size.

#include <cstdint>

#include "platform/render_window.h"

namespace zvk::platform {

inline constexpr const char* vulkan_surface_extension = "VK_KHR_surface";
#if defined(_WIN32)
inline constexpr const char* vulkan_window_surface_extension = "VK_KHR_win32_surface";
#else
// SDL2 windows on X11.
inline constexpr const char* vulkan_window_surface_extension = "VK_KHR_xlib_surface";
#endif

/// Creates the surface of a window made with SDL_WINDOW_VULKAN on `instance` (a VkInstance) and
/// returns it as a VkSurfaceKHR handle value; on failure prints
/// "SDL_Vulkan_CreateSurface failed with error code 0xFFFFFFFD.\n" and returns 0.
std::uint64_t create_vulkan_surface(RenderWindow window, void* instance);

struct WindowClientSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// The window's drawable size in pixels, also while it is hidden; 0 x 0 while it is minimised,
/// or for no window.
WindowClientSize window_client_size(RenderWindow window);
/// What a window whose drawable measures `width` x `height` offers to draw into.
WindowClientSize client_size_of(bool minimised, int width, int height);

}  // namespace zvk::platform
