/*
 * Builds the renderer, feeds it the game's frames and takes it down again. `setup` makes the State
 * and interpreter, the window, the device, then the workers, caches, queues and presenter, and
 * links the State to them last. After that, display lists go through the interpreter into the
 * State, and VI register captures are queued as screen updates. The render thread and the
 * presenter meet in the shared present state, which also carries copies of the edited
 * configurations. `releaseParts` serves both `end` and the destructor, and its order matters
 * because the parts hold plain pointers to each other.
 */
#include "render/app/application.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <SDL.h>

#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/known_folders.h"
#include "platform/shader_compiler_libraries.h"
#include "render/app/inspector.h"
#include "render/app/inspector_overlay.h"
#include "render/app/presenter.h"
#include "render/app/workload_presentation.h"
#include "render/app/shared_present_state.h"
#include "render/core/buffer_uploader.h"
#include "render/core/gbi.h"
#include "render/core/present_queue.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/rdp.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/texture_cache.h"
#include "render/tools/tools.h"

namespace Kiln {

namespace {

// Written by the host before its first set-up; read without locks.
DeviceCreatedCallback g_deviceCreated = nullptr;
PresentRecordedCallback g_presentRecorded = nullptr;
RendererEndedCallback g_rendererEnded = nullptr;

}  // namespace

// A null callback switches that notice off: the device and end callbacks are tested before they
// are called here.
void setRendererCallbacks(DeviceCreatedCallback deviceCreated, PresentRecordedCallback presentRecorded,
                          RendererEndedCallback rendererEnded) {
    g_deviceCreated = deviceCreated;
    g_presentRecorded = presentRecorded;
    g_rendererEnded = rendererEnded;
}

DeviceCreatedCallback deviceCreatedCallback() { return g_deviceCreated; }
PresentRecordedCallback presentRecordedCallback() { return g_presentRecorded; }
RendererEndedCallback rendererEndedCallback() { return g_rendererEnded; }

// A quarter of the threads, rounded down but at least one: 16 threads give 4 workers, 3 threads
// give 0 and so 1.
std::uint32_t streamWorkerCount(std::uint32_t threadCount) { return std::max<std::uint32_t>(1, threadCount / 4); }

// Two thirds of the video memory, but at least 512 MiB. Dividing before multiplying keeps the
// product from overflowing. An 8 GiB card gets about 5.3 GiB; a 600 MiB card would get 400 MiB and
// is raised to 512 MiB, as is a device that reports 0.
std::uint64_t replacementMemoryBudget(std::uint64_t dedicatedVideoMemory) {
    return std::max<std::uint64_t>(dedicatedVideoMemory / 3 * 2, std::uint64_t{512} << 20);
}

// Half the threads, at least one: 16 give 8, and 1 gives 0 and so 1.
std::uint32_t rasterShaderWorkerCount(std::uint32_t threadCount) { return std::max<std::uint32_t>(1, threadCount / 2); }

// Leaves two threads free. The cast to signed comes before the subtraction: one thread gives -1,
// which is raised to 1, where unsigned arithmetic would wrap to a huge count.
std::int32_t uberPipelineThreadCount(std::uint32_t threadCount) {
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(threadCount) - 2);
}

bool loadLibraryBesideModule() { return zvk::platform::load_shader_compiler_libraries(); }

