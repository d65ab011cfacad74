// The presenter on a real X server (Xvfb in scripts/test.sh): the application's swap chain made
// on an SDL window through the window glue, and slots presented through lavapipe's window system.

#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/app/app_test_fixtures.h"
#include "render/app/application_window.h"
#include "render/app/presenter.h"
#include "render/app/shared_present_state.h"
#include "render/core/render_worker.h"
#include "render/core/testing/gpu_rig.h"

// SDL's video start-up keeps a D-Bus connection for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace Kiln {
namespace {

// Gives each test an SDL window, a GPU rig and a private log file. The tests fill in the glue and,
// where they need one, create the swap chain themselves.
struct PresenterWindow : testing::Test, GpuRig {
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        // A skip here leaves window null and m_log empty. TearDown() still runs after it, which is
        // why it checks both.
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        // The process id keeps test processes that run side by side from sharing a log.
        m_log = std::filesystem::temp_directory_path() / ("zvk_presenter_" + std::to_string(::getpid()) + ".log");
        // A file left behind under the same name could otherwise add lines to what logLines()
        // returns.
        std::filesystem::remove(m_log);
        ::setenv("ZVK_SUPPORT_LOG", m_log.c_str(), 1);
        ASSERT_TRUE(openGpu("Present Graphics"));
        window = SDL_CreateWindow("zvk", 0, 0, 96, 72, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    // The order matters: the presenter goes first because it works with the swap chain and the
    // glue, then the swap chain made on the window, then the glue, which puts SDL's event filter
    // back. Only after that may the window and SDL itself go.
    void TearDown() override {
        presenter.reset();
        swapChain.reset();
        glue.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
        ::unsetenv("ZVK_SUPPORT_LOG");
        if (!m_log.empty()) std::filesystem::remove(m_log);
    }
    // Returns an empty list when the log cannot be opened, so a missing log shows up as a failed
    // comparison.
    std::vector<std::string> logLines() const {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<ApplicationWindow> glue = std::make_unique<ApplicationWindow>();
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    std::unique_ptr<Presenter> presenter = std::make_unique<Presenter>();
    PresentQueue queue;
    SharedPresentState shared;

private:
    std::filesystem::path m_log;
};

TEST_F(PresenterWindow, PresentsEachSlotOnTheWindowsSwapChain) {
    glue->sdlWindow = window;
    glue->windowHandle = window;
    glue->detectRefreshRate();
    rhi::RenderSwapChainDesc desc;
    desc.renderWindow = glue->windowHandle;
    desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    swapChain = worker->commandQueue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);
    EXPECT_TRUE(swapChain->isEmpty());  // sized at the first slot

    PresenterLinks links = rigPresenterLinks(*this, *swapChain, shared, queue);
    links.window = glue.get();
    presenter->start(links);
    constexpr std::uint64_t slots = 5;
    // Starting at 1 lets the last id equal the number of slots, and lets waitForPresented(id) name
    // the slot just written.
    for (std::uint64_t id = 1; id <= slots; id++) {
        PresentSlot& slot = queue.writeEntry();
        slot.vi = testVI();
        slot.presentId = id;
        slot.workloadId = id;
        const auto d = slot.vi.fbDimensions();
        // Two bytes per pixel, all set to one value that differs per slot: 40 for the first, 200
        // for the fifth. A seventh slot would give 280 and wrap around in the byte.
        slot.rdramImage.assign(std::size_t{d[0]} * d[1] * 2, static_cast<std::uint8_t>(id * 40));
        // The slot has to be complete before this call hands it to the presenter.
        queue.advanceWrite();
        queue.waitForPresented(id);  // one at a time: a slot with a newer one behind it is dropped
    }
    // The counts, the shared size and the log are read only after the presenter has stopped.
    presenter->stop();
    EXPECT_EQ(presenter->presentCount(), slots);
    EXPECT_EQ(presenter->skipCount(), 0u);
    // The swap chain takes its size from the window, which SetUp() made 96 x 72.
    EXPECT_EQ(shared.swapChainWidth, 96u);
    EXPECT_EQ(shared.swapChainHeight, 72u);
    // Five slots were presented, yet each renderer result appears once. The whole list is
    // compared, so an extra line per frame would fail the test.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"renderer_result=vulkan/resize/0x00000000",
                                                    "renderer_result=vulkan/acquire/0x00000000",
                                                    "renderer_result=vulkan/present/0x00000000",
                                                    "presenter_presents=5",
                                                    "presenter_filtering=anti-aliased-pixel-scaling"}));
}

// Counts every key press it is shown but claims only F1, so a test can tell a key that was seen
// from one that was consumed.
struct KeyListener final : ApplicationWindow::Listener {
    bool wantsInputEvents() override { return wanted; }
    bool filterSdlEvent(SDL_Event* event) override {
        if (event->type != SDL_KEYDOWN) return false;
        keys++;
        return event->key.keysym.scancode == SDL_SCANCODE_F1;
    }
    bool filterWindowMessage(std::uint32_t, std::uint64_t, std::int64_t) override { return false; }
    bool wanted = true;
    int keys = 0;
};

// Removes the key presses it counts, at most eight per call, so it also serves to empty the queue.
int keyEventsQueued() {
    SDL_PumpEvents();
    SDL_Event events[8];
    return SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
}

// SDL runs the event filter inside SDL_PushEvent(), so a consumed key never reaches the queue. The
// result is ignored because a drop is an expected outcome.
void pushKey(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
}

TEST_F(PresenterWindow, TheGlueFiltersKeysForItsListenerAndSeesMoves) {
    KeyListener listener;
    listener.wanted = false;
    glue->listener = &listener;
    glue->sdlWindow = window;
    glue->installSdlEventFilter();
    EXPECT_FALSE(glue->eventFilterInstalled);  // no developer mode, no filter
    listener.wanted = true;
    // A refused installation is not final: the listener is asked again on the next call.
    glue->installSdlEventFilter();
    ASSERT_TRUE(glue->eventFilterInstalled);
    // Discards key presses already waiting, so the counts below cover only the pushed keys.
    keyEventsQueued();
    pushKey(SDL_SCANCODE_F1);
    EXPECT_EQ(keyEventsQueued(), 0);  // consumed: dropped from SDL's queue
    pushKey(SDL_SCANCODE_A);
    EXPECT_EQ(keyEventsQueued(), 1);
    // Both keys reached the listener, although only A stayed in the queue.
    EXPECT_EQ(listener.keys, 2);
    glue.reset();  // puts SDL's filter back
    SDL_EventFilter filter = nullptr;
    void* data = nullptr;
    // SDL_FALSE means that no filter is set, the state before the glue installed its own.
    EXPECT_EQ(SDL_GetEventFilter(&filter, &data), SDL_FALSE);

    ApplicationWindow moving;
    moving.sdlWindow = window;
    // The first call has no earlier position to compare with and reports a move. The second finds
    // the window where it was.
    EXPECT_TRUE(moving.detectWindowMove());
    EXPECT_FALSE(moving.detectWindowMove());
}

}  // namespace
}  // namespace Kiln
