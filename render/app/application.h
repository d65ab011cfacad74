#pragma once
// The renderer instance of one game window. The renderer host constructs it with the console
// links, may change configuration fields, sets it up once, feeds it display lists and ends it.
// It owns every renderer part, creates them in a fixed order so that each receives the links it
// needs, and releases them in a fixed order.
//
// Its window glue binds the host's window, the swap chain presents into it, and the presenter
// thread shows the present ring's slots: the render thread's target of the framebuffer a slot's VI
// shows, or else the slot's VI image. In developer mode F1 opens the inspector overlay over them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "render/app/application_window.h"
#include "render/app/device_selection.h"
#include "render/app/multisampling.h"
#include "render/app/workload_presentation.h"
#include "render/core/draw_data.h"
#include "render/core/interpreter.h"
#include "render/core/state.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class BufferUploader;
class Inspector;
class Presenter;
class ReadBudgetPacing;
class RasterShaderCache;
class ShaderLibrary;
class TextureCache;
struct PresentQueue;
struct RenderWorker;
struct SharedPresentState;

/// What the host hands over: its window and the console memory and registers the renderer reads
/// and raises interrupts in.
struct ConsoleLinks {
    void* window = nullptr;  // null: the renderer makes its own window
    const std::uint8_t* header = nullptr;
    std::uint8_t* rdram = nullptr;  // the host's RAM image, Application::rdramSize bytes
    std::uint8_t* dmem = nullptr;
    std::uint8_t* imem = nullptr;
    std::uint32_t* miIntr = nullptr;  // bit 0x01 SP, bit 0x20 DP
    std::array<std::uint32_t*, 8> rcpRegisters{};
    std::array<std::uint32_t*, 14> viRegisters{};  // VI_STATUS .. VI_Y_SCALE
    void (*checkInterrupts)() = nullptr;          // called after an interrupt bit was raised
};

struct ApplicationOptions {
    std::wstring appId;
    std::wstring userPath;
    bool useDefaultUserPath = false;
    bool useConfigurationFile = false;
};

using DeviceCreatedCallback = void (*)(rhi::RenderInterface*, rhi::RenderDevice*);
using PresentRecordedCallback = void (*)(rhi::RenderCommandList*, rhi::RenderFramebuffer*);
using RendererEndedCallback = void (*)();

/// Process-wide, null at start; the host sets them before its first set-up.
void setRendererCallbacks(DeviceCreatedCallback deviceCreated, PresentRecordedCallback presentRecorded,
                          RendererEndedCallback rendererEnded);
DeviceCreatedCallback deviceCreatedCallback();
PresentRecordedCallback presentRecordedCallback();
RendererEndedCallback rendererEndedCallback();

/// The shader compiler's libraries from the renderer's own folder (see
/// platform/shader_compiler_libraries.h); false when one is missing.
bool loadLibraryBesideModule();

/// The raster shader cache's specialisation workers: half the hardware threads, at least 1.
std::uint32_t rasterShaderWorkerCount(std::uint32_t threadCount);
/// Its uber-pipeline creation threads: all hardware threads but two, at least 1.
std::int32_t uberPipelineThreadCount(std::uint32_t threadCount);
/// The texture cache's stream workers: a quarter of the hardware threads, at least 1.
std::uint32_t streamWorkerCount(std::uint32_t threadCount);
/// The replacement images' memory budget: two thirds of the device's own memory, at least 512 MiB.
std::uint64_t replacementMemoryBudget(std::uint64_t dedicatedVideoMemory);

/// What draws a State, as the application links it: the draw data, matrix and texture parameter
/// uploaders, both caches, the framebuffer worker and the shader library. The render harness's
/// device links its State the same way.
struct StateRenderLinks {
    BufferUploader* drawData = nullptr;
    BufferUploader* matrices = nullptr;
    BufferUploader* textureParams = nullptr;
    RasterShaderCache* rasterShaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    RenderWorker* framebufferWorker = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
};
void linkStateRendering(State& state, const StateRenderLinks& links, const MultisamplingPattern& pattern,
                        bool highPrecision);
/// The texture cache over its two workers, made as the application makes it (stream workers from
/// the thread count, the replacement budget from the device's own memory); its upload worker
/// starts here.
std::unique_ptr<TextureCache> makeTextureCache(RenderWorker& direct, RenderWorker& copy, ShaderLibrary& library,
                                               std::uint32_t threadCount, std::uint64_t dedicatedVideoMemory);

class Application : public ApplicationWindow::Listener {
public:
    /// The host's RAM image: guest RDRAM and what the renderer keeps above it.
    static constexpr std::size_t rdramSize = 0x800000;

    /// Set-up results.
    static constexpr std::int32_t ready = 0, librariesMissing = 1, invalidGraphicsAPI = 2, apiUnavailable = 3,
                                  deviceUnavailable = 4;

