#pragma once
// Turns the framebuffer pairs of a Workload into GPU work: each pair drawn in a frame gets a slot
// of per-pair GPU state and its draws become raster instances (raster_instances.h), which are
// then recorded into a render worker's open command list with the bindless texture array, the
// pair's depth-layout switching and its draw-alpha groups.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/descriptor_sets.h"
#include "render/core/framebuffer_storage.h"
#include "render/core/presets.h"
#include "render/core/raster_instances.h"
#include "render/core/render_target.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class FramebufferManager;
class RasterShaderCache;
class ShaderLibrary;
class TextureCache;
class VertexProcessingPass;
struct RenderWorker;
struct TextureEntry;
struct LoadedReplacement;

struct FramebufferDrawParams {
    RenderWorker* worker = nullptr;
    FramebufferStorage* storage = nullptr;
    const Workload* workload = nullptr;
    std::uint32_t pairIndex = 0;
    std::uint32_t framebufferWidth = 0;  // console pixels
    std::uint32_t framebufferHeight = 0;
    std::uint32_t targetWidth = 0;  // target pixels
    std::uint32_t targetHeight = 0;
    RasterShaderCache* shaderCache = nullptr;
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 1.0f, 1.0f};
    float sourceAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float extension = 0.0f;  // 0 to 1
    float misalignment = 0.0f;
    PresetScene presetScene;  // the frame state's; carried to the pair, not read while recording
    std::uint64_t submissionFrame = 0;
    bool ubershadersOnly = false;
    bool noisePasses = false;
    bool singleNoisePipeline = false;
    std::uint32_t drawLimit = 0xFFFFFFFF;
};

/// Slot n serves the n-th pair added in every frame; its buffers and sets persist.
struct PairRenderState {
    struct Pass {
        std::uint32_t listIndex = 0;
        std::uint8_t flags = 0;
    };

    std::unique_ptr<rhi::RenderBuffer> constantBuffer;  // 256 bytes, upload heap
    std::unique_ptr<ConstantTwoTextureDescriptorSet> setA;  // samples the depth target
    std::unique_ptr<ConstantTwoTextureDescriptorSet> setB;  // samples the dummy depth texture
    FramebufferStorage* storage = nullptr;
    std::vector<std::vector<std::uint32_t>> instanceLists;
    std::vector<Pass> passes;
    rhi::RenderViewport viewport{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // The draw-alpha copy of the pair's targets.
    std::unique_ptr<RenderTarget> copyColorTarget;
    std::unique_ptr<RenderTarget> copyDepthTarget;
    std::unique_ptr<FramebufferStorage> copyStorage;
    std::unique_ptr<SingleTextureDescriptorSet> copyColorSet;
};

/// The texture array's declared count on this device, for the array sets and the raster pipeline
/// layouts made from them.
std::uint32_t rasterTextureArrayDeclared(const rhi::RenderDevice& device);

class FramebufferRenderer {
public:
    struct TextureBind {
        rhi::RenderTexture* texture = nullptr;
        std::uint32_t slot = 0;
        rhi::RenderTextureView* view = nullptr;
    };

    /// `fixedNoise` decides ZVK_DIAGNOSTIC_FIXED_RASTER_NOISE for tests; by default the process's.
    FramebufferRenderer(RenderWorker& worker, const ShaderLibrary& shaderLibrary);
    FramebufferRenderer(RenderWorker& worker, const ShaderLibrary& shaderLibrary, bool fixedNoise);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    void beginFrame(RenderWorker& worker, bool frameFlag, float frameValue, const rhi::RenderMultisampling& multisampling);
    /// Releases the textures made for the targets' multisampling (the dummy colour, depth and
    /// TMEM textures and the draw-alpha copies) and the texture arrays that name them; the next
    /// frame makes them again for its targets. While nothing records.
    void releaseTextures();
    void addFramebufferPair(const FramebufferDrawParams& params);
    /// Fills the texture parameter records (`texturePatchRecords`, one per texture record) of the
    /// records [first, first + count).
    void prepareDrawTextures(Workload& workload, std::uint32_t first, std::uint32_t count,
                             FramebufferManager& framebufferManager, TextureCache& textureCache,
                             std::uint64_t submissionFrame);
    void advanceNoiseFrame() { frameConstants.noiseFrame += 1; }

    void takeTextureCacheState(TextureCache& textureCache);
    void uploadDrawData(RenderWorker& worker, const Workload& workload);
    void updateTextureArray(RenderWorker& worker, const Workload& workload);
    /// The vertex passes, when given, run between the extra uploaders' copies and the own ones' reads.
    void recordSetup(RenderWorker& worker, const std::vector<BufferUploader*>& extraUploaders,
                     VertexProcessingPass* vertexPass = nullptr, VertexProcessingPass* secondVertexPass = nullptr,
                     OwnedGpuObjects* vertexOutputs = nullptr);
    void recordPair(RenderWorker& worker, std::uint32_t slotIndex);
    void recordInstances(RenderWorker& worker, PairRenderState& state, FramebufferStorage& storage,
                         const std::vector<std::uint32_t>& list, bool& depthReadable, bool groupingDisabled);
    void waitForUploads();

    /// Without descriptor indexing the array cannot grow past this. A frame with more textures
    /// draws the rest through windows: arrays of the same size over the slots from a base on,
    /// bound between the draws that need them.
    std::uint32_t textureArrayDeclared() const { return m_textureArrayDeclared; }
    const TextureArrayDescriptorSet* textureArray() const { return m_textureArray.get(); }
    /// The first slot the array an instance draws with holds: 0 for the array itself.
    std::uint32_t instanceTextureBase(std::uint32_t instance) const;
    /// The windows past the array the last frame drew with.
    std::uint32_t textureWindowsUsed() const { return m_windowsUsed; }
    rhi::RenderTexture* dummyColorTexture() const { return m_dummyColor.get(); }

