#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <string>

namespace zvk::platform {
namespace {

// Windowless drivers show nothing; SDL would otherwise go on to open an X display of its own.
bool has_display() noexcept {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    const std::string_view name(driver);
    return name != "dummy" && name != "offscreen";
}

void write_line(std::string_view caption, std::string_view text) noexcept {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace

void show_message_box(std::string_view caption, std::string_view text, MessageBoxIcon icon) {
    // The window system of the caller stays as it was: video is started only for the box.
    const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        write_line(caption, text);
        return;
    }
    const Uint32 flags = icon == MessageBoxIcon::error ? SDL_MESSAGEBOX_ERROR : 0;
    if (!has_display() ||
        SDL_ShowSimpleMessageBox(flags, std::string(caption).c_str(), std::string(text).c_str(), nullptr) != 0)
        write_line(caption, text);
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace zvk::platform