namespace {

// Read whole: the file is small, and a larger one is not this record's.
constexpr std::uint64_t maxConfigurationFileBytes = 1 << 20;

// `appId` under the local application data folder; empty where that folder is unknown or has no
// wide form.
std::wstring defaultUserPath(const std::wstring& appId) {
    const std::optional<std::filesystem::path> folder = zvk::platform::local_application_data_folder();
    if (!folder) return {};
    try {
        return (*folder / std::filesystem::path(appId)).wstring();
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

}  // namespace

Application::Application(const ConsoleLinks& links, const ApplicationOptions& options)
    : core(links),
      appId(options.appId),
      userPath(options.userPath),
      useDefaultUserPath(options.useDefaultUserPath),
      useConfigurationFile(options.useConfigurationFile) {
    // The standard library may answer 0 when the count is unknown; that counts as one thread, so
    // the worker counts derived from it start from a real number.
    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    threadCount = hardwareThreads == 0 ? 1 : hardwareThreads;
    // The default folder replaces a path given in the options, even when it turns out empty.
    if (useDefaultUserPath) userPath = defaultUserPath(appId);
    userPaths = UserPaths(userPath);
    // Can throw a filesystem error out of the constructor; a false result, such as a file in the
    // folder's place, is passed over here.
    if (!userPaths.base.empty()) ensureDirectory(userPaths.base);
}

Application::~Application() {
    // The State's resources and the workers live on the device, and the device on the interface:
    // they go in the order of `end`, whatever the members' order.
    releaseParts(false);
    // These two outlast `releaseParts`: it still detaches the State from the interpreter, and the
    // swap chain it releases was made on the window's handle.
    interpreter.reset();
    appWindow.reset();
}

// Returns `ready` or the code of the step that failed. After a failure the parts built so far stay
// in their members, and `releaseParts` copes with the ones still null. The steps depend on each
// other: the window comes before the swap chain, the device before the workers, the shader library
// before the caches that take it, and the State's links come last.
std::int32_t Application::setup(std::uint32_t threadId) {
    if (!loadLibraries()) {
        std::fputs("Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n",
                   stderr);
        return librariesMissing;
    }
    // A file that is missing or not accepted is replaced by one with the current values. With the
    // configuration file switched off both calls return false and the values in memory stand.
    if (!loadConfiguration()) saveConfiguration();

    std::function<void()> checkInterrupts;
    if (core.checkInterrupts != nullptr) checkInterrupts = core.checkInterrupts;
    interpreter = std::make_unique<Interpreter>();
    // Without an image no command lies inside RDRAM, so nothing is read.
    state = std::make_unique<State>(core.rdram, core.rdram != nullptr ? rdramSize : 0, core.miIntr,
                                    std::move(checkInterrupts));
    // State and interpreter point at each other, which is why teardown detaches the State from the
    // interpreter before destroying it.
    interpreter->setState(state.get());
    state->interpreter = interpreter.get();
    installRendererTools(*state);
    appWindow = std::make_unique<ApplicationWindow>();
    if (core.window != nullptr) {
        appWindow->setup(core.window, this, threadId);
    } else {
        appWindow->setupOwnWindow("Kiln", this);
    }
    appWindow->detectRefreshRate();

    // Keeps the API in use apart from the configured one: the configuration may leave the choice
    // open, and the fallback below receives this value and may alter it.
    createdGraphicsAPI = static_cast<std::int32_t>(resolveGraphicsApi(userConfiguration.graphicsAPI));
    if (const std::int32_t result = createRenderDevice(userConfiguration.graphicsAPI, createdGraphicsAPI,
                                                       interfaceFactories, renderInterface, device);
        result != ready) {
        return result;
    }
    const rhi::RenderDeviceDescription& description = device->getDescription();
    std::printf("Device Name: %s\n", description.name.c_str());
    std::printf("Device Vendor: 0x%X\n", description.vendor);
    std::printf("Driver Version: 0x%llx\n", static_cast<unsigned long long>(description.driverVersion));

    // Collects what the driver reports and what the user asked for, so that the decision on
    // workarounds needs neither the device nor the configuration object.
    DeviceWorkaroundInput workaroundInput;
    workaroundInput.vendor = description.vendor;
    workaroundInput.driverVersion = description.driverVersion;
    workaroundInput.deviceName = description.name;
    workaroundInput.createdGraphicsAPI = createdGraphicsAPI;
    workaroundInput.configuredAPI = userConfiguration.graphicsAPI;
    workaroundInput.configuredColorFormat = userConfiguration.internalColorFormat;
    workaroundInput.configuredHardwareResolve = userConfiguration.hardwareResolve;
    workaroundInput.recommendsHighPrecision = device->getCapabilities().preferHDR;
    const DeviceWorkarounds workarounds = deviceWorkarounds(workaroundInput);
    // Must come before anything is created on the device, because the fallback is handed both the
    // interface and the device to change. The workers, shaders and swap chain below then belong to
    // the final device.
    if (workarounds.fallBackToVulkan) {
        if (const std::int32_t result = fallBackToVulkan(interfaceFactories, createdGraphicsAPI, renderInterface, device);
            result != ready) {
            return result;
        }
    }
    // Read afresh after the possible fallback; capabilities taken from the earlier device might
    // not describe this one.
    const rhi::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    const bool highPrecision = highPrecisionColor(userConfiguration.internalColorFormat, capabilities.preferHDR);
    // Told only now, so that the host gets the device that stays, and before the renderer creates
    // its own resources on it.
    if (g_deviceCreated != nullptr) g_deviceCreated(renderInterface.get(), device.get());

    for (auto& uploader : stateUploaders) uploader = std::make_unique<BufferUploader>(device.get());
    for (auto& uploader : workloadUploaders) uploader = std::make_unique<BufferUploader>(device.get());
    using rhi::RenderCommandListType;
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    {
        // A window without a surface gives an empty swap chain: every slot is then skipped.
        rhi::RenderSwapChainDesc desc;
        desc.renderWindow = appWindow->windowHandle;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        // Three textures when `displayBuffering` is 1, otherwise two.
        desc.textureCount = userConfiguration.displayBuffering == 1 ? 3 : 2;
        desc.presentWait = capabilities.presentWait;
        // A latency limit is given only where the device can wait for presents: 2 frames for API
        // 1, 1 frame for the others. Without that ability it is 0.
        desc.maxFrameLatency = capabilities.presentWait ? (createdGraphicsAPI == 1 ? 2 : 1) : 0;
        // The swap chain belongs to the present worker's queue, so teardown releases it before
        // that worker.
        swapChain = presentGraphicsWorker->commandQueue->createSwapChain(desc);
    }

    const rhi::RenderFormat colorFormat =
        highPrecision ? rhi::RenderFormat::R16G16B16A16_UNORM : rhi::RenderFormat::R8G8B8A8_UNORM;
    // The choice is checked against the sample counts of both the colour and the depth format,
    // since one pass uses both. The result is written back before the pattern is made from it, so
    // the shaders, pipelines and targets below agree on one sample count.
    userConfiguration.antialiasing =
        supportedAntialiasing(userConfiguration.antialiasing, device->getSampleCountsSupported(colorFormat),
                              device->getSampleCountsSupported(rhi::RenderFormat::D32_FLOAT));
    const MultisamplingPattern pattern =
        makeMultisamplingPattern(userConfiguration.msaaSampleCount(), capabilities.sampleLocations);

    // The colour precision is fixed here for the library's lifetime; `updateMultisampling` later
    // reads it back from the library instead of the configuration.
    shaderLibrary = std::make_unique<ShaderLibrary>(highPrecision, workarounds.hardwareResolve);
    shaderLibrary->setupCommonShaders(*renderInterface, *device);
    shaderLibrary->setupMultisamplingShaders(*renderInterface, *device, pattern);
    rasterShaderCache = std::make_unique<RasterShaderCache>(rasterShaderWorkerCount(threadCount),
                                                            uberPipelineThreadCount(threadCount));
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary, pattern);
    textureCache = makeTextureCache(*textureDirectWorker, *textureCopyWorker, *shaderLibrary, threadCount,
                                    device->getDescription().dedicatedVideoMemory);
    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedState = std::make_unique<SharedPresentState>();
    // The shared state is filled with configurations, size, rate and pattern before the workload
    // queue and the presenter are given pointers to it.
    sharedState->setUserConfiguration(userConfiguration, false);
    sharedState->setEmulatorConfiguration(emulatorConfiguration);
    sharedState->setEnhancementConfiguration(enhancementConfiguration);
    if (swapChain != nullptr) sharedState->storeSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
    {
        // The rate is written to the member directly, so the lock that guards the configuration
        // fields is taken by hand.
        std::lock_guard lock(sharedState->configurationMutex);
        sharedState->swapChainRate = appWindow->getRefreshRate();
    }
    sharedState->renderTargetManager.setMultisampling(pattern);
    sharedState->renderTargetManager.setHighPrecision(highPrecision ? 1 : 0);
    // The render thread draws into the shared state's targets, which the presenter shows.
    presentationTargets = std::make_unique<SharedRenderState>(
        sharedState->framebufferManager, sharedState->renderTargetManager, sharedState->renderMutex);
    workloadPresentation = std::make_unique<ApplicationPresentation>(*sharedState, *presentQueue, presentationFlags);
    WorkloadQueue::External workloadLinks;
    workloadLinks.device = device.get();
    workloadLinks.worker = workloadGraphicsWorker.get();
    workloadLinks.uploaders = {workloadUploaders[0].get(), workloadUploaders[1].get(), workloadUploaders[2].get()};
    workloadLinks.presentation = workloadPresentation.get();
    workloadLinks.sharedRenderState = presentationTargets.get();
    workloadLinks.rasterShaderCache = rasterShaderCache.get();
    workloadLinks.textureCache = textureCache.get();
    workloadLinks.shaderLibrary = shaderLibrary.get();
    workloadLinks.graphicsAPI = static_cast<std::uint32_t>(createdGraphicsAPI);
    // From here on the queue holds plain pointers to the uploaders, caches and worker, which
    // therefore must outlive it; `releaseParts` drops the queue first.
    workloadQueue->setup(workloadLinks);
    if (swapChain != nullptr) {
        PresenterLinks links;
        links.window = appWindow.get();
        links.device = device.get();
        links.swapChain = swapChain.get();
        links.presentWorker = presentGraphicsWorker.get();
        links.workloadQueue = workloadQueue.get();
        links.sharedState = sharedState.get();
        links.shaderLibrary = shaderLibrary.get();
        links.graphicsApi = createdGraphicsAPI;
        links.queue = presentQueue.get();
        links.presentationFlags = presentationFlags;
        links.capturePending = capturePending;
        links.readBudget = readBudget;
        presenter = std::make_unique<Presenter>();
        // Started after the workload queue is set up, because the links name that queue.
        presenter->start(links);
    } else {
        // No swap chain, no presenter: producers must never wait for one.
        presentQueue->stop();
    }
    // Done at the end, when the parts the State is to point at exist, on both the path with a
    // presenter and the one without.
    linkState(pattern, highPrecision);
    return ready;
}

// Lends the State pointers to the application's parts and to its three configurations. The State
// reads the application's own objects, so an edit there is seen at once, while the other threads
// get theirs through the shared state's copies. It owns none of this, so it must be destroyed
// before the parts.
void Application::linkState(const MultisamplingPattern& pattern, bool highPrecision) {
    State& s = *state;
    s.workloadQueue = workloadQueue.get();
    s.presentQueue = presentQueue.get();
    s.emulatorConfig = &emulatorConfiguration;
    s.enhancementConfig = &enhancementConfiguration;
    s.userConfiguration = &userConfiguration;
    linkStateRendering(s,
                       {stateUploaders[0].get(), stateUploaders[1].get(), stateUploaders[2].get(),
                        rasterShaderCache.get(), textureCache.get(), framebufferGraphicsWorker.get(),
                        shaderLibrary.get()},
                       pattern, highPrecision);
    s.rdp->attachGBI(interpreter->gbiManager().getRDPGBI());
    inspector = std::make_unique<Inspector>(*this);
    // The callback captures the application and lives in the State, which teardown destroys before
    // the other renderer parts.
    s.inspectorFrame = [this] { inspector->drawGameEditor(); };
}

// Needs no Application, only the parts in `links`. The worker and the shader library are
// dereferenced and must not be null. The remaining pointers are stored before `setupRendering`
// runs, and ownership stays with the caller.
void linkStateRendering(State& state, const StateRenderLinks& links, const MultisamplingPattern& pattern,
                        bool highPrecision) {
    state.textureCache = links.textureCache;
    state.rasterShaderCache = links.rasterShaderCache;
    state.drawDataUploader = links.drawData;
    state.matrixUploader = links.matrices;
    state.textureParamUploader = links.textureParams;
    state.setupRendering(*links.framebufferWorker, *links.shaderLibrary, pattern, highPrecision);
}

// Sizes the cache from the machine: with 8 threads and 6 GiB of video memory it gets 2 stream
// workers and a limit of 4 GiB. Both workers and the library are borrowed and must outlive the
// cache.
std::unique_ptr<TextureCache> makeTextureCache(RenderWorker& direct, RenderWorker& copy, ShaderLibrary& library,
                                               std::uint32_t threadCount, std::uint64_t dedicatedVideoMemory) {
    auto cache = std::make_unique<TextureCache>(&direct, &copy, streamWorkerCount(threadCount), &library);
    cache->setCachedMemoryLimit(replacementMemoryBudget(dedicatedVideoMemory));
    return cache;
}

void Application::end() { releaseParts(true); }

// Each step passes over a part that is already gone, so the destructor can follow `end` or a
// failed `setup`. `notifyEnded` separates the two callers: `end` tells the host, the destructor
// does not.
void Application::releaseParts(bool notifyEnded) {
    // The State goes first because it holds plain pointers to nearly everything below; the
    // interpreter must not be left pointing at it.
    if (interpreter != nullptr) interpreter->setState(nullptr);
    state.reset();
    // Both threads wait for each other (the render thread for presents, the presenter for
    // processed workloads): both queues stop before either thread is joined, and the presenter,
    // which names the workload queue, is joined before that queue goes.
    if (presentQueue != nullptr) presentQueue->stop();
    if (workloadQueue != nullptr) workloadQueue->stop();
    if (presenter != nullptr) presenter->stop();
    workloadQueue.reset();
    presenter.reset();
    // The queue holds the inspector overlay, which was built on the device, the swap chain and the
    // present worker's queue, so it goes before those.
    presentQueue.reset();
    // The workload queue was given pointers to these two, and they in turn refer to the shared
    // state: they go after the queue and before `sharedState`.
    workloadPresentation.reset();
    presentationTargets.reset();
    // Called after the queues and the presenter are gone but while the device and interface still
    // exist, so the host can still release what it made on them.
    if (notifyEnded && g_rendererEnded != nullptr) g_rendererEnded();
    for (auto& uploader : stateUploaders) uploader.reset();
    for (auto& uploader : workloadUploaders) uploader.reset();
    sharedState.reset();
    rasterShaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
}

// With `isHLE` the address is the start of a display list, run until it ends, and the SP interrupt
// is raised here afterwards. Otherwise it is a range of RDP commands ending at `endAddress`, where
// 0 is passed on as a null end. Does nothing before `setup` or after `end`.
void Application::processDisplayLists(std::uint8_t* rdram, std::uint32_t rdramAddress, std::uint32_t endAddress,
                                      bool isHLE) {
    if (state == nullptr || interpreter == nullptr) return;
    displayListTimer.lap();
    // The renderer tools' pause: the game goes on as if every list had run.
    if (state->displayListsPaused != 0) {
        // The interrupts are raised although nothing ran, because a game waiting for them would
        // otherwise hang. The range form gets no SP interrupt, as on the normal path.
        state->raiseDPInterrupt();
        if (isHLE) state->raiseSPInterrupt();
        saveAppliedConfiguration();
        return;
    }
    // Without RDRAM the interpreter gets no cursor and reads nothing.
    const auto at = [rdram](std::uint32_t address) { return rdram != nullptr ? rdram + address : nullptr; };
    if (isHLE) {
        // A refused frame still ends the task for the game.
        try {
            interpreter->processDisplayLists(rdramAddress, at(rdramAddress));
        } catch (...) {
            // Raised before the exception goes on, since the normal raise further down is then
            // never reached.
            state->raiseSPInterrupt();
            throw;
        }
        // A list abandoned past the recording bounds never reached its full sync.
        if (state->lastListRefusal().fatal) state->raiseDPInterrupt();
        state->raiseSPInterrupt();
    } else {
        interpreter->processRDPLists(rdramAddress, at(rdramAddress), endAddress != 0 ? at(endAddress) : nullptr);
    }
    saveAppliedConfiguration();
}

// Runs after each list, so the usual case is the early return. An edit sets
// `configurationChanged`; the file follows at the first list that finds `configurationApplied`
// set, and until then the flag stays and the next list tries again. The caller has checked that
// the State exists.
void Application::saveAppliedConfiguration() {
    // The file is written only once the render thread works with the edited values.
    if (!state->configurationChanged || sharedState == nullptr) return;
    {
        // The lock covers just the test and is dropped before the file is written, so a slow disk
        // does not hold up the threads that need the configuration.
        const std::lock_guard lock(sharedState->configurationMutex);
        if (!sharedState->configurationApplied) return;
    }
    saveConfiguration();
    state->configurationChanged = false;
}

// Publishes a copy of the edited values to the other threads. Without a shared state there is
// nobody to tell, and the edit simply stays in the member.
void Application::updateUserConfiguration(bool discardFramebuffers) {
    if (sharedState != nullptr) sharedState->setUserConfiguration(userConfiguration, discardFramebuffers);
}

void Application::updateEnhancementConfiguration() {
    if (sharedState != nullptr) sharedState->setEnhancementConfiguration(enhancementConfiguration);
}

// Changes the sample count while the renderer runs. It drains both threads, locks them out,
// rebuilds the shaders and pipelines, drops the old targets and then publishes the new value. It
// must be called from the thread that submits workloads, as the wait covers just what was written
// before it.
void Application::updateMultisampling() {
    if (device == nullptr || state == nullptr || workloadQueue == nullptr || presentQueue == nullptr ||
        sharedState == nullptr) {
        return;
    }
    // The colour format comes from what the shader library was built with, since the configured
    // format may have been edited after `setup` without taking effect.
    userConfiguration.antialiasing = supportedAntialiasing(
        userConfiguration.antialiasing, device->getSampleCountsSupported(colorTargetFormat(shaderLibrary->usesHDR)),
        device->getSampleCountsSupported(rhi::RenderFormat::D32_FLOAT));

    // This thread hands nothing on meanwhile: once these return, both threads are idle.
    workloadQueue->waitForProcessed(workloadQueue->lastWrittenWorkloadId());
    presentQueue->waitForPresented(state->presentCounter);
    // Held to the end, so that neither thread starts a workload or a slot over half-replaced parts.
    const std::lock_guard rendering(workloadQueue->workloadMutex);
    const std::lock_guard presenting(presentQueue->presentMutex);

    // Pending work is dropped and the cache emptied before the library's multisampling shaders are
    // replaced; the cache is then set up again from the new shaders and the same pattern.
    rasterShaderCache->discardQueue();
    rasterShaderCache->reset();
    const MultisamplingPattern pattern =
        makeMultisamplingPattern(userConfiguration.msaaSampleCount(), device->getCapabilities().sampleLocations);
    shaderLibrary->setupMultisamplingShaders(*renderInterface, *device, pattern);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary, pattern);
    // Waits while both mutexes are still held, so that the next workload finds the uber pipelines
    // finished. The pointer can be null, and then there is nothing to wait for.
    if (UberRasterPipelines* uber = rasterShaderCache->getUberPipelines()) uber->waitForCreation();