    // The bindless texture state taken from the cache.
    std::vector<std::uint32_t> slotVersions;
    std::vector<TextureEntry*> slotTextures;
    std::vector<LoadedReplacement*> replacementTextures;
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t textureCount = 0;
    std::uint32_t cacheVersion = 0;
    bool replacementsEnabled = false;

    std::vector<RasterInstance> instances;
    std::vector<DrawIndexRecord> drawIndexRecords;
    std::vector<TextureBind> framebufferTextureBinds;
    std::vector<rhi::RenderTextureBarrier> framebufferTextureBarriers;
    FrameConstants frameConstants;
    std::vector<PairRenderState> pairStates;
    std::uint32_t pairsAdded = 0;
    /// Slots of the texture array written since it was made; counts rewrites for tests.
    std::uint64_t textureSlotWrites = 0;

private:
    void createDummies(RenderWorker& worker, const rhi::RenderMultisampling& multisampling);
    void prepareCopyTargets(RenderWorker& worker, PairRenderState& state, FramebufferStorage& storage);
    /// Writes slot `i` as the cache holds it: its texture (or replacement) and TMEM image, else the dummies.
    void writeCachedSlot(std::uint32_t i);
    void writeTextureSlot(std::uint32_t slot, const rhi::RenderTexture* texture, const rhi::RenderTextureView* view);
    /// What a slot draws this frame: a framebuffer texture bound to it, else the cache's (or its
    /// replacement); the TMEM image only for cache slots that have one.
    struct SlotTextures {
        const rhi::RenderTexture* texture = nullptr;
        const rhi::RenderTextureView* view = nullptr;
        const rhi::RenderTexture* tmem = nullptr;
    };
    SlotTextures slotTexturesOf(std::uint32_t slot) const;
    /// What the texture cache holds in the slot, framebuffer copies aside.
    SlotTextures cachedSlotTextures(std::uint32_t slot) const;
    /// Gives every draw instance the array or window that holds all the slots it samples, and
    /// writes the windows it takes.
    void assignTextureWindows(RenderWorker& worker, const Workload& workload);
    const rhi::RenderBuffer* bufferOrDummy(const rhi::RenderBuffer* buffer) const;
    void recordDrawAlphaRun(RenderWorker& worker, PairRenderState& state, FramebufferStorage& storage,
                            const std::vector<std::uint32_t>& run, bool& depthReadable);

    struct Recording;

    const ShaderLibrary& m_shaderLibrary;
    bool m_fixedNoise = false;
    std::unique_ptr<BufferUploader> m_uploader;
    std::array<rhi::RenderInputSlot, 3> m_inputSlots{};
    std::array<rhi::RenderVertexBufferView, 3> m_triangleStreams{};
    std::array<rhi::RenderVertexBufferView, 3> m_rectangleStreams{};
    rhi::RenderIndexBufferView m_indexView{};
    rhi::RenderBuffer* m_vertexTestIndexBuffer = nullptr;
    rhi::RenderIndexBufferView m_vertexTestIndexView{};
    UploadTarget m_drawIndexTarget;
    UploadTarget m_frameConstantTarget;
    rhi::RenderPipelineLayout* m_rasterLayout = nullptr;
    std::array<rhi::RenderPipeline*, 3> m_noisePipelines{};  // first, second, single pass
    std::unique_ptr<RasterDrawDescriptorSet> m_rasterSet;
    std::unique_ptr<TextureArrayDescriptorSet> m_textureArray;
    std::unique_ptr<TextureArrayDescriptorSet> m_tmemArray;  // set 2: raw TMEM images, 1D
    std::unique_ptr<rhi::RenderTexture> m_dummyTMEM;
    bool m_dummyTMEMBarrier = false;
    std::unique_ptr<VertexTestDescriptorSet> m_vertexTestSet;
    std::unique_ptr<rhi::RenderTexture> m_dummyColor;
    std::unique_ptr<rhi::RenderTexture> m_dummyDepth;
    std::unique_ptr<rhi::RenderTextureView> m_dummyColorView;
    std::unique_ptr<rhi::RenderTextureView> m_dummyDepthView;
    bool m_dummyColorBarrier = false;
    bool m_dummyDepthBarrier = false;
    std::unique_ptr<rhi::RenderBuffer> m_dummyBuffer;  // binds a stream the workload has not made
    std::vector<std::uint32_t> m_writtenVersions;
    std::vector<std::uint32_t> m_boundFramebufferSlots;  // the slots the last frame's copies were bound to
    std::uint32_t m_writtenCacheVersion = 0;
    bool m_appliedReplacements = false;
    std::uint32_t m_textureArrayDeclared = 0;
    struct TextureWindow {
        std::uint32_t base = 0;
        std::unique_ptr<TextureArrayDescriptorSet> textures;
        std::unique_ptr<TextureArrayDescriptorSet> tmem;
    };
    std::vector<TextureWindow> m_windows;  // reused frame after frame
    std::uint32_t m_windowsUsed = 0;
    std::vector<std::uint32_t> m_instanceWindows;  // per instance: 0 the array, n window n - 1
    bool m_windowOverflowTold = false;
    std::vector<BufferUploader*> m_extraUploaders;
};

}  // namespace Kiln
