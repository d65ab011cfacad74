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

/// Shows a box with `buttons` and returns the id of the one chosen; -1 when no box could be shown,
/// after the line on standard error.
int show_box(std::string_view caption, std::string_view text, Uint32 flags, const SDL_MessageBoxButtonData* buttons,
             int button_count) {
    // The window system of the caller stays as it was: video is started only for the box.
    const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        write_line(caption, text);
        return -1;
    }
    const std::string title(caption);
    const std::string message(text);
    const SDL_MessageBoxData box{flags, nullptr, title.c_str(), message.c_str(), button_count, buttons, nullptr};
    int chosen = -1;
    if (!has_display() || SDL_ShowMessageBox(&box, &chosen) != 0) {
        write_line(caption, text);
        chosen = -1;
    }
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return chosen;
}

constexpr int ok_button = 1;
constexpr int cancel_button = 0;

}  // namespace

void show_message_box(std::string_view caption, std::string_view text, MessageBoxIcon icon) {
    static constexpr SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, ok_button, "OK"}};
    show_box(caption, text, icon == MessageBoxIcon::error ? SDL_MESSAGEBOX_ERROR : 0, ok, 1);
}

bool ask_ok_cancel(std::string_view caption, std::string_view text) {
    static constexpr SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, ok_button, "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, cancel_button, "Cancel"}};
    // A box closed by its window manager answers -1 too: Cancel.
    return show_box(caption, text, 0, buttons, 2) == ok_button;
}

}  // namespace zvk::platform
