#include "platform/vulkan_surface.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdio>

namespace zvk::platform {

namespace {

// VK_ERROR_INITIALIZATION_FAILED: SDL reports no VkResult of its own.
constexpr unsigned surface_failure_code = 0xFFFFFFFDu;

}  // namespace

std::uint64_t create_vulkan_surface(RenderWindow window, void* instance) {
    VkSurfaceKHR surface{};
    // A window made without Vulkan (SDL's dummy driver has none) is refused before SDL is asked,
    // which would keep its error text in this thread's storage for good.
    if (window == nullptr || instance == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN) == 0 ||
        SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(instance), &surface) != SDL_TRUE) {
        std::fprintf(stderr, "SDL_Vulkan_CreateSurface failed with error code 0x%X.\n", surface_failure_code);
        return 0;
    }
    return reinterpret_cast<std::uint64_t>(surface);
}

WindowClientSize client_size_of(bool minimised, int width, int height) {
    // A hidden window keeps its client size (probe runs never show theirs, yet present and
    // capture); only a minimised one has nothing to draw into.
    if (minimised || width <= 0 || height <= 0) return {};
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

WindowClientSize window_client_size(RenderWindow window) {
    if (window == nullptr) return {};
    int width = 0;
    int height = 0;
    SDL_Vulkan_GetDrawableSize(window, &width, &height);
    return client_size_of((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0, width, height);
}

}  // namespace zvk::platform
