#include "tools/render_harness/harness_application.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include "graphics/game_hooks.h"
#include "platform/environment.h"
#include "platform/window_messages.h"
#include "render/app/app.h"
#include "render/app/frame_capture.h"
#include "render/app/presenter.h"
#include "render/core/core.h"
#include "render/tools/tools.h"

namespace zvk::render_harness {

namespace {

/// Holds the specialisation workers until it opens, so that the first pass draws with the uber
/// pipelines only.
class WorkerGate {
public:
    void open() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

/// The window system the application makes its window in: the display's, else SDL's windowless
/// driver. False when neither starts; the application then runs without a window.
bool openWindows() {
    if (platform::open_window_system()) return true;
    return platform::set_environment("SDL_VIDEODRIVER", "dummy") && platform::open_window_system();
}

// The copy of the displayed image the next presents record, while a screen is wanted. The
// present-recorded callback is a plain function: it reaches the run through this one record.
struct ScreenCopy {
    Kiln::Application* app = nullptr;
    std::atomic<bool> wanted{false};
    std::unique_ptr<Kiln::FrameCapture> copy;  // of the last display frame recorded; read once presented
};
ScreenCopy g_screen;

void copyPresentedImage(rhi::RenderCommandList* list, rhi::RenderFramebuffer* framebuffer) {
    if (!g_screen.wanted || g_screen.app == nullptr || g_screen.app->presenter == nullptr) return;
    Kiln::Application& app = *g_screen.app;
    const auto& framebuffers = app.presenter->swapChainFramebuffers;
    for (std::size_t i = 0; i < framebuffers.size(); i++) {
        if (framebuffers[i].get() != framebuffer) continue;
        g_screen.copy = Kiln::FrameCapture::copy(*app.device, *list, app.swapChain->getTexture(static_cast<std::uint32_t>(i)),
                                                 app.swapChain->getWidth(), app.swapChain->getHeight());
    }
}

void pressF1() {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = SDL_SCANCODE_F1;
    event.key.keysym.sym = SDLK_F1;
    // The application's event filter runs as the event is pushed, and takes it.
    SDL_PushEvent(&event);
}

// The last frame shown once more through the screen update's repeat path, which draws the
// inspector's window first; with `name`, the displayed image goes to that file of `folder`.
void showAgain(Kiln::Application& app, const std::optional<std::filesystem::path>& folder, const char* name) {
    Kiln::State& state = *app.state;
    g_screen.copy.reset();
    g_screen.wanted = folder.has_value() && name != nullptr;  // the presenter is idle: nothing is queued
    state.repeatRequest = 1;
    app.captureViRegisters();
    state.repeatRequest = 0;
    app.presentQueue->waitForPresented(state.presentCounter);
    g_screen.wanted = false;
    if (g_screen.copy == nullptr) return;
    g_screen.copy->path = (*folder / name).string();
    Kiln::FrameCapture::write(*g_screen.copy);
    g_screen.copy.reset();
}

// F1 opens the overlay; its window is laid out in a first frame and shown in the second; F1 closes it.
// The debugger's sliders hold the options' values first: the overlay's frames hand them on, and
// they stay once it is closed.
void runInspector(Kiln::Application& app, const Options& options) {
    const std::optional<std::filesystem::path>& screens = options.screens;
    if (app.state->rendererTools != nullptr) {
        Kiln::RendererInspector& debugger = app.state->rendererTools->inspector;
        debugger.viewFramebuffer = options.viewFramebuffer;
        debugger.viewDepthBuffer = options.viewDepthBuffer;
        debugger.viewDrawCall = options.viewDrawCall;
        debugger.interpolationWeight = options.interpolationWeight;
    }
    g_screen.app = &app;
    const Kiln::PresentRecordedCallback previousRecorded = Kiln::presentRecordedCallback();
    Kiln::setRendererCallbacks(Kiln::deviceCreatedCallback(), copyPresentedImage, Kiln::rendererEndedCallback());
    showAgain(app, screens, "inspector-closed.ppm");
    pressF1();
    showAgain(app, screens, nullptr);
    showAgain(app, screens, "inspector-open.ppm");
    pressF1();
    showAgain(app, screens, "inspector-reclosed.ppm");
    Kiln::setRendererCallbacks(Kiln::deviceCreatedCallback(), previousRecorded, Kiln::rendererEndedCallback());
    g_screen.app = nullptr;
}

}  // namespace

nlohmann::ordered_json reportJson(const ApplicationReport& report) {
    return {{"kind", "zvk-render-application"}, {"antialiasing", report.antialiasing},
            {"sampleCount", report.sampleCount},  {"descriptions", report.descriptions},
            {"shaderCount", report.shaderCount},  {"differingBytes", report.differingBytes}};
}

int runApplication(const Options& options, std::vector<std::uint8_t>& ram, ApplicationReport& report,
                   std::FILE* error) {
    // The application's RAM image is larger than the capture: what lies above it stays zero.
    std::vector<std::uint8_t> image(Kiln::Application::rdramSize, 0);
    std::copy(ram.begin(), ram.end(), image.begin());
    std::array<std::uint32_t, 14> viRegisters = options.vi;
    std::uint32_t miIntr = 0;
    Kiln::ConsoleLinks links;
    links.rdram = image.data();
    links.miIntr = &miIntr;
    for (std::size_t i = 0; i < viRegisters.size(); i++) links.viRegisters[i] = &viRegisters[i];

    const bool windows = openWindows();
    int result = 0;
    {
        WorkerGate gate;  // outlives the application's workers, which may wait on it
        Kiln::Application app(links, Kiln::ApplicationOptions{L"zvk-render-harness", L"", false, false});
        app.userConfiguration.graphicsAPI = Kiln::GraphicsAPI::Vulkan;
        app.userConfiguration.antialiasing = static_cast<Kiln::Antialiasing>(options.antialiasing);
        app.userConfiguration.developerMode = options.developer;
        const std::int32_t setup = app.setup(0);
        if (setup == Kiln::Application::apiUnavailable || setup == Kiln::Application::deviceUnavailable) {
            std::fprintf(error, "render harness: no Vulkan device\n");
            result = 3;
        } else if (setup != Kiln::Application::ready) {
            std::fprintf(error, "render harness: the application's set-up failed with %d\n", setup);
            result = 2;
        } else {
            Kiln::RasterShaderCache& cache = *app.rasterShaderCache;
            cache.setShaderBuilder([&](const Kiln::RasterDescription& description) {
                gate.wait();
                return cache.buildShader(description);
            });
            Kiln::State& state = *app.state;
            // The game's record is built this way too, before its own handlers go over some slots.
            Kiln::GBI record = Kiln::GBI::f3dRecord();
            state.rsp->setGBIConstants(record);
            app.interpreter->setActiveGBI(&record);
            // Both passes start from the same TMEM: a draw whose samples fall past its loaded texels
            // (a multisampled edge) reads what the first pass's later loads left there.
            const std::array<std::uint8_t, 4096> tmem = state.rdp->tmem;
            // Both passes run the same lists: the refusals are the last pass's.
            std::vector<std::string> refusals;
            std::optional<std::string> abandoned;
            // With the game's table, a hook context over the application runs every list.
            std::unique_ptr<zvk::graphics::HookContextCell> hooks;
            if (options.gameHooks) hooks = zvk::graphics::create_game_hook_context(&app, false, {{}, true});
            std::uint64_t hookFrames = 0;
            const auto runPass = [&] {
                std::copy(ram.begin(), ram.end(), image.begin());
                state.rdp->tmem = tmem;
                refusals.clear();
                abandoned.reset();
                for (const Task& task : options.tasks) {
                    if (task.displayList && hooks != nullptr) {
                        state.rsp->reset();
                        zvk::graphics::process_submitted_frame(*hooks, {image.data(), image.size()}, ++hookFrames, {});
                        zvk::graphics::install_game_hooks(*hooks);
                        zvk::graphics::process_display_list_task(*hooks, task.start);
                        if (std::optional<std::string> rejected = gameTableRefusal(task, *hooks))
                            refusals.push_back(std::move(*rejected));
                    } else if (task.displayList) {
                        state.rsp->reset();
                        record.resetCallback(state);
                        app.processDisplayLists(image.data(), task.start, 0, true);
                    } else {
                        app.processDisplayLists(image.data(), task.start, task.end, false);
                    }
                    if (std::optional<TaskRefusal> refusal = taskRefusal(task, state)) {
                        if (refusal->fatal) {
                            abandoned = std::move(refusal->what);
                            break;
                        }
                        refusals.push_back(std::move(refusal->what));
                    }
                }
                app.captureViRegisters();
                app.workloadQueue->waitForProcessed(app.workloadQueue->lastWrittenWorkloadId());
            };
            runPass();
            const std::vector<std::uint8_t> uberPass(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(rdramSize));
            gate.open();
            cache.waitUntilIdle();
            runPass();
            report.antialiasing = static_cast<std::uint32_t>(app.userConfiguration.antialiasing);
            report.sampleCount = state.multisampling.sampleCount;
            report.descriptions = cache.submittedCount();
            report.shaderCount = cache.shaderCount();
            for (std::size_t i = 0; i < rdramSize; i++) report.differingBytes += uberPass[i] != image[i] ? 1 : 0;
            std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(rdramSize), ram.begin());
            for (const std::string& refusal : refusals) std::fprintf(error, "render harness: %s\n", refusal.c_str());
            if (abandoned) {
                std::fprintf(error, "render harness: %s\n", abandoned->c_str());
                result = 2;
            }
            if (hooks != nullptr) zvk::graphics::destroy_game_hook_context(*hooks);
            if (options.developer && result == 0) runInspector(app, options);
        }
        gate.open();
        app.end();
    }
    if (windows) platform::close_window_system();
    return result;
}

}  // namespace zvk::render_harness
