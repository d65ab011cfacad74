/*
 * Binds the renderer to a host window or creates one through SDL, then reports on its display's
 * refresh rate and its moves, and offers SDL events to the listener. setup or setupOwnWindow has
 * to run first, since they fill in the listener and window pointers the other methods work from.
 * The event filter is global to SDL and holds a raw pointer to this object until the destructor
 * takes it out.
 */
#include "render/app/application_window.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>

#include "platform/window_messages.h"

namespace Kiln {

// Doubling comes first and gives an even number, so the step up only touches progressive modes: 59
// gives 60, 144 stays 144, and 30 interlaced gives 60.
std::uint32_t displayRefreshRate(std::uint32_t frequency, bool interlaced) {
    std::uint32_t rate = interlaced ? frequency * 2 : frequency;
    if (rate % 10 == 9) rate += 1;
    return rate;
}

ApplicationWindow::~ApplicationWindow() {
    // The filter has this object as its data, so it must go before the object does, and before the
    // window, whose destruction can itself raise events.
    if (eventFilterInstalled) SDL_SetEventFilter(previousEventFilter, previousEventFilterData);
    if (ownWindow && sdlWindow != nullptr) SDL_DestroyWindow(sdlWindow);
}

void ApplicationWindow::setup(void* hostWindow, Listener* newListener, std::uint32_t threadId) {
    static_cast<void>(threadId);  // the thread a message hook would serve
    listener = newListener;
    const auto handle = static_cast<zvk::platform::WindowHandle>(reinterpret_cast<std::uintptr_t>(hostWindow));
#if defined(_WIN32)
    windowHandle = hostWindow;
#else
    windowHandle = static_cast<SDL_Window*>(zvk::platform::sdl_window_of(handle));
#endif
    if (listener == nullptr || !listener->wantsInputEvents() || sdlWindow != nullptr) return;
    // The host's window is an SDL window of this process: its events pass SDL's filter.
    sdlWindow = static_cast<SDL_Window*>(zvk::platform::sdl_window_of(handle));
}

void ApplicationWindow::setupOwnWindow(const char* title, Listener* newListener) {
    listener = newListener;
    // Starting SDL's video here would make this thread the window thread behind the host's back.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    constexpr int width = 1280;
    constexpr int height = 720;
    SDL_Rect screen{};
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    // Bounds of 1920 x 1080 at (0, 0) give x = 320 and y = 180. If the query fails, SDL's own
    // centring values stay in place.
    if (SDL_GetDisplayBounds(0, &screen) == 0) {
        x = screen.x + (screen.w - width) / 2;
        y = screen.y + (screen.h - height) / 2;
    }
    // Creation with the Vulkan flag fails where SDL cannot load Vulkan, so a plain window is tried
    // next.
    sdlWindow = SDL_CreateWindow(title, x, y, width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (sdlWindow == nullptr)
        sdlWindow = SDL_CreateWindow(title, x, y, width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    ownWindow = sdlWindow != nullptr;
#if !defined(_WIN32)
    windowHandle = sdlWindow;
#endif
}

void ApplicationWindow::detectRefreshRate() {
    SDL_Window* window = sdlWindow;
#if !defined(_WIN32)
    if (window == nullptr) window = windowHandle;
#endif
    if (window == nullptr) return;
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) {
        std::fputs("GetMonitorInfo failed.\n", stderr);
        return;
    }
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        std::fputs("EnumDisplaySettings failed.\n", stderr);
        return;
    }
    // SDL reports no interlaced modes; 0 is its "unknown", which no rate limit follows from.
    refreshRate = displayRefreshRate(mode.refresh_rate > 0 ? static_cast<std::uint32_t>(mode.refresh_rate) : 0, false);
}

bool ApplicationWindow::detectWindowMove() {
    SDL_Window* window = sdlWindow;
#if !defined(_WIN32)
    if (window == nullptr) window = windowHandle;
#endif
    if (window == nullptr) return false;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    if (x == lastX && y == lastY) return false;
    lastX = x;
    lastY = y;
    return true;
}

void ApplicationWindow::installSdlEventFilter() {
    // The installed check also protects the chain: a second run would save sdlEventFilter as its
    // own predecessor, and an event the listener leaves would recurse without end.
    if (listener == nullptr || !listener->wantsInputEvents() || eventFilterInstalled || sdlWindow == nullptr) return;
    SDL_EventFilter filter = nullptr;
    void* data = nullptr;
    if (SDL_GetEventFilter(&filter, &data) != SDL_TRUE) {
        filter = nullptr;
        data = nullptr;
    }
    previousEventFilter = filter;
    previousEventFilterData = data;
    SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
    eventFilterInstalled = true;
}

int ApplicationWindow::sdlEventFilter(void* userData, SDL_Event* event) {
    auto* glue = static_cast<ApplicationWindow*>(userData);
    // SDL drops an event for 0 and keeps it for 1. The listener goes first, so the earlier filter
    // never sees an event it consumed.
    if (glue->listener != nullptr && glue->listener->filterSdlEvent(event)) return 0;
    if (glue->previousEventFilter != nullptr) return glue->previousEventFilter(glue->previousEventFilterData, event);
    return 1;
}

}  // namespace Kiln