    // The framebuffers that bind the old targets go before the targets.
    workloadQueue->resetRenderTargets();
    {
        const std::lock_guard lock(sharedState->renderMutex);
        sharedState->renderTargetManager.clear();
        sharedState->renderTargetManager.setMultisampling(pattern);
    }
    {
        // No further display frames come for what the old targets drew.
        const std::lock_guard lock(sharedState->slotMutex);
        for (DisplaySlot& slot : sharedState->displaySlots) slot.done = true;
    }
    // Wakes the threads waiting on a slot so they see `done`; the slot mutex is already released,
    // so they can take it at once.
    sharedState->slotCondition.notify_all();
    state->resetMultisampling(pattern);
    // Hands the adjusted antialiasing value to the other threads, which still wait at the two
    // mutexes.
    updateUserConfiguration(false);
}

bool Application::wantsInputEvents() { return userConfiguration.developerMode; }

// Returns true when the event was used up. An open inspector gets it first; after that F1 to F4
// are taken as indices 0 to 3, so F3 becomes 2. F2 is used up too, although it does nothing.
bool Application::filterSdlEvent(SDL_Event* event) {
    if (event == nullptr) return false;
    // While a dialog of the inspector is open its frame holds the overlay: the events wait.
    if (userConfiguration.developerMode && presentQueue != nullptr && state != nullptr &&
        !zvk::platform::file_dialog_open().load()) {
        // Held while the overlay handles the event, because `toggleInspector` moves the overlay
        // out under the same mutex.
        const std::lock_guard lock(presentQueue->overlayMutex);
        if (presentQueue->inspector != nullptr && presentQueue->inspector->processSdlEvent(*event)) return true;
    }
    if (event->type != SDL_KEYDOWN) return false;
    const SDL_Scancode key = event->key.keysym.scancode;
    if (key < SDL_SCANCODE_F1 || key > SDL_SCANCODE_F4) return false;
    toggleDeveloperFeature(static_cast<std::uint32_t>(key - SDL_SCANCODE_F1));
    return true;
}

