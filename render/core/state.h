#pragma once
// The renderer's display-list state of one game window. Everything here is written by the thread
// that runs display lists; the WorkloadQueue is the only hand-over to other threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/frame_timer.h"
#include "render/core/gbi.h"
#include "render/core/presentation_log.h"
#include "render/core/presets.h"
#include "render/core/texture_upload.h"
#include "render/core/user_configuration.h"
#include "render/core/vi_history.h"

namespace Kiln {

class BufferUploader;
class CpuOverlayRetention;
class FramebufferRenderer;
class FramebufferStorageCache;
class Interpreter;
class RasterShaderCache;
class RDP;
class RenderTarget;
class RenderTargetManager;
class RSP;
class ShaderLibrary;
class TextureCache;
class VertexProcessingPass;
struct RendererTools;
struct RSPProcessingSets;
struct PresentQueue;
struct PresentSlot;
struct RenderWorker;

/// The emulator switches (not persistent) the State points to.
struct EmulatorConfiguration {
    bool postBlendNoise = true;          // draws get the noise passes after blending
    bool postBlendNoiseNegative = false;  // ... as one pass
    bool renderToRAM = true;             // the frame's render-to-RAM default when extendedSwitch is 0xFF
    bool copyWithGPU = true;             // draws may sample framebuffer regions as textures
};
static_assert(sizeof(EmulatorConfiguration) == 4);
using EmulatorConfig = EmulatorConfiguration;

enum class PresentationMode : std::int32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

/// The renderer's enhancement switches (not persistent), in the application's layout.
struct EnhancementConfiguration {
    std::uint32_t reinterpretationFixULS = 1;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    std::uint32_t removeBlackBorders = 1;
    bool fixRectLR = true;  // a rectangle's lower-right edge within a pixel of the scissor snaps to it
    bool forceBranch = false;
    bool fixBilerpMismatch = true;
    bool framebufferFastPath = true;
    std::uint32_t scaleLOD = 0;
};
static_assert(sizeof(EnhancementConfiguration) == 20);

/// A light of the renderer tools' light groups, as they entered it.
struct LightGroupLight {
    std::uint8_t enabled = 1;
    PointLight light{};
};
struct LightGroup {
    std::uint8_t enabled = 1;
    std::vector<LightGroupLight> lights;
};
/// A light preset, named by a material preset's `lightPresetName`, is a light group.
using LightPreset = LightGroup;

/// The renderer tools' draw-call presets as the frame submission asks them: `match` appends the
/// material presets that apply to a draw with these texture records, in the order they apply (a
/// later one wins a field both set); the pointers stay valid until its next call. Without a
/// matcher (no tools) nothing matches.
struct DrawPresetLibrary {
    std::function<void(const DrawCallRecord&, const std::vector<TextureRecord>&, std::vector<const PresetMaterial*>&)>
        match;
};

/// The frame submission's process switches; each State starts from the process's values.
struct FullSyncSwitches {
    bool nativeDepthBatch = false;   // ZVK_DIAGNOSTIC_NATIVE_DEPTH_BATCH
    bool presentReadyScene = false;  // ZVK_DIAGNOSTIC_PRESENT_READY_SCENE
    bool nativePairMode = true;      // ZVK_DIAGNOSTIC_NATIVE_PAIR_MODE
};

/// Whether a tile of `width` x `height` texels reads past TMEM (past its half for 32-bit RGBA or
/// with a palette).
bool tileExceedsTMEM(const TileDescriptor& tile, std::uint16_t width, std::uint16_t height, bool tlut);

class State {
public:
    /// Calls nested deeper than this are refused and end the list.
    static constexpr std::size_t maxDisplayListDepth = 64;
    // What one workload may record and one list may submit. The game's busiest frames record a
    // few thousand draws in a few dozen framebuffer pairs, tens of thousands of vertices and end
    // in one full sync: these sit far above that and keep a hostile list's records near 100 MB. A list
    // past them is abandoned and its task ends for the caller, whose workload stays over them.
    static constexpr std::uint32_t maxWorkloadDraws = 65'536;
    static constexpr std::uint32_t maxWorkloadPairs = 4'096;
    static constexpr std::size_t maxWorkloadVertices = 262'144;   // loaded vertices and rectangle corners
    static constexpr std::size_t maxWorkloadTriangles = 262'144;
    static constexpr std::uint32_t maxListFullSyncs = 32;
    static constexpr std::uint32_t timerHistoryLength = 120;
    static constexpr std::uint32_t dpInterruptBit = 0x20;
    static constexpr std::uint32_t spInterruptBit = 0x01;

