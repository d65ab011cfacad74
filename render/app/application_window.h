#pragma once
// The window the renderer presents into: the host's window, or one of the renderer's own. It
// measures the display's refresh rate, notices window moves and, while its listener wants input,
// offers SDL's events to the listener through an event filter. This platform has no message hook:
// a window without an SDL window gets no input routed.

#include <cstdint>

#include "render/rhi/rhi.h"

union SDL_Event;
struct SDL_Window;

namespace Kiln {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual bool wantsInputEvents() = 0;
        /// True when the event was consumed.
        virtual bool filterSdlEvent(SDL_Event* event) = 0;
        virtual bool filterWindowMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) = 0;
        virtual ~Listener() = default;
    };

    static constexpr std::int32_t noPosition = 0x7FFFFFFF;

    ApplicationWindow() = default;
    /// Puts back the event filter it replaced.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    /// Binds to the host's window (a window handle of the platform's window system).
    void setup(void* hostWindow, Listener* listener, std::uint32_t threadId);
    /// A resizable 1280 x 720 window centred on the primary display, when SDL's video runs; else
    /// no window (and an empty swap chain).
    void setupOwnWindow(const char* title, Listener* listener);
    /// Keeps the old rate, with a message, when the display cannot be asked.
    void detectRefreshRate();
    std::uint32_t getRefreshRate() const { return refreshRate; }
    /// True when the top-left corner moved since the last call (the first call: always).
    bool detectWindowMove();
    /// Once, when the listener wants input and an SDL window is known.
    void installSdlEventFilter();
    static int sdlEventFilter(void* userData, SDL_Event* event);

    rhi::RenderWindow windowHandle = {};
    Listener* listener = nullptr;
    std::uint32_t refreshRate = 0;
    std::int32_t lastX = noPosition;
    std::int32_t lastY = noPosition;
    SDL_Window* sdlWindow = nullptr;
    int (*previousEventFilter)(void*, SDL_Event*) = nullptr;
    void* previousEventFilterData = nullptr;
    bool eventFilterInstalled = false;
    bool ownWindow = false;
};

/// A display mode's rate as the presenter uses it: doubled for an interlaced mode, and a rate
/// ending in 9 (59, 119) raised to the round one.
std::uint32_t displayRefreshRate(std::uint32_t frequency, bool interlaced);

}  // namespace Kiln