// The same keys for a host that passes on Windows messages: 0x100 is the key-down message and 112
// the virtual key of F1, so a `wParam` of 115 gives index 3, F4.
bool Application::filterWindowMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    static_cast<void>(lParam);
    constexpr std::uint32_t keyDown = 0x100;
    constexpr std::uint64_t f1 = 112;
    if (message != keyDown || wParam < f1 || wParam > f1 + 3) return false;
    toggleDeveloperFeature(static_cast<std::uint32_t>(wParam - f1));
    return true;
}

void Application::toggleDeveloperFeature(std::uint32_t index) {
    switch (index) {
    case 0:
        if (!userConfiguration.developerMode) {
            std::fputs("Inspector is not available: developer mode is not enabled in the configuration.\n", stdout);
        } else {
            toggleInspector();
        }
        break;
    case 2:
        // Flips the lowest bit in one atomic step, 0 to 1 and back, so the switch needs no lock.
        if (presentQueue != nullptr) presentQueue->skipFramebufferLookup.fetch_xor(1);
        break;
    case 3:
        // The texture snapshot of the next frame takes it: the game's own textures or the packs'.
        if (textureCache != nullptr) textureCache->toggleReplacementsEnabled();
        break;
    default: break;  // F2 does nothing
    }
}

// Closes the overlay if there is one, otherwise opens it. Moving the pointer out under the mutex
// both answers which case it is and hides the overlay from later users.
void Application::toggleInspector() {
    if (presentQueue == nullptr || device == nullptr) return;
    std::shared_ptr<InspectorOverlay> closing;
    {
        const std::lock_guard lock(presentQueue->overlayMutex);
        closing = std::move(presentQueue->inspector);
        presentQueue->inspectorOpen = 0;
    }
    if (closing != nullptr) {
        // A present already recorded may still draw with the overlay's objects: they go once the
        // presenter is between slots, and no later slot sees the overlay.
        presentQueue->syncPresenter();
        closing.reset();
        return;
    }
    const std::lock_guard lock(presentQueue->overlayMutex);
    if (swapChain == nullptr || presentGraphicsWorker == nullptr) {
        std::fputs("Inspector is not available: the renderer has no window to draw it in.\n", stdout);
        return;
    }
    // If the overlay cannot be built, nothing has been stored yet and `inspectorOpen` is still 0
    // from above, so the renderer goes on without it.
    try {
        auto overlay = std::make_shared<InspectorOverlay>(*renderInterface, device.get(), swapChain.get(),
                                                          *presentGraphicsWorker->commandQueue, createdGraphicsAPI,
                                                          appWindow != nullptr ? appWindow->sdlWindow : nullptr);
        if (!userPaths.base.empty()) overlay->setIniPath(userPaths.inspectorSettings);
        presentQueue->inspector = std::move(overlay);
    } catch (const std::exception& error) {
        std::printf("Inspector is not available: %s.\n", error.what());
        return;
    }
    // Set last and under the mutex, so the flag is not 1 before the overlay is in place.
    presentQueue->inspectorOpen = 1;
    inspectorJustOpened = true;
}

