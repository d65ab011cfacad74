// The inspector overlay on a real X server (Xvfb in scripts/test.sh): its ImGui context over an
// SDL window's swap chain on lavapipe.

#include <SDL.h>
#include <imgui.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>

#include "render/app/inspector_overlay.h"
#include "render/core/render_worker.h"
#include "render/core/testing/gpu_rig.h"

// SDL's video start-up keeps a D-Bus connection for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace Kiln {
namespace {

struct OverlayWindow : testing::Test, GpuRig {
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        ASSERT_TRUE(openGpu("Present Graphics"));
        window = SDL_CreateWindow("zvk", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        rhi::RenderSwapChainDesc desc;
        desc.renderWindow = window;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = worker->commandQueue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
        overlay = std::make_unique<InspectorOverlay>(*renderInterface, device.get(), swapChain.get(),
                                                     *worker->commandQueue, 1, window);
    }
    void TearDown() override {
        overlay.reset();
        swapChain.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // One frame; `build` runs between its start and end.
    template <typename Build>
    void frame(Build&& build) {
        overlay->newFrame();
        build();
        overlay->endFrame();
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    std::unique_ptr<InspectorOverlay> overlay;
};

SDL_Event keyDown(SDL_Scancode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    return event;
}

// While ImGui wants the keyboard (as when one of its text fields has focus) a key-down is
// consumed, so the application's F-keys do not act; otherwise it is not.
TEST_F(OverlayWindow, AKeyDownIsConsumedOnlyWhileImGuiWantsTheKeyboard) {
    frame([] {});
    EXPECT_FALSE(overlay->processSdlEvent(keyDown(SDL_SCANCODE_F3)));
    frame([] { ImGui::CaptureKeyboardFromApp(true); });
    frame([] { ImGui::CaptureKeyboardFromApp(true); });
    EXPECT_TRUE(overlay->processSdlEvent(keyDown(SDL_SCANCODE_F3)));
    frame([] {});
    frame([] {});
    EXPECT_FALSE(overlay->processSdlEvent(keyDown(SDL_SCANCODE_F3)));
}

// Before its first finished frame the overlay has nothing to record.
TEST_F(OverlayWindow, DrawBeforeTheFirstEndFrameRecordsNothing) {
    const WorkerCommandScope scope(*worker);
    EXPECT_FALSE(overlay->draw(*worker->commandList));
}

}  // namespace
}  // namespace Kiln