    /// Takes the user folder (a default one under the local application data folder, or none when
    /// that is unknown) and makes it. Fails only with a file-system exception while making it.
    Application(const ConsoleLinks& core, const ApplicationOptions& options);
    /// Releases what `end` did not, devices last.
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    /// 0 when every part exists; 1 to 4 (the constants above) after printing why on standard
    /// error. The parts made before a failure stay until `end` or destruction. `threadId` is the
    /// thread whose window messages the window glue would hook.
    std::int32_t setup(std::uint32_t threadId);
    /// Releases the renderer parts; the interpreter stays until destruction.
    void end();
    /// With `isHLE` the display list at `rdramAddress`, else the raw RDP commands up to
    /// `endAddress` (0: open-ended); `rdram` is the host pointer of RDRAM address 0. Raises the SP
    /// interrupt after a display list. Nothing runs before set-up or after `end`.
    void processDisplayLists(std::uint8_t* rdram, std::uint32_t rdramAddress, std::uint32_t endAddress, bool isHLE);
    /// Publish the members to the shared present state, whose copies the presenter and the render
    /// thread read. The State reads the three configurations through pointers to the members,
    /// so what the host changes reaches it at once.
    void updateUserConfiguration(bool discardFramebuffers);
    /// The host presents a VI field: the State's screen update gets a snapshot of the registers.
    /// Nothing happens before set-up or after `end`.
    void captureViRegisters();
    void updateEnhancementConfiguration();
    /// After `userConfiguration.antialiasing` changed, on the display-list thread: waits until
    /// everything handed on is drawn and shown, then, holding the render and presenter threads
    /// between workloads and slots, rebuilds what depends on the sample count (the multisampled
    /// library members, the uber and specialised raster pipelines, every render target) and
    /// publishes the configuration. A count the device cannot draw becomes None, as at set-up.
    void updateMultisampling();

    /// The developer keys F1 to F4 (indexes 0 to 3). F1 opens or closes the inspector overlay.
    void toggleDeveloperFeature(std::uint32_t index);
    bool wantsInputEvents() override;
    bool filterSdlEvent(SDL_Event* event) override;
    bool filterWindowMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) override;

    /// The configuration file "kiln.json" of the user folder, read into `userConfiguration` and
    /// validated; false without `useConfigurationFile` or a user folder, when the file cannot be
    /// read, or when it does not parse (the defaults are then in place).
    bool loadConfiguration();
    /// Writes `userConfiguration` to "kiln.json.new" and moves it over "kiln.json", so that a
    /// failed write leaves the previous file whole; false, with nothing printed, when it fails.
    bool saveConfiguration();
    /// True when `path` is a directory or was made with its missing parents; a file-system error
    /// other than "not found" throws.
    static bool ensureDirectory(const std::wstring& path);

    ConsoleLinks core;
    UserConfiguration userConfiguration;
    EmulatorConfiguration emulatorConfiguration;
    EnhancementConfiguration enhancementConfiguration;
    std::wstring appId = L"kiln";
    std::wstring userPath;  // may be empty: no user folder
    bool useDefaultUserPath = true;  // the user folder is appId under the local application data
    bool useConfigurationFile = true;
    std::int32_t createdGraphicsAPI = 0;  // 0 Direct3D 12, 1 Vulkan
    /// Set when F1 opened the inspector overlay; its window clears it and starts its view afresh.
    bool inspectorJustOpened = false;
    UserPaths userPaths;  // derived from userPath at construction
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::array<std::unique_ptr<BufferUploader>, 3> stateUploaders;  // draw data, matrices, texture parameters
    std::array<std::unique_ptr<BufferUploader>, 3> workloadUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<Presenter> presenter;  // the "Kiln Present" thread over the present queue
    std::unique_ptr<SharedPresentState> sharedState;
    std::unique_ptr<SharedRenderState> presentationTargets;  // the render thread's view of sharedState's targets
    std::unique_ptr<ApplicationPresentation> workloadPresentation;
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::uint32_t threadCount = 1;  // the machine's hardware threads, at least 1
    /// Milliseconds between display lists and between VI captures, as the host hands them over.
    FrameTimer displayListTimer{120};
    FrameTimer screenUpdateTimer{120};
    /// The "Game editor" window, run by the State's frames in developer mode.
    std::unique_ptr<Inspector> inspector;

    /// The host's presentation switches (bit 0 vsync, bit 1 unlimited), read by the presenter at
    /// every slot; null: vsync on.
    const std::atomic<std::uint32_t>* presentationFlags = nullptr;
    /// The host's frame-capture request flag and its record of published fields, handed to the
    /// presenter at set-up; null: none.
    const std::atomic<std::uint8_t>* capturePending = nullptr;
    ReadBudgetPacing* readBudget = nullptr;

    /// What set-up loads and creates with; tests replace them.
    bool (*loadLibraries)() = loadLibraryBesideModule;
    RenderInterfaceFactories interfaceFactories = buildRenderInterfaceFactories();

private:
    void linkState(const MultisamplingPattern& pattern, bool highPrecision);
    void toggleInspector();
    /// After a display list: saves the file once the render thread applied an edited configuration.
    void saveAppliedConfiguration();
    void releaseParts(bool notifyEnded);
};

}  // namespace Kiln