void Application::captureViRegisters() {
    if (state == nullptr) return;
    screenUpdateTimer.lap();
    if (appWindow != nullptr) appWindow->installSdlEventFilter();
    state->queueScreenUpdate(readVIRegisters(core.viRegisters), false);
}

// False means the caller has no usable file: the file is switched off, there is no user folder, it
// could not be read within the size limit, or its content was refused.
bool Application::loadConfiguration() {
    if (!useConfigurationFile || userPaths.base.empty()) return false;
    // Read without blocking: a FIFO or device in the file's place counts as no file.
    std::string text;
    if (zvk::platform::read_regular_file(std::filesystem::path(userPaths.configurationFile),
                                         maxConfigurationFileBytes, text) != zvk::platform::ReadFileResult::read) {
        return false;
    }
    std::istringstream stream(std::move(text));
    const bool read = userConfiguration.readFile(stream);
    // Runs even when the read reports failure, because values taken before the failure may already
    // be in the configuration.
    userConfiguration.validate();
    return read;
}

// Writes a neighbour file ending in ".new" and puts it in the target's place only when it is
// complete, so a failed write leaves the old configuration as it was. Returns false on failure,
// but `ensureDirectory` can also throw.
bool Application::saveConfiguration() {
    if (!useConfigurationFile || userPaths.base.empty() || !ensureDirectory(userPaths.base)) return false;
    std::ostringstream text;
    // The text is built in memory first: if that fails, no file has been touched.
    if (!userConfiguration.writeFile(text)) return false;
    const std::filesystem::path target(userPaths.configurationFile);
    std::filesystem::path temporary = target;
    temporary += ".new";
    std::string error;
    if (zvk::platform::write_file_synced(temporary, text.view(), error) &&
        zvk::platform::replace_file(temporary, target, error)) {
        return true;
    }
    std::error_code ignored;
    // Removes the leftover only if it is a regular file. `symlink_status` does not follow links,
    // so a link or a device under that name is left alone.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ignored)))
        std::filesystem::remove(temporary, ignored);
    return false;
}

// True when the folder exists or could be created with its parents. Something else in its place
// gives false, while a failed query or creation throws.
bool Application::ensureDirectory(const std::wstring& path) {
    const std::filesystem::path folder(path);
    const std::filesystem::file_status status = std::filesystem::status(folder);  // throws, naming "status"
    if (std::filesystem::is_directory(status)) return true;
    if (status.type() != std::filesystem::file_type::not_found) return false;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::filesystem::filesystem_error("create_directories", folder, error);
    // Asks the file system again instead of relying on the creation call, whose result does not
    // say whether the folder was already there.
    return std::filesystem::is_directory(folder, error);
}

}  // namespace Kiln
