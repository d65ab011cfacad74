// The application on lavapipe under validation: set-up under Automatic ends on Vulkan (this
// platform has no Direct3D 12), and a display list that fills a colour image renders into RDRAM.

#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/app/app.h"
#include "render/app/app_test_fixtures.h"
#include "render/core/gbi.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/rsp.h"
#include "render/core/texture_cache.h"
#include "render/core/testing/gpu_rig.h"

namespace Kiln {
namespace {

int g_interruptChecks = 0;
void countInterruptCheck() { g_interruptChecks++; }
rhi::RenderInterface* g_createdInterface = nullptr;
rhi::RenderDevice* g_createdDevice = nullptr;
void recordDeviceCreated(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device) {
    g_createdInterface = renderInterface;
    g_createdDevice = device;
}
int g_endedCalls = 0;
void countEnded() { g_endedCalls++; }

constexpr std::uint32_t listAddress = 0x1000;
constexpr std::uint32_t imageAddress = 0x100000;

TEST(ApplicationGpu, AutomaticSetUpRendersADisplayListsFillIntoRDRAM) {
    std::vector<std::uint8_t> ram(Application::rdramSize, 0);
    std::uint32_t miIntr = 0;
    ConsoleLinks links;
    links.rdram = ram.data();
    links.miIntr = &miIntr;
    links.checkInterrupts = countInterruptCheck;
    auto app = std::make_unique<Application>(links, ApplicationOptions{L"zvk-native", L"", false, false});
    ASSERT_EQ(app->userConfiguration.graphicsAPI, GraphicsAPI::Automatic);
    // Eight-bit targets, which the test reads back as they are.
    app->userConfiguration.internalColorFormat = InternalColorFormat::Standard;

    const DeviceCreatedCallback previousCreated = deviceCreatedCallback();
    const PresentRecordedCallback previousPresented = presentRecordedCallback();
    const RendererEndedCallback previousEnded = rendererEndedCallback();
    setRendererCallbacks(recordDeviceCreated, nullptr, countEnded);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const std::int32_t result = app->setup(0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << errors;
    EXPECT_EQ(app->createdGraphicsAPI, createdVulkan);
    // Without Direct3D 12 on this platform the automatic choice is Vulkan at once. Without a
    // window the swap chain has no surface: it stays empty and the presenter skips every slot.
    EXPECT_EQ(errors, "SDL_Vulkan_CreateSurface failed with error code 0xFFFFFFFD.\n");
    ASSERT_NE(app->swapChain, nullptr);
    EXPECT_TRUE(app->swapChain->isEmpty());
    ASSERT_NE(app->presenter, nullptr);
    EXPECT_EQ(app->state->presentQueue, app->presentQueue.get());
    EXPECT_NE(out.find("Device Name: "), std::string::npos) << out;
    EXPECT_NE(out.find("Driver Version: 0x"), std::string::npos) << out;
    EXPECT_EQ(g_createdInterface, app->renderInterface.get());
    EXPECT_EQ(g_createdDevice, app->device.get());
    ASSERT_NE(app->state, nullptr);
    EXPECT_EQ(app->state->emulatorConfig, &app->emulatorConfiguration);
    EXPECT_EQ(app->state->userConfiguration, &app->userConfiguration);
    EXPECT_EQ(app->state->enhancementConfig, &app->enhancementConfiguration);
    // The texture cache's stream workers and the replacement budget, chosen for this machine.
    ASSERT_NE(app->textureCache, nullptr);
    EXPECT_EQ(app->textureCache->streamWorkers.size(), streamWorkerCount(app->threadCount));
    EXPECT_EQ(app->textureCache->replacementMemoryCounters().cachedMemoryLimit,
              replacementMemoryBudget(app->device->getDescription().dedicatedVideoMemory));
    // The renderer tools are in place with empty libraries: every draw asks them and keeps its own
    // material, so the frame below is drawn as without them.
    EXPECT_NE(app->state->rendererTools, nullptr);
    EXPECT_TRUE(app->state->drawPresets.match);
    EXPECT_TRUE(app->state->materialPresets.empty());
    EXPECT_TRUE(app->state->lightGroups.empty());
    EXPECT_TRUE(app->state->scenePresets.empty());

    // The game's display-list record, as the game hooks install it before the first list.
    GBI record = GBI::f3dRecord();
    app->state->rsp->setGBIConstants(record);
    app->interpreter->setActiveGBI(&record);

    writeFillList(ram.data(), listAddress, imageAddress);
    app->processDisplayLists(ram.data(), listAddress, 0, true);

    EXPECT_EQ(miIntr, State::dpInterruptBit | State::spInterruptBit);
    EXPECT_GE(g_interruptChecks, 2);
    EXPECT_EQ(app->state->submissionCounter, 1u);
    const auto pixel = [&](std::uint32_t index) {
        const std::uint32_t at = imageAddress + index * 2;
        std::uint32_t word;
        std::memcpy(&word, ram.data() + (at & ~3u), 4);
        return static_cast<std::uint16_t>((at & 2) != 0 ? word : word >> 16);
    };
    for (std::uint32_t i = 0; i < 320 * 240; i += 97) ASSERT_EQ(pixel(i), 0x07C1) << i;
    EXPECT_EQ(pixel(320 * 240 - 1), 0x07C1);
    EXPECT_EQ(pixel(320 * 240), 0);

    // The host's "Render to RAM" switch reaches the State: the next frame is handed on instead.
    app->emulatorConfiguration.renderToRAM = false;
    writeFillList(ram.data(), listAddress, imageAddress + 0x40000);
    app->processDisplayLists(ram.data(), listAddress, 0, true);
    EXPECT_EQ(app->state->submissionCounter, 2u);
    for (std::uint32_t i = 0; i < 320 * 240; i += 97) ASSERT_EQ(pixel(0x20000 + i), 0) << i;

    // The render thread took both frames, the handed-on one too, and drew them into the
    // presentation targets: the fill colour 0x07C1 is pure green.
    app->workloadQueue->waitForProcessed(2);
    app->workloadQueue->syncWithRenderThread();
    {
        // The first workload applied the configuration: its idle work runs between workloads,
        // except on a device that renders on the processor (lavapipe), which it would only slow.
        const bool processor = app->device->getDescription().type == rhi::RenderDeviceType::CPU;
        const std::lock_guard lock(app->workloadQueue->idleMutex);
        EXPECT_EQ(app->workloadQueue->idleWorkActive, !processor);
    }
    {
        const std::lock_guard lock(app->workloadQueue->processedMutex);
        EXPECT_EQ(app->workloadQueue->processedWorkloadId, 2u);
    }
    for (const std::uint32_t address : {imageAddress, imageAddress + 0x40000}) {
        RenderWorker readback(app->device.get(), "Readback", rhi::RenderCommandListType::DIRECT);
        SCOPED_TRACE(address);
        RenderTarget& target =
            app->presentationTargets->renderTargetManager.get({address, 320, 2, RenderTarget::colorUsage});
        ASSERT_FALSE(target.isEmpty());
        ASSERT_EQ(target.format, rhi::RenderFormat::R8G8B8A8_UNORM);
        ASSERT_GE(target.height, 240u);
        const std::vector<std::uint8_t> rgba =
            readTextureRGBA8(*app->device, readback, target.getResolvedTexture(), 320, 240);
        ASSERT_EQ(rgba.size(), 320u * 240 * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4 * 89) {
            ASSERT_EQ(rgba[i], 0) << i;
            ASSERT_EQ(rgba[i + 1], 255) << i;
            ASSERT_EQ(rgba[i + 2], 0) << i;
        }
    }

    app->end();
    EXPECT_EQ(g_endedCalls, 1);
    setRendererCallbacks(previousCreated, previousPresented, previousEnded);
    EXPECT_EQ(app->device, nullptr);
    EXPECT_EQ(app->renderInterface, nullptr);
    EXPECT_NE(app->interpreter, nullptr);
    app.reset();
}

// A rectangle in one-cycle mode is drawn with an uber pipeline over the frame's fill, and
// destruction without `end` still releases the State and the workers before the device and the
// device before the interface.
TEST(ApplicationGpu, AOneCycleRectangleDrawsWithTheUberPipelines) {
    std::vector<std::uint8_t> ram(Application::rdramSize, 0);
    std::uint32_t miIntr = 0;
    ConsoleLinks links;
    links.rdram = ram.data();
    links.miIntr = &miIntr;
    Application app(links, ApplicationOptions{L"zvk-native", L"", false, false});
    app.userConfiguration.graphicsAPI = GraphicsAPI::Vulkan;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(0), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(app.rasterShaderCache->getUberPipelines(), nullptr);
    GBI record;
    record.family = static_cast<std::uint32_t>(GBIFamily::F3D);
    GBI::setupRDP(record, true);
    GBI::setupF3D(record);
    app.state->rsp->setGBIConstants(record);
    app.interpreter->setActiveGBI(&record);
    const std::uint32_t list[] = {
        0xFF10013F, imageAddress, 0xEF3000C0, 0, 0xF7000000, 0xF801F801, 0xF64FC3BC, 0,  // fill
        0xEF000000, 0, 0xF6280280, 0x00140140,  // one cycle: (80, 80)-(160, 160)
        0xE9000000, 0, 0xB8000000, 0,
    };
    std::memcpy(ram.data() + listAddress, list, sizeof(list));
    app.processDisplayLists(ram.data(), listAddress, 0, true);
    EXPECT_EQ(miIntr, State::dpInterruptBit | State::spInterruptBit);
    EXPECT_EQ(app.state->submissionCounter, 1u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t at = imageAddress + (y * 320 + x) * 2;
        std::uint32_t word;
        std::memcpy(&word, ram.data() + (at & ~3u), 4);
        return static_cast<std::uint16_t>((at & 2) != 0 ? word : word >> 16);
    };
    EXPECT_EQ(pixel(10, 10), 0xF801);
    EXPECT_EQ(pixel(200, 120), 0xF801);
    EXPECT_NE(pixel(120, 120), 0xF801);

    // F4 switches the texture cache between the packs' textures and the game's own, and back.
    SDL_Event f4{};
    f4.type = SDL_KEYDOWN;
    f4.key.keysym.scancode = SDL_SCANCODE_F4;
    ASSERT_TRUE(app.textureCache->slotMap.replacementsEnabled);
    EXPECT_TRUE(app.filterSdlEvent(&f4));
    EXPECT_FALSE(app.textureCache->slotMap.replacementsEnabled);
    EXPECT_TRUE(app.filterSdlEvent(&f4));
    EXPECT_TRUE(app.textureCache->slotMap.replacementsEnabled);
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With the configuration file on, the first set-up finds no file and writes what the host set;
// the next set-up reads the edited file, and the render and presenter threads' copy holds it.
TEST(ApplicationGpu, TheConfigurationFileIsWrittenAtSetUpAndReadAtTheNext) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-gpu-config-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    const std::filesystem::path file = folder / "user" / "kiln.json";
    const ApplicationOptions options{L"kiln-test", (folder / "user").wstring(), false, true};
    ConsoleLinks links;
    const auto setUp = [](Application& app) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::int32_t result = app.setup(0);
        testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("JSON parsing error"), std::string::npos) << errors;
        return result;
    };
    UserConfiguration written;
    written.graphicsAPI = GraphicsAPI::Vulkan;
    written.internalColorFormat = InternalColorFormat::Standard;
    {
        Application app(links, options);
        app.userConfiguration = written;
        ASSERT_EQ(setUp(app), Application::ready);
        std::ostringstream expected;
        written.writeFile(expected);
        EXPECT_EQ(readAll(file), expected.str());
        EXPECT_FALSE(std::filesystem::exists(folder / "user" / "kiln.json.new"));
    }

    const std::string edited =
        R"({"configuration": {"graphicsAPI": "Vulkan", "filtering": "Nearest", "resolution": "Original",)"
        R"( "aspectRatio": "Expand", "refreshRateTarget": 5000}})";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
    {
        Application app(links, options);
        app.userConfiguration.filtering = Filtering::Linear;  // the file's value wins
        ASSERT_EQ(setUp(app), Application::ready);
        EXPECT_EQ(app.userConfiguration.filtering, Filtering::Nearest);
        EXPECT_EQ(app.userConfiguration.refreshRateTarget, 1000);
        {
            const std::lock_guard lock(app.sharedState->configurationMutex);
            EXPECT_EQ(app.sharedState->userConfiguration.filtering, Filtering::Nearest);
            EXPECT_EQ(app.sharedState->userConfiguration.resolution, Resolution::Original);
            EXPECT_EQ(app.sharedState->userConfiguration.aspectRatio, AspectRatio::Expand);
        }
        app.end();
    }
    EXPECT_EQ(readAll(file), edited);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Kiln
