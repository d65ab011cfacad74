#pragma once
// The native window a swap chain presents into. The render interface only carries the handle; the
// window's owner creates and destroys the window itself.

struct SDL_Window;

namespace zvk::platform {

#if defined(_WIN32)
using RenderWindow = void*;  // the window's HWND
#else
using RenderWindow = SDL_Window*;
#endif

}  // namespace zvk::platform
