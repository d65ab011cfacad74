// Antialiasing changes on a running application, on lavapipe under validation (also under
// ThreadSanitizer): everything that depends on the sample count is rebuilt, the frames after a
// change draw into targets of the new count, and a change waits for a workload in recording.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "render/app/app.h"
#include "render/app/shared_present_state.h"
#include "render/core/gbi.h"
#include "render/core/pair_recording.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/rsp.h"
#include "render/core/shader_library.h"

namespace Kiln {
namespace {

constexpr std::uint32_t listAddress = 0x1000;
constexpr std::uint32_t imageAddress = 0x100000;

/// An application on lavapipe with eight-bit targets, set up at `antialiasing`, that runs F3D
/// display lists.
struct RunningApplication {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(Application::rdramSize, 0);
    std::uint32_t miIntr = 0;
    GBI record;
    std::unique_ptr<Application> app;

    explicit RunningApplication(Antialiasing antialiasing) {
        ConsoleLinks links;
        links.rdram = ram.data();
        links.miIntr = &miIntr;
        app = std::make_unique<Application>(links, ApplicationOptions{L"zvk-native", L"", false, false});
        app->userConfiguration.graphicsAPI = GraphicsAPI::Vulkan;
        app->userConfiguration.internalColorFormat = InternalColorFormat::Standard;
        app->userConfiguration.antialiasing = antialiasing;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::int32_t result = app->setup(0);
        testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, Application::ready) << errors;
        if (result != Application::ready) return;
        record.family = static_cast<std::uint32_t>(GBIFamily::F3D);
        GBI::setupRDP(record, true);
        GBI::setupF3D(record);
        app->state->rsp->setGBIConstants(record);
        app->interpreter->setActiveGBI(&record);
    }

    /// A frame that fills the 320 x 240 image with `fill` and draws a one-cycle rectangle
    /// (80, 80)-(160, 160) over it, rendered into RDRAM and handed to the render thread.
    void drawFrame(std::uint16_t fill) {
        const std::uint32_t fillWord = std::uint32_t{fill} << 16 | fill;
        const std::uint32_t list[] = {
            0xFF10013F, imageAddress, 0xEF3000C0, 0, 0xF7000000, fillWord, 0xF64FC3BC, 0,  // fill
            0xEF000000, 0,          0xF6280280, 0x00140140,                           // one cycle
            0xE9000000, 0,          0xB8000000, 0,
        };
        std::memcpy(ram.data() + listAddress, list, sizeof(list));
        app->processDisplayLists(ram.data(), listAddress, 0, true);
    }

    std::uint16_t pixel(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t at = imageAddress + (y * 320 + x) * 2;
        std::uint32_t word;
        std::memcpy(&word, ram.data() + (at & ~3u), 4);
        return static_cast<std::uint16_t>((at & 2) != 0 ? word : word >> 16);
    }

    /// The sample count of the image's colour target: the State's, and once the render thread has
    /// drawn the frame, the presentation side's.
    std::uint32_t stateTargetSamples() {
        return app->state->renderTargetManager->get({imageAddress, 320, 2, RenderTarget::colorUsage})
            .multisampling.sampleCount;
    }
    std::uint32_t presentedTargetSamples() {
        app->workloadQueue->waitForProcessed(app->workloadQueue->lastWrittenWorkloadId());
        app->workloadQueue->syncWithRenderThread();
        const std::lock_guard lock(app->sharedState->renderMutex);
        return app->sharedState->renderTargetManager.get({imageAddress, 320, 2, RenderTarget::colorUsage})
            .multisampling.sampleCount;
    }
};

// 1 -> 4 -> 1 samples, then MSAA 8X, which lavapipe's depth format (1 and 4 samples) refuses.
TEST(ApplicationMultisamplingGpu, AChangeRebuildsThePipelinesAndTargetsForTheNewCount) {
    RunningApplication running(Antialiasing::None);
    ASSERT_NE(running.app->state, nullptr);
    Application& app = *running.app;
    ASSERT_EQ(app.device->getSampleCountsSupported(rhi::RenderFormat::D32_FLOAT), 0x5u);
    RasterShaderCache& cache = *app.rasterShaderCache;
    const ShaderLibrary& library = *app.shaderLibrary;
    struct Step {
        Antialiasing asked;
        Antialiasing applied;
        std::uint32_t samples;
        std::uint16_t fill;
    };
    const Step steps[] = {
        {Antialiasing::None, Antialiasing::None, 1, 0xF801},
        {Antialiasing::MSAA4X, Antialiasing::MSAA4X, 4, 0x07C1},
        {Antialiasing::None, Antialiasing::None, 1, 0x003F},
        {Antialiasing::MSAA8X, Antialiasing::None, 1, 0xFFC1},
    };
    const UberRasterPipelines* previous = nullptr;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "antialiasing " << static_cast<int>(step.asked));
        if (previous != nullptr) {
            app.userConfiguration.antialiasing = step.asked;
            app.updateMultisampling();
            EXPECT_EQ(app.userConfiguration.antialiasing, step.applied);
            EXPECT_NE(cache.getUberPipelines(), previous) << "a new uber set";
            EXPECT_EQ(cache.shaderCount(), 0u);
            EXPECT_EQ(cache.submittedCount(), 0u);
            EXPECT_TRUE(app.state->renderTargetManager->targets.empty());
            EXPECT_TRUE(app.sharedState->renderTargetManager.targets.empty());
            const std::lock_guard lock(app.sharedState->configurationMutex);
            EXPECT_EQ(app.sharedState->userConfiguration.antialiasing, step.applied);
            EXPECT_TRUE(app.sharedState->configurationChanged);
        }
        UberRasterPipelines* uber = cache.getUberPipelines();
        ASSERT_NE(uber, nullptr);
        previous = uber;
        // A change waits for the new set; set-up does not.
        EXPECT_EQ(uber->isCreated(), &step != &steps[0]);
        EXPECT_TRUE(cache.uberPipelinesComplete());
        // The members that only multisampled targets have exist exactly while the count is above 1.
        const bool multisampled = step.samples > 1;
        EXPECT_EQ(library.copyDepthToColorMS.pipeline != nullptr, multisampled);
        EXPECT_EQ(library.copyColorToDepthMS.pipeline != nullptr, multisampled);
        EXPECT_EQ(library.textureCopyResolve.pipeline != nullptr, multisampled);
        EXPECT_EQ(app.state->multisampling.sampleCount, step.samples);
        EXPECT_EQ(app.state->sampleCountLog2, step.samples == 4 ? 2u : 0u);