    /// `rdram` is the image of guest RAM (host-order words), `rdramSize` bytes long.
    State(std::uint8_t* rdram, std::size_t rdramSize, std::uint32_t* miInterruptRegister,
          std::function<void()> checkInterrupts);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    /// dirtyMask |= 1 << (bit & 31).
    void markDirty(std::uint32_t bit) { dirtyMask |= 1u << (bit & 31); }
    void markDirty(DirtyBit bit) { markDirty(static_cast<std::uint32_t>(bit)); }
    /// ORs the DP bit into the MI interrupt register and calls the check-interrupts callback.
    void raiseDPInterrupt();
    /// ORs the SP bit into the MI interrupt register and calls the check-interrupts callback.
    void raiseSPInterrupt();
    /// Closes the pending draw when the dirty mask shows a state change.
    bool flushIfDirty();
    /// Appends the pending draw, if it has triangles, to the current pair's last projection.
    void flushDrawCall();
    /// The step count the frame matcher gives the frame whose lists are ending: 0 not to
    /// interpolate it, `automaticInterpolationSteps` for the renderer's own count. The workload
    /// the full sync stamps takes it.
    void setInterpolationSteps(std::uint16_t steps) noexcept { interpolationStepOverride = steps; }
    static constexpr std::uint16_t automaticInterpolationSteps = 0xFFFF;
    std::uint16_t interpolationStepOverride = automaticInterpolationSteps;
    /// Refreshes the DrawCall fields whose dirty bits are set, rebuilding the draw's tile and
    /// texture records when the texture state, combiner or other mode changed.
    void updateDrawCall();

    /// At frame submission: replays the pair's loads into TMEM draw by draw and hands each
    /// draw's textures to the texture cache; both cursors carry over to the next pair.
    void uploadPairTextures(Workload& workload, FramebufferPair& pair, std::uint32_t& loadCursor,
                            std::uint32_t& textureCursor);
    /// Resolves texture record `index` of the workload: a TMEM upload by hash, or a
    /// reinterpretation of a framebuffer region in the pair's operations.
    void uploadDrawTexture(Workload& workload, std::uint32_t index, FramebufferPair& pair, const DrawCall& draw);
    /// Ends the current framebuffer pair at most once: attaches the pending operations, tells the
    /// framebuffer manager what the pair wrote and makes the next draw start a new pair.
    void finishFramebufferPair(std::uint32_t endReason);
    /// Moves the pending operations and changed-framebuffer addresses to the end of the pair's.
    void attachFramebufferOperations(FramebufferPair& pair);
    /// While changes are pending: stages the framebuffers' RDRAM bytes for the current pair,
    /// detects CPU writes into them, turns those into RAM-write operations after the pending
    /// ones (on the render worker, waiting for it) or into discards, and drops the framebuffers
    /// left pending as CPU-changed. Without a render worker the changes cannot reach the GPU and
    /// only the detection runs.
    void flushFramebufferOperations();
    /// During the first flush of a frame submission in "Skip Buffering": each CPU write from
    /// `firstOperation` on to a 320 x 240 16-bit colour image that the VI shows, or showed within
    /// the last frames, is retained through `cpuOverlayRetention`.
    void retainCpuOverlay(std::size_t firstOperation, bool hadPending);
    /// The screen update's side in "Skip Buffering": the slot's CPU writes to the 320 x 240 16-bit
    /// colour image at `vi`'s address go into `deferred` overlays, published once its GPU work is
    /// recorded.
    void retainCpuViOverlay(const PresentSlot& slot, const VI& vi, zvk::RetainedOverlaySlots& deferred);

    /// False, and the list ends, when the stack already holds maxDisplayListDepth returns.
    bool pushDisplayListReturn(DisplayListCursor cursor);
    /// Why the list ends abnormally; a `fatal` refusal (a list past the recording bounds) also
    /// ends the task for its caller, who must not take the frame as drawn.
    struct ListRefusal {
        const char* reason = nullptr;  // null: not refused
        bool fatal = false;
        explicit operator bool() const { return reason != nullptr; }
    };
    /// The first refusal of the list stands; the interpreter ends the list at its next step.
    void refuseDisplayList(const char* reason, bool fatal);
    /// The refusal of the list that ran last (kept after it ended, until the next list begins).
    ListRefusal lastListRefusal() const { return m_listRefusal; }
    /// A refusal when the current workload or the running list passed one of the bounds above.
    void checkRecordingBounds();
    /// Counted by fullSync; the interpreter resets it as a list begins.
    std::uint32_t listFullSyncs = 0;
    /// Null when the stack is empty.
    DisplayListCursor popDisplayListReturn();
    std::size_t displayListDepth() const { return m_displayListReturns.size(); }
    /// Drops the returns above `depth`: a list that ended abnormally leaves no stale returns.
    void truncateDisplayListReturns(std::size_t depth);
    /// Set by a refusal; the interpreter ends the list and clears it.
    bool displayListRefused() const { return m_displayListRefused; }
    void clearDisplayListRefused() { m_displayListRefused = false; }
    void clearListRefusal() {
        m_displayListRefused = false;
        m_listRefusal = {};
    }

