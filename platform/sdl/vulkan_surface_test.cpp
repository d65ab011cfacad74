// The render window's drawable size as the renderer's swap chain reads it.
#include "platform/vulkan_surface.h"

#include <gtest/gtest.h>

#include <SDL.h>

namespace zvk::platform {
namespace {

/// SDL's dummy video driver for the test's life; it is only offered when the hint names it.
struct DummyVideo {
    DummyVideo() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ready = SDL_VideoInit("dummy") == 0;
    }
    ~DummyVideo() {
        if (ready) SDL_VideoQuit();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }
    bool ready = false;
};

// A probe run never shows its window, yet presents and captures into it: a hidden window keeps its
// size, and only a minimised one (which SDL's dummy driver cannot make) has nothing to draw into.
TEST(WindowClientSize, AHiddenWindowKeepsItsSizeAMinimisedOneHasNone) {
    const DummyVideo video;
    ASSERT_TRUE(video.ready) << SDL_GetError();
    SDL_Window* hidden = SDL_CreateWindow("hidden", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(hidden, nullptr) << SDL_GetError();
    ASSERT_NE(SDL_GetWindowFlags(hidden) & SDL_WINDOW_HIDDEN, 0u);
    const WindowClientSize shown = window_client_size(hidden);
    EXPECT_EQ(shown.width, 640u);
    EXPECT_EQ(shown.height, 480u);
    SDL_DestroyWindow(hidden);
    EXPECT_EQ(window_client_size(nullptr).width, 0u);

    const WindowClientSize minimised = client_size_of(true, 640, 480);
    EXPECT_EQ(minimised.width, 0u);
    EXPECT_EQ(minimised.height, 0u);
    EXPECT_EQ(client_size_of(false, 0, 480).width, 0u);
    EXPECT_EQ(client_size_of(false, 640, 480).height, 480u);
}

}  // namespace
}  // namespace zvk::platform