        // Drawn with the new pipelines into new targets: any of the old would fail validation.
        running.drawFrame(step.fill);
        EXPECT_EQ(running.pixel(10, 10), step.fill);
        EXPECT_EQ(running.pixel(200, 120), step.fill);
        EXPECT_NE(running.pixel(120, 120), step.fill);
        EXPECT_EQ(running.stateTargetSamples(), step.samples);
        EXPECT_EQ(running.presentedTargetSamples(), step.samples);
        EXPECT_GT(cache.submittedCount(), 0u);
    }
    app.end();
}

// The render thread's hook: holds a workload in recording until the test has started a change,
// gives the change a second to reach the parts it replaces (its first step forgets the submitted
// descriptions), then records the workload for real and notes what it found.
std::promise<void>* g_recordingStarted = nullptr;
std::atomic<bool> g_changeCalled{false};
std::atomic<bool> g_recorded{false};
std::atomic<bool> g_cacheKept{false};
std::atomic<bool> g_pipelinesKept{false};

void holdingRecord(WorkloadQueue& queue, const PresentRecording& recording) {
    RasterShaderCache& cache = *queue.rasterShaderCache;
    const UberRasterPipelines* before = cache.getUberPipelines();
    if (g_recordingStarted != nullptr) {
        g_recordingStarted->set_value();
        g_recordingStarted = nullptr;
    }
    while (!g_changeCalled.load()) std::this_thread::yield();
    // Only how soon a change that does not wait is caught depends on this bound, never the result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (cache.submittedCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_cacheKept = cache.submittedCount() != 0;
    recordFramebufferPairs(queue, recording);
    g_pipelinesKept = cache.getUberPipelines() == before;
    g_recorded = true;
}

TEST(ApplicationMultisamplingGpu, AChangeWhileTheRenderThreadRecordsWaitsForIt) {
    RunningApplication running(Antialiasing::None);
    ASSERT_NE(running.app->state, nullptr);
    Application& app = *running.app;
    std::promise<void> started;
    std::future<void> recording = started.get_future();
    g_recordingStarted = &started;
    app.workloadQueue->workloadRender = holdingRecord;
    running.drawFrame(0xF801);
    recording.wait();
    app.userConfiguration.antialiasing = Antialiasing::MSAA4X;
    g_changeCalled = true;
    app.updateMultisampling();
    EXPECT_TRUE(g_recorded.load()) << "the change returned before the workload was recorded";
    EXPECT_TRUE(g_cacheKept.load()) << "the change reset the cache under the recording";
    EXPECT_TRUE(g_pipelinesKept.load()) << "the pipelines were replaced under the recording";
    app.workloadQueue->workloadRender = recordFramebufferPairs;

    running.drawFrame(0x07C1);
    EXPECT_EQ(running.pixel(10, 10), 0x07C1);
    EXPECT_EQ(running.presentedTargetSamples(), 4u);
    app.end();
}

}  // namespace
}  // namespace Kiln