    /// True when the `size` bytes at `pointer` lie wholly inside the RDRAM image.
    bool inRDRAM(const std::uint8_t* pointer, std::size_t size) const;

    void setExtendedPair(std::int16_t x, std::int16_t y);
    void setRefreshRate(std::uint16_t value) { refreshRate = value; }
    void setExtendedSwitch(std::uint8_t value) { extendedSwitch = value; }
    void setExtendedFloat(float value) { extendedFloat = value; }
    void setExtendedAddressing(bool on) { extendedAddressing = on ? 1 : 0; }
    /// Reached from the State, which holds the interpreter; ignored while none is set.
    void setExtendedOpcode(std::uint32_t value);
    void clearExtendedOpcode();

    /// The Workload being written.
    Workload& currentWorkload() { return workloadQueue->current(); }

    // Frame submission (full_sync.cpp, native_pairs.cpp).
    /// At the RDP's full sync: finishes the frame's Workload, renders it into RDRAM or hands it
    /// to the presentation side, and resets the per-frame state.
    void fullSync();
    void stampWorkload(Workload& workload, std::uint8_t presentFlag);
    /// Makes the objects the frame submission owns on the worker's device; until then the
    /// submission runs without a GPU (classification and bookkeeping only).
    void setupRendering(RenderWorker& worker, const ShaderLibrary& library, const rhi::RenderMultisampling& samples,
                        bool highPrecision);
    /// After a multisampling change, from the display-list thread: the targets, the framebuffers
    /// bound to them and the framebuffer renderer's textures are made again for `samples`.
    void resetMultisampling(const rhi::RenderMultisampling& samples);
    bool renderingReady() const;
    /// Uploads the frame's draw data, then renders it into RDRAM or hands it on.
    void submitWorkload(Workload& workload, bool renderToRAM);

    std::uint8_t* rdram;
    std::size_t rdramSize;
    std::uint32_t* miInterruptRegister;
    std::function<void()> checkInterrupts;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    FramebufferManager framebufferManager;
    DrawCall drawCall;
    std::uint32_t dirtyMask = 0;
    std::uint8_t projectionLightsActive = 0;
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<std::uint32_t> pendingChangedFramebuffers;
    std::vector<Framebuffer*> changedFramebufferList;  // scratch of the change detection
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCount = 0;
    /// Totals since creation: display-list commands run and triangles (two per rectangle) that
    /// reached a draw.
    std::uint64_t commandsRun = 0;
    std::uint64_t trianglesDrawn = 0;
    std::uint8_t framebufferChangesPending = 1;
    std::uint32_t rdpHalf1 = 0;
    std::uint32_t rdpHalf2 = 0;
    FrameTimer displayListTimer{timerHistoryLength};
    FrameTimer screenUpdateTimer{timerHistoryLength};
    FrameTimer viChangedTimer{timerHistoryLength};
    Interpreter* interpreter = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    const EmulatorConfig* emulatorConfig = nullptr;
    const UserConfiguration* userConfiguration = nullptr;
    /// Set where the user configuration was edited; the application saves the file once the render
    /// thread has applied the change, and clears it.
    bool configurationChanged = false;
    const EnhancementConfiguration* enhancementConfig = nullptr;  // null: the defaults
    TextureCache* textureCache = nullptr;
    RenderWorker* renderWorker = nullptr;          // the application's immediate GPU work
    const ShaderLibrary* shaderLibrary = nullptr;
    TextureUploadTracker textureUploadTracker;
    std::uint64_t textureFrame = 0;  // the frame number uploads and lookups are stamped with
    VIHistory viHistory;
    // Per-frame extended settings, reset by the frame submission at the start of every frame.
    Vector4 extendedPair = {8092.0f, 8092.0f, 0.0f, 0.0f};
    std::uint16_t refreshRate = 0xFFFF;  // derive from the VI
    std::uint8_t extendedSwitch = 0xFF;  // use the configuration's render-to-RAM setting
    std::uint8_t vertexTestCounting = 0;
    float extendedFloat = 1.0f;
    std::uint8_t extendedAddressing = 0;

