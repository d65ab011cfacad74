#pragma once
// The presentation side's recording of queued Workloads: for each frame it shows, the selected
// workloads' framebuffer pairs are sized against the render side's targets, their framebuffer
// operations performed and their draws recorded, one command list per workload, executed and
// waited for. Around that it applies what only presentation needs: the present-time transform
// uploads, interpolated scissor edges, the blur history targets with their audit, and traces.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/present_transforms.h"
#include "render/core/render_target.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk {
struct PresentationHistoryFrame;
}

namespace Kiln {

/// The render side's framebuffer records and targets; the mutex serialises every recording. Made
/// empty it owns them; made over another owner's records (the presenter reads the same ones), it
/// only names them.
struct SharedRenderState {
private:
    struct Owned {
        FramebufferManager framebufferManager;
        RenderTargetManager renderTargetManager;
        std::mutex mutex;
    };
    std::unique_ptr<Owned> m_owned;  // first: the references below may name its members

public:
    SharedRenderState();
    SharedRenderState(FramebufferManager& framebuffers, RenderTargetManager& targets, std::mutex& recording);
    SharedRenderState(const SharedRenderState&) = delete;
    SharedRenderState& operator=(const SharedRenderState&) = delete;

    FramebufferManager& framebufferManager;
    RenderTargetManager& renderTargetManager;
    std::mutex& mutex;
};

struct PresentTargetParams {
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 1.0f, 1.0f};  // x and y used
    std::uint32_t downsampleFactor = 1;
    std::uint8_t flag = 0;
    float sourceAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float aspectScale = 1.0f;  // horizontal
    float extension = 0.0f;
    std::uint8_t noisePasses = 0;
    std::uint8_t singleNoisePipeline = 0;
    std::uint32_t targetRate = 0;  // 0: the game's own rate; 0x7FFFFFFF: unlimited
};

/// What a workload's frame parameters are computed from: its VI size, the swap chain and the
/// configuration's modes (0 original, 1 expand or window scale or display, 2 manual).
struct FrameParameterInputs {
    std::uint32_t viWidth = 0;
    std::uint32_t viHeight = 0;
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t swapChainRate = 0;
    std::uint32_t resolutionMode = 1;
    double resolutionMultiplier = 2.0;
    std::uint32_t downsampleMultiplier = 1;
    std::uint32_t aspectRatioMode = 0;
    double aspectRatioTarget = 16.0 / 9.0;
    std::uint32_t extendedAspectRatioMode = 0;
    double extendedAspectRatioTarget = 16.0 / 9.0;
    std::uint32_t refreshRateMode = 0;
    std::uint32_t refreshRateTarget = 60;
    std::uint32_t presentationFlags = 0;  // bit 0 vsync, bit 1 unlimited
    bool postBlendNoise = true;
    bool postBlendNoiseNegative = false;
};

PresentTargetParams computeFrameParameters(const FrameParameterInputs& in);

/// Negative: no limit.
struct PairDrawLimits {
    std::int32_t lastPair = -1;
    std::int32_t lastDraw = -1;
};

/// What the presented frame draws and with which values.
struct PresentRecording {
    const FrameState* slot = nullptr;
    const FrameState* interpolationSlot = nullptr;  // absent: nothing is interpolated
    PresentTargetParams target;
    PairDrawLimits limits;
    float weight = 1.0f;  // 1 or more: the recorded frame itself
    float secondWeight = 1.0f;
    float deltaTime = 1.0f / 30.0f;  // seconds since the display frame before
    RenderTargetKey overrideKey;
    std::int32_t overridePairIndex = -1;
    RenderTarget* overrideTarget = nullptr;  // not owned
    std::uint32_t overrideVariant = 0;
    bool uploaderFlagA = false;  // the queue's second uploader joins the first workload's set-up
    bool uploaderFlagB = false;  // its first uploader
    bool uploadFlagC = false;    // tile coordinates
    bool uploadFlagD = false;    // look-at directions

    bool interpolationFlag() const { return interpolationSlot != nullptr && interpolationSlot->matched != 0; }
};

/// One pair's framebuffers and targets as the recording sizes them.
struct PairRecordingTargets {
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::uint32_t framebufferWidth = 0;
    std::uint32_t framebufferHeight = 0;  // the drawn rectangle's bottom edge
    std::uint32_t targetWidth = 0;
    std::uint32_t targetHeight = 0;
    std::uint32_t misalignment = 0;
    std::uint32_t grownWidth = 0;  // the target size raised to what the targets already have
    std::uint32_t grownHeight = 0;
    std::array<float, 4> resolutionScale{};
    std::uint32_t downsampleFactor = 1;
    bool overrideColor = false;  // the colour target is the override target
};

