#include "platform/clipboard.h"

#include <SDL2/SDL.h>

namespace zvk::platform {

bool set_clipboard_text(std::string_view text) {
    const std::string copy(text);
    if (SDL_SetClipboardText(copy.c_str()) != 0) return false;
    // On x11 SDL leaves its claim on the selection in its connection's buffer; its pump flushes
    // it, so that a program asking at once finds this one the owner.
    SDL_PumpEvents();
    return true;
}

bool clipboard_text(std::string& out) {
    // SDL answers an empty text both for an empty clipboard and for one it could not read.
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return false;
    const bool some = text[0] != '\0';
    if (some) out = text;
    SDL_free(text);
    return some;
}

}  // namespace zvk::platform