    // Given by the application for the frame submission (null: not available).
    BufferUploader* drawDataUploader = nullptr;
    BufferUploader* matrixUploader = nullptr;
    BufferUploader* textureParamUploader = nullptr;
    PresentQueue* presentQueue = nullptr;
    RasterShaderCache* rasterShaderCache = nullptr;
    CpuOverlayRetention* cpuOverlayRetention = nullptr;  // the graphics bridge's; null: nothing retained
    // Owned, made by setupRendering.
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderTargetManager> renderTargetManager;
    std::unique_ptr<FramebufferStorageCache> framebufferStorageCache;
    std::unique_ptr<RSPProcessingSets> rspProcessingSets;
    std::unique_ptr<VertexProcessingPass> vertexProcessing;  // the first vertex pass, in rspProcessingSets
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    TemporaryTexturePool temporaryTexturePool;
    rhi::RenderMultisampling multisampling{};
    std::uint8_t highPrecisionColor = 0;
    std::uint32_t sampleCountLog2 = 0;
    std::vector<std::uint64_t> evictedTextureHashes;
    std::uint64_t submissionCounter = 0;
    std::uint64_t sceneCounter = 0;
    std::uint32_t readbackCounter = 0;
    std::int32_t submittedWriteCursor = 0;  // the queue's write cursor at the last submission
    FullSyncSwitches switches;
    // The renderer tools' settings. The libraries are ordered by name; nothing in the program
    // adds presets to them (the render harness does, from its --presets file).
    std::map<std::string, LightPreset> lightGroups;  // the light library
    std::map<std::string, PresetMaterial> materialPresets;
    std::map<std::string, PresetScene> scenePresets;
    DrawPresetLibrary drawPresets;
    /// The draw-call preset resolver and the library editor (render/tools), installed at set-up.
    std::unique_ptr<RendererTools, void (*)(RendererTools*)> rendererTools{nullptr, nullptr};
    std::uint8_t sceneLightEstimate = 0;
    float sceneLightIntensity = 1.5f;
    float sceneLightDistance = 0.0f;
    std::uint8_t rspLightDiffuseMixEnabled = 0;
    float rspLightDiffuseMix = 0.0f;
    std::uint8_t displayListsPaused = 0;
    /// Non-zero while `textureDumpDirectory` is set; both written by `setTextureDumpDirectory`.
    std::uint8_t textureDumpEnabled = 0;
    /// Where the uploads' TMEM images are dumped (an existing folder); empty: dumping is off.
    std::filesystem::path textureDumpDirectory;
    /// Starts dumping into the folder, every image again (empty: stops, the dumped set kept).
    void setTextureDumpDirectory(const std::filesystem::path& directory);
    /// The developer inspector's frame (render/app installs it), run in developer mode after a
    /// workload was handed on and before the screen update shows the last slot again.
    std::function<void()> inspectorFrame;
    void runInspectorFrame();
    // The inspector's camera override, draw-call view and interpolation weight and the screen
    // update's field timing, stamped into workloads.
    std::uint8_t cameraOverrideEnabled = 0;
    std::uint32_t cameraOverrideGroup = 0;
    std::array<Matrix, 3> cameraOverride{};
    std::int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    std::array<std::uint32_t, 3> stampValues{};
    std::array<std::uint8_t, 20> fieldTiming{};
    /// The field phase and rate the screen update keeps in `fieldTiming` (doubles at 0 and 8).
    double fieldPhase() const;
    double fieldRate() const;
    // The screen update's own record of the VI and what it last handed to the present ring.
    VI screenVI;
    std::uint32_t unchangedVICount = 0;
    std::uint64_t presentCounter = 0;
    std::uint64_t lastImageHash = 0;
    std::uint8_t repeatRequest = 0;       // show the last slot again instead of a new one
    std::int32_t overrideIndex = -1;      // negative: the VI address is shown
    std::uint32_t overrideAddress = 0;

    /// The per-VI screen update: queues the image `vi` shows into the present ring when it
    /// changed, the CPU wrote it or `forced` asks for it.
    void queueScreenUpdate(const VI& vi, bool forced);
    /// Stamps `slot` with the next present id, the current workload and the override (the
    /// State's fillPresentSlot).
    void advancePresent(PresentSlot& slot, std::uint8_t repeat);

private:
    std::vector<DisplayListCursor> m_displayListReturns;
    bool m_displayListRefused = false;
    ListRefusal m_listRefusal;
};

}  // namespace Kiln