/// False when pair k drew nothing; otherwise registers its framebuffers with the render side's
/// manager and sizes its targets.
bool preparePairRecordingTargets(const Workload& workload, std::uint32_t k, SharedRenderState& shared,
                                 const PresentRecording& recording, PairRecordingTargets& out);

/// Moves the bottom edges of the pair's scissors between the history frame's two values for the
/// drawn weight; the destructor puts the recorded edges back.
class ScissorInterpolation {
public:
    ScissorInterpolation(Workload& workload, std::uint32_t pairIndex,
                         std::shared_ptr<zvk::PresentationHistoryFrame> frame);
    ~ScissorInterpolation();
    ScissorInterpolation(const ScissorInterpolation&) = delete;
    ScissorInterpolation& operator=(const ScissorInterpolation&) = delete;

    void apply(float weight);

private:
    Workload& m_workload;
    std::uint32_t m_pairIndex;
    std::shared_ptr<zvk::PresentationHistoryFrame> m_frame;
};

/// The diagnostic mode when it gives one, else 5 with the blur setting off and 4 otherwise.
int effectiveBlurMode(int diagnosticMode, std::uint32_t blurSetting);
/// The process's: `diagnostic_blur_mode` and `blur_setting`.
int blurMode();

/// ZVK_DIAGNOSTIC_RENDER_TARGET_SIZE's value: on only for exactly "1".
bool renderTargetSizeTraceValue(const char* value);
bool renderTargetSizeTraceEnabled();

/// The blur blend over the two history targets; the presentation side makes its pipeline when
/// the blur mode is 4.
struct BlurBlendPass {
    rhi::RenderPipeline* pipeline = nullptr;
    rhi::RenderPipelineLayout* layout = nullptr;
    DescriptorSetBuilder* descriptorSet = nullptr;  // two texture bindings
    std::array<std::uint32_t, 2> textureIndices{0, 1};

    bool draw(RenderWorker& worker, RenderTarget& first, RenderTarget& second, RenderTarget& colorTarget, float weight);
};
/// The recording thread's pass.
BlurBlendPass& blurBlendPass();

/// The blur composite's pipeline of the thread that made it: previous and current image at
/// bindings 1 and 2, the alpha pushed to the pixel stage, one colour target of the library's
/// colour format.
class BlurCompositePipeline {
public:
    BlurCompositePipeline();
    ~BlurCompositePipeline();
    BlurCompositePipeline(const BlurCompositePipeline&) = delete;
    BlurCompositePipeline& operator=(const BlurCompositePipeline&) = delete;

    /// False, with nothing made, where the shader format has no bytecode.
    bool create(rhi::RenderDevice& device, rhi::RenderShaderFormat format, const ShaderLibrary& shaderLibrary);
    void release();
    /// Points the pass at this pipeline.
    void install(BlurBlendPass& pass) const;

private:
    struct TextureSet;
    std::unique_ptr<rhi::RenderPipelineLayout> m_layout;
    std::unique_ptr<rhi::RenderPipeline> m_pipeline;
    std::unique_ptr<TextureSet> m_set;
};
/// The calling thread's, destroyed with the thread.
BlurCompositePipeline& blurCompositePipeline();

/// The recording thread's blur history targets.
struct BlurHistoryState {
    std::unique_ptr<RenderTarget> targetA;
    std::unique_ptr<RenderTarget> targetB;
    std::uint64_t lastSubmission = ~std::uint64_t{0};
    std::uint64_t lastFrameIdentifier = 0;
    std::uint32_t lastAddress = 0;
    bool consecutive = false;
};
BlurHistoryState& blurHistoryState();

/// The present-time uploads that the frame asks for, in order, each prepared and submitted before
/// the next; an upload that does not run puts the recorded data back into buffers an earlier
/// presentation overwrote. Answers which slots submitted (projection, world, tile, look-at).
std::array<bool, 4> runPresentUploads(WorkloadQueue& queue, const PresentRecording& recording);

/// Records, executes and waits for every selected workload of the frame.
void recordFramebufferPairs(WorkloadQueue& queue, const PresentRecording& recording);

}  // namespace Kiln
