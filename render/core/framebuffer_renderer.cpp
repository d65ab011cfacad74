/*
 * Turns a frame's framebuffer pairs into GPU commands. beginFrame empties the instance lists and
 * addFramebufferPair appends each pair's instances to them, while takeTextureCacheState copies the
 * cache's slot tables and prepareDrawTextures then gives the draws' textures their slots.
 * uploadDrawData needs both results: it uploads the index records and fills the descriptor arrays,
 * adding windows when the slots outgrow the main array. recordSetup then records the copies and
 * barriers, and recordPair replays one pair's instances. Throughout recording, one flag tracks
 * whether the pair's depth target is writable or readable, and the framebuffer, depth layout and
 * descriptor set 3 must change with it.
 */
#include "render/core/framebuffer_renderer.h"

#include <algorithm>
#include <cstring>

#include "render/core/enhanced_shadows.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"
#include "render/core/vertex_processing.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {

namespace {

using rhi::RenderBarrierStage::COMPUTE;
using rhi::RenderBarrierStage::COPY;
using rhi::RenderBarrierStage::GRAPHICS;
using rhi::RenderTextureLayout;
using Flag = rhi::RenderBufferFlag::Bits;

// Larger than PairConstants; the copy and the binding both use sizeof(PairConstants), not this
// size.
constexpr std::uint32_t constantBufferSize = 256;
constexpr std::size_t textureParamsSize = 52;

// Field offsets of a 52-byte texture parameter record.
namespace TextureParams {
// The fields fill the record without gaps: two floats, two floats, four words, the slot, three
// floats and the flags make 8 + 8 + 16 + 4 + 12 + 4 = 52 bytes.
constexpr std::size_t finalScale = 0;
constexpr std::size_t rawScale = 8;
constexpr std::size_t offsetWords = 16;
constexpr std::size_t slot = 32;
constexpr std::size_t sizes = 36;
constexpr std::size_t flags = 48;
}  // namespace TextureParams

// The type of the value decides how many bytes are written, so a caller must pass exactly the
// field's type, such as three floats for sizes. The copy needs no alignment, and the offset is not
// checked against the record's end.
template <typename Value>
void put(std::array<std::uint8_t, textureParamsSize>& record, std::size_t offset, const Value& value) {
    std::memcpy(record.data() + offset, &value, sizeof(Value));
}

// Reads the current flags so that a caller can change single bits and write the word back with the
// others kept.
std::uint32_t flagsOf(const std::array<std::uint8_t, textureParamsSize>& record) {
    std::uint32_t flags;
    std::memcpy(&flags, record.data() + TextureParams::flags, 4);
    return flags;
}

// The bit is a position, not a mask, and must be below 32: setBit(0, 3, true) gives 8.
std::uint32_t setBit(std::uint32_t flags, std::uint32_t bit, bool value) {
    return value ? flags | (1u << bit) : flags & ~(1u << bit);
}

/// Sampled images and resources of the raster layout's sets other than the array.
void countOtherDescriptors(const DescriptorSetBuilder& holder, std::uint32_t& sampled, std::uint32_t& resources) {
    using Type = rhi::RenderDescriptorRangeType;
    for (const rhi::RenderDescriptorRange& range : holder.ranges()) {
        // Samplers and acceleration structures count toward neither total. The totals are added
        // to, not reset, so one pair of counters can run over several sets.
        if (range.type == Type::SAMPLER || range.type == Type::ACCELERATION_STRUCTURE) continue;
        resources += range.count;
        // Textures and formatted buffers count in both totals, other buffers in resources alone.
        if (range.type == Type::TEXTURE || range.type == Type::FORMATTED_BUFFER) sampled += range.count;
    }
}

// Gives null while the stream has no default buffer; the raster set's bindings then fall back to
// the dummy through bufferOrDummy.
const rhi::RenderBuffer* streamBuffer(const Workload& workload, std::size_t target) {
    return workload.streamBuffers[target].defaultBuffer.get();
}

// The texture is returned and its view comes back through the last parameter. The view is made
// from the texture, so an owner has to drop the view first, as releaseTextures does.
std::unique_ptr<rhi::RenderTexture> makeDummy(rhi::RenderDevice& device, const rhi::RenderMultisampling& multisampling,
                                              rhi::RenderFormat format, std::uint32_t flags, const char* name,
                                              std::unique_ptr<rhi::RenderTextureView>& view) {
    rhi::RenderTextureDesc desc = texture2DDesc(4, 4, format, flags);
    desc.multisampling = multisampling;
    desc.committed = true;
    auto texture = device.createTexture(desc);
    texture->setName(name);
    rhi::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    viewDesc.arraySize = 1;
    view = texture->createTextureView(viewDesc);
    return texture;
}

// Barriers with a null texture are dropped, and no command is recorded when none remain. Callers
// can therefore list a colour and a depth target without testing which of them exist.
void textureBarriers(rhi::RenderCommandList& list, std::uint32_t stages,
                     std::initializer_list<rhi::RenderTextureBarrier> barriers) {
    std::vector<rhi::RenderTextureBarrier> present;
    for (const auto& barrier : barriers) {
        if (barrier.texture != nullptr) present.push_back(barrier);
    }
    if (!present.empty()) {
        list.barriers(stages, nullptr, 0, present.data(), static_cast<std::uint32_t>(present.size()));
    }
}

// A null target gives a null texture, which textureBarriers leaves out.
rhi::RenderTexture* targetTexture(const RenderTarget* target) {
    return target != nullptr ? target->texture.get() : nullptr;
}

}  // namespace

// Builds descriptor sets without a device, just to count their ranges. Empty sampler sets are
// enough because samplers are not counted, but the raytracing argument must match the one the
// constructor gives the real set, or the count would describe another layout.
std::uint32_t rasterTextureArrayDeclared(const rhi::RenderDevice& device) {
    const SamplerSet noSamplers;
    std::uint32_t sampled = 0;
    std::uint32_t resources = 0;
    countOtherDescriptors(RasterDrawDescriptorSet(noSamplers, noSamplers, device.getCapabilities().raytracing), sampled,
                          resources);
    countOtherDescriptors(ConstantTwoTextureDescriptorSet(), sampled, resources);
    return textureArrayDeclaredCount(device.getCapabilities(), device.getDescription().type, sampled, resources);
}

/// What one recordInstances call has bound.
struct FramebufferRenderer::Recording {
    RasterInstanceKind kind = RasterInstanceKind::none;
    bool vertexTestIndices = false;
    const rhi::RenderPipeline* pipeline = nullptr;
    // Draws with an empty scissor are skipped before the comparison, so this value matches no draw
    // and the first one recorded sets its scissor.
    rhi::RenderRect scissor{0, 0, 0, 0};
};

FramebufferRenderer::FramebufferRenderer(RenderWorker& worker, const ShaderLibrary& shaderLibrary)
    : FramebufferRenderer(worker, shaderLibrary, fixedRasterNoiseEnabled()) {}

// Makes what lasts for the renderer's lifetime. The dummy textures are left to createDummies,
// since their formats and sample counts depend on the frame's settings and they can be released
// and made again.
FramebufferRenderer::FramebufferRenderer(RenderWorker& worker, const ShaderLibrary& shaderLibrary, bool fixedNoise)
    : m_shaderLibrary(shaderLibrary), m_fixedNoise(fixedNoise) {
    rhi::RenderDevice& device = *worker.device;
    m_uploader = std::make_unique<BufferUploader>(&device);
    const auto perVertex = rhi::RenderInputSlotClassification::PER_VERTEX_DATA;
    // The strides 16, 8 and 16 belong to positions, texture coordinates and colours.
    // addFramebufferPair sizes its stream views with the same three numbers, and triangles and
    // rectangles share these slots, so the two places must change together.
    m_inputSlots = {{{0, 16, perVertex}, {1, 8, perVertex}, {2, 16, perVertex}}};
    m_rasterSet = std::make_unique<RasterDrawDescriptorSet>(shaderLibrary.linearSamplers, shaderLibrary.nearestSamplers,
                                                            device.getCapabilities().raytracing, &device);
    // Fixed once per device. It is both the upper limit for the texture array's capacity and the
    // number of slots in each window.
    m_textureArrayDeclared = rasterTextureArrayDeclared(device);

    rhi::RenderBufferDesc dummy;
    dummy.size = 256;
    dummy.heapType = rhi::RenderHeapType::DEFAULT;
    // Both uses are needed: the dummy stands in for the frame constants as well as for the
    // structured buffers.
    dummy.flags = Flag::STORAGE | Flag::CONSTANT;
    m_dummyBuffer = device.createBuffer(dummy);
}

// The uploads take their data from members of this object, so they have to finish before those
// members are destroyed. Any uploader passed to recordSetup since the last beginFrame is waited
// for too and must still exist here.
FramebufferRenderer::~FramebufferRenderer() { waitForUploads(); }

// Makes the dummies that are missing and keeps those that exist, whatever multisampling is passed,
// until releaseTextures drops them. The multisampling reaches the depth dummy alone. Clearing a
// barrier flag makes recordSetup move the new image into its readable layout.
void FramebufferRenderer::createDummies(RenderWorker& worker, const rhi::RenderMultisampling& multisampling) {
    rhi::RenderDevice& device = *worker.device;
    if (!m_dummyColor) {
        // It fills the texture arrays' slots and stands in for resolved colour: one sample, whatever
        // the targets have.
        m_dummyColor = makeDummy(device, {}, colorTargetFormat(m_shaderLibrary.usesHDR),
                                 rhi::RenderTextureFlag::RENDER_TARGET, "Framebuffer Renderer Color Dummy",
                                 m_dummyColorView);
        m_dummyColorBarrier = false;
    }
    if (!m_dummyDepth) {
        m_dummyDepth = makeDummy(device, multisampling, rhi::RenderFormat::D32_FLOAT,
                                 rhi::RenderTextureFlag::DEPTH_TARGET, "Framebuffer Renderer Depth Dummy",
                                 m_dummyDepthView);
        m_dummyDepthBarrier = false;
    }
    if (!m_dummyTMEM) {
        // What the raster shaders' TMEM array holds where no TMEM image is bound: one TMEM of
        // 4,096 bytes.
        rhi::RenderTextureDesc desc = byteTexture1DDesc(tmemSize);
        desc.committed = true;
        m_dummyTMEM = device.createTexture(desc);
        m_dummyTMEM->setName("Framebuffer Renderer TMEM Dummy");
        m_dummyTMEMBarrier = false;
    }
}

// Releases users before what they use. Dropping the main array also makes the next
// updateTextureArray build a new one and write its slots afresh, so no separate flag is needed.
void FramebufferRenderer::releaseTextures() {
    // The arrays' slots and the pairs' sets name the dummies: they go with them.
    m_textureArray.reset();
    m_tmemArray.reset();
    m_dummyColorView.reset();
    m_dummyColor.reset();
    m_dummyDepthView.reset();
    m_dummyDepth.reset();
    m_dummyTMEM.reset();
    // Within a pair the set goes first, then the storage, then the two targets, because each
    // refers to what follows it. The pair's sets A and B stay, and addFramebufferPair points them
    // at current textures before they are used again.
    for (PairRenderState& state : pairStates) {
        state.copyColorSet.reset();
        state.copyStorage.reset();
        state.copyColorTarget.reset();
        state.copyDepthTarget.reset();
    }
}

// Starts a frame. The pair states keep their buffers, sets and copy targets for reuse; resetting
// pairsAdded is what hands them out again from the first.
void FramebufferRenderer::beginFrame(RenderWorker& worker, bool frameFlag, float frameValue,
                                     const rhi::RenderMultisampling& multisampling) {
    instances.clear();
    drawIndexRecords.clear();
    // After this, waitForUploads no longer reaches the previous frame's extra uploaders.
    m_extraUploaders.clear();
    // With fixed noise the frame number is held at 0 for each frame; otherwise it keeps the value
    // it already has.
    if (m_fixedNoise) frameConstants.noiseFrame = 0;
    frameConstants.frameFlag = frameFlag ? 1 : 0;
    frameConstants.frameValue = frameValue;
    pairsAdded = 0;
    createDummies(worker, multisampling);
}

// Prepares one pair for recordPair, which later finds it by the zero-based order of these calls.
// Nothing is recorded here: the method fills the pair's constants and sets, refreshes the stream
// views and appends the pair's instances to the frame's shared lists.
void FramebufferRenderer::addFramebufferPair(const FramebufferDrawParams& params) {
    RenderWorker& worker = *params.worker;
    rhi::RenderDevice& device = *worker.device;
    const Workload& workload = *params.workload;
    const FramebufferPair& pair = workload.framebufferPairs[params.pairIndex];
    FramebufferStorage& storage = *params.storage;

    pairsAdded += 1;
    // States are created on demand and reused in later frames. The reference to this pair's state
    // is taken after the loop, since growing the container may move its elements.
    while (pairStates.size() < pairsAdded) {
        PairRenderState& added = pairStates.emplace_back();
        rhi::RenderBufferDesc desc;
        desc.size = constantBufferSize;
        desc.heapType = rhi::RenderHeapType::UPLOAD;
        desc.flags = Flag::CONSTANT;
        added.constantBuffer = device.createBuffer(desc);
        added.setA = std::make_unique<ConstantTwoTextureDescriptorSet>(&device);
        added.setB = std::make_unique<ConstantTwoTextureDescriptorSet>(&device);
    }
    PairRenderState& S = pairStates[pairsAdded - 1];

    const std::array<float, 4>& scale = params.resolutionScale;
    // Dividing by the scale gives the target's unscaled size: a target 1280 wide at a scale of 4
    // gives 320.
    const PairConstants constants{static_cast<float>(params.targetWidth) / scale[0],
                                  static_cast<float>(params.targetHeight) / scale[1], scale[0], scale[1],
                                  params.misalignment};
    // A buffer that got no memory maps to nothing; its device has stopped and the frame is
    // refused, so only the copy is left out.
    if (void* mapped = S.constantBuffer->map(); mapped != nullptr) {
        std::memcpy(mapped, &constants, sizeof(constants));
        S.constantBuffer->unmap();
    }

    // Does nothing when beginFrame has already made the dummies. It has to come before the sets
    // are written, because a missing colour or depth target is replaced by a dummy below.
    createDummies(worker, {});
    RenderTarget* color = storage.colorTarget;
    RenderTarget* depth = storage.depthTarget;
    const rhi::RenderTexture* colorTexture = color != nullptr ? color->getResolvedTexture() : m_dummyColor.get();
    const rhi::RenderTextureView* colorView = color != nullptr ? color->getResolvedTextureView() : m_dummyColorView.get();
    // The two sets share the constants and the resolved colour and differ in the depth texture.
    // Set A names the pair's real depth target, set B always the dummy. B is bound while depth is
    // being written and A while it is readable, so the target is not bound for sampling at the
    // moment it is a writable attachment.
    for (ConstantTwoTextureDescriptorSet* set : {S.setA.get(), S.setB.get()}) {
        set->get()->setBuffer(set->constants, S.constantBuffer.get(), sizeof(PairConstants));
        set->get()->setTexture(set->textures[0], colorTexture, RenderTextureLayout::SHADER_READ, colorView);
    }
    if (depth != nullptr) {
        S.setA->get()->setTexture(S.setA->textures[1], depth->texture.get(), RenderTextureLayout::DEPTH_READ,
                                  depth->textureView.get());
    } else {
        S.setA->get()->setTexture(S.setA->textures[1], m_dummyDepth.get(), RenderTextureLayout::DEPTH_READ,
                                  m_dummyDepthView.get());
    }
    S.setB->get()->setTexture(S.setB->textures[1], m_dummyDepth.get(), RenderTextureLayout::DEPTH_READ,
                              m_dummyDepthView.get());

    // Without these pipelines the layout becomes null, and recordInstances then leaves out the
    // raster bindings while clears still work.
    if (const UberRasterPipelines* uber = params.shaderCache->getUberPipelines()) {
        m_rasterLayout = uber->pipelineLayout.get();
        m_noisePipelines = {uber->ditherNoiseAdd.get(), uber->ditherNoiseSubtract.get(),
                            uber->ditherNoiseSubtractNegated.get()};
    } else {
        m_rasterLayout = nullptr;
        m_noisePipelines = {};
    }

    // The streams.
    const auto bufferSize = [](std::uint64_t bytes) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFF)); };
    const std::uint64_t n = workload.vertexCount();
    const std::array<VertexOutput, 3> outputs = {VertexOutput::positions, VertexOutput::texcoords, VertexOutput::colors};
    const std::array<std::uint64_t, 3> strides = {16, 8, 16};
    // The order of the outputs and the strides must agree. For 1,000 vertices the three views span
    // 16,000, 8,000 and 16,000 bytes.
    for (std::size_t i = 0; i < 3; i++) {
        m_triangleStreams[i] = {{workload.vertexOutputs[outputs[i]].buffer.get(), 0}, bufferSize(n * strides[i])};
    }
    const std::uint64_t faceBytes = workload.drawData.faceIndices.size() * 4 & ~std::uint64_t{3};
    m_indexView = {{streamBuffer(workload, static_cast<std::size_t>(Stream::faceIndices)), 0}, bufferSize(faceBytes),
                   rhi::RenderFormat::R32_UINT};
    const std::uint64_t m = workload.drawData.rdpPositions.size() & 0x3FFFFFFF;
    // Relies on the three rectangle streams being consecutive upload targets from rdpPositions on,
    // in the same order as the strides.
    for (std::size_t i = 0; i < 3; i++) {
        m_rectangleStreams[i] = {{streamBuffer(workload, UploadTargetIndex::rdpPositions + i), 0},
                                 bufferSize(m * strides[i])};
    }
    const GPUBufferSlot& vertexTest = workload.vertexOutputs[VertexOutput::vertexTestIndices];
    m_vertexTestIndexBuffer = vertexTest.buffer.get();
    // This view spans the buffer's capacity rather than a count of face indices: its contents are
    // written on the GPU by the vertex test dispatch in recordInstances.
    m_vertexTestIndexView = {{m_vertexTestIndexBuffer, 0}, bufferSize(vertexTest.capacity), rhi::RenderFormat::R32_UINT};

    // The state is reused, so the lists of an earlier frame have to go before this pair's are
    // added.
    S.instanceLists.clear();
    S.passes.clear();
    // Kept as a plain pointer: the storage and its targets must stay alive until recordPair has
    // run for this pair.
    S.storage = &storage;

    // Draw alpha needs both targets, since a run is drawn into copies of both. The same value goes
    // to the instance builder, so the instances and the copy targets agree on whether it is in
    // use.
    const bool drawAlpha = color != nullptr && depth != nullptr && pairHasDrawAlpha(workload, pair);
    if (drawAlpha) prepareCopyTargets(worker, S, storage);

    PairInstanceParams instanceParams;
    instanceParams.resolutionScale = scale;
    instanceParams.framebufferWidth = params.framebufferWidth;
    instanceParams.targetHeight = params.targetHeight;
    instanceParams.sourceAspect = params.sourceAspect;
    instanceParams.targetAspect = params.targetAspect;
    instanceParams.extension = params.extension;
    instanceParams.misalignment = params.misalignment;
    instanceParams.hasColorTarget = color != nullptr;
    instanceParams.usesDrawAlpha = drawAlpha;
    instanceParams.ubershadersOnly = params.ubershadersOnly;
    instanceParams.noisePasses = params.noisePasses;
    instanceParams.singleNoisePipeline = params.singleNoisePipeline;
    instanceParams.drawLimit = params.drawLimit;
    std::vector<std::uint32_t> list;
    // Appends to the frame-wide instances and index records and returns this pair's instance
    // numbers in list. An instance and its index record must share one position, because
    // assignTextureWindows reads both with the same index.
    S.viewport = buildPairInstances(workload, pair, instanceParams, *params.shaderCache, instances, drawIndexRecords,
                                    list);
    // A pair without instances gets no pass, so recordPair just sets up its targets and
    // framebuffer.
    if (!list.empty()) {
        S.instanceLists.push_back(std::move(list));
        S.passes.push_back({static_cast<std::uint32_t>(S.instanceLists.size() - 1), 0});
    }
}

// Makes the pair's private colour and depth targets match the real ones, so that
// recordDrawAlphaRun can copy textures straight across. Both real targets must exist. The copies
// are kept from frame to frame while size, colour format and colour sample count are unchanged.
void FramebufferRenderer::prepareCopyTargets(RenderWorker& worker, PairRenderState& S, FramebufferStorage& storage) {
    RenderTarget& color = *storage.colorTarget;
    RenderTarget& depth = *storage.depthTarget;
    const bool keep = S.copyColorTarget && S.copyDepthTarget && S.copyColorTarget->width == color.width &&
                      S.copyColorTarget->height == color.height && S.copyDepthTarget->width == depth.width &&
                      S.copyDepthTarget->height == depth.height && S.copyColorTarget->format == color.format &&
                      S.copyColorTarget->multisampling.sampleCount == color.multisampling.sampleCount;
    if (keep) return;
    // The set and the storage name the old targets, so they are dropped before those targets are
    // replaced.
    S.copyColorSet.reset();
    S.copyStorage.reset();
    // The last argument is true when the colour format differs from the one used without HDR,
    // which gives the copy the same format as its source.
    S.copyColorTarget = std::make_unique<RenderTarget>(0, RenderTarget::colorUsage, color.multisampling,
                                                       color.format != colorTargetFormat(false));
    S.copyDepthTarget = std::make_unique<RenderTarget>(0, RenderTarget::depthUsage, depth.multisampling, false);
    S.copyColorTarget->resize(worker, color.width, color.height);
    S.copyDepthTarget->resize(worker, depth.width, depth.height);
    S.copyStorage = std::make_unique<FramebufferStorage>();
    FramebufferStorage::make(*S.copyStorage, *worker.device, {}, S.copyColorTarget.get(), S.copyDepthTarget.get());
    S.copyColorSet = std::make_unique<SingleTextureDescriptorSet>(worker.device);
    // Written once per rebuild, as the composite reads this same texture until the targets are
    // replaced again.
    S.copyColorSet->get()->setTexture(S.copyColorSet->texture, S.copyColorTarget->texture.get(),
                                      RenderTextureLayout::SHADER_READ, S.copyColorTarget->textureView.get());
}

// Gives the textures of records first to first + count - 1 their slots and writes scales, sizes
// and flags into the patch records. takeTextureCacheState must have run before it in the frame: it
// supplies the free slots and the texture count and empties the bind lists that this method
// appends to.
void FramebufferRenderer::prepareDrawTextures(Workload& workload, std::uint32_t first, std::uint32_t count,
                                              FramebufferManager& framebufferManager, TextureCache& textureCache,
                                              std::uint64_t submissionFrame) {
    DrawData& data = workload.drawData;
    // New patch records start zeroed and existing ones keep their bytes, which matters because
    // flags are changed bit by bit below.
    if (data.texturePatchRecords.size() < data.textureRecords.size()) {
        data.texturePatchRecords.resize(data.textureRecords.size(), {});
    }
    for (std::uint32_t i = first; i < first + count && i < data.textureRecords.size(); i++) {
        const TextureRecord& record = data.textureRecords[i];
        // A record not in use takes no slot, and assignTextureWindows skips it by the same test.
        if (record.inUse == 0) continue;
        auto& params = data.texturePatchRecords[i];
        if (record.fromFramebuffer != 0) {
            const auto found = framebufferManager.tileCopies.find(record.hash);
            if (found == framebufferManager.tileCopies.end()) continue;
            const TileCopy& copy = found->second;
            // The ratio of the copy's size to the record's: a copy 128 wide for a record 32 wide
            // gives 4. The divisor is at least 1, so a zero size does not divide by zero.
            const float raw[2] = {static_cast<float>(copy.width) / std::max<float>(1.0f, record.width),
                                  static_cast<float>(copy.height) / std::max<float>(1.0f, record.height)};
            put(params, TextureParams::rawScale, raw);
            put(params, TextureParams::finalScale, raw);
            put(params, TextureParams::offsetWords, copy.reinterpretPairs);
            std::uint32_t slot;
            // Prefers a slot the cache has free and otherwise adds one past the end. Both lists
            // belong to this renderer's snapshot, so the cache's own map is unchanged and the slot
            // is borrowed for this frame alone.
            if (!freeSlots.empty()) {
                slot = freeSlots.back();
                freeSlots.pop_back();
            } else {
                slot = textureCount++;
            }
            // The bind is written into the array by updateTextureArray and the barrier is recorded
            // by recordSetup. Both hold the copy's texture as a plain pointer, so the copy has to
            // outlive them.
            framebufferTextureBinds.push_back({copy.texture.get(), slot, nullptr});
            framebufferTextureBarriers.push_back({copy.texture.get(), RenderTextureLayout::SHADER_READ});
            put(params, TextureParams::slot, slot);
            const float sizes[3] = {static_cast<float>(copy.width), static_cast<float>(copy.height), 1.0f};
            put(params, TextureParams::sizes, sizes);
            std::uint32_t flags = flagsOf(params);
            // From flags of 0, a copy without source overlap ends with bits 0, 1 and 2 set, which
            // is 7; with overlap it ends with 6.
            flags = setBit(flags, 0, record.sourceOverlap == 0);
            flags = setBit(setBit(flags, 1, true), 2, true);
            flags = setBit(setBit(flags, 3, false), 4, false);
            put(params, TextureParams::flags, flags);
        } else {
            TextureSlotMap::UseResult use;
            textureCache.useTextureDetailed(record.hash, submissionFrame, use);
            // The shaders move a shifted replacement's coordinates by half a texel; the game's own
            // texture is never moved.
            const bool slotBit = use.shifted;
            put(params, TextureParams::finalScale, use.scale);
            put(params, TextureParams::rawScale, use.scale);
            const std::array<std::int32_t, 4> offsets = {0, 0, -1, -1};
            put(params, TextureParams::offsetWords, offsets);
            put(params, TextureParams::slot, use.slot);
            put(params, TextureParams::sizes, use.sizes);
            std::uint32_t flags = flagsOf(params);
            // From flags of 0, a replacement with mips sets bits 1 and 4, giving 18, and a shifted
            // one adds bit 5 for 50. The game's own texture sets bit 3 alone, giving 8, when it
            // exceeds TMEM.
            flags = setBit(setBit(flags, 0, false), 2, false);
            flags = setBit(flags, 1, use.hasReplacement);
            flags = setBit(flags, 3, !use.hasReplacement && record.exceedsTMEM != 0);
            flags = setBit(flags, 4, use.replacementHasMips);
            flags = setBit(flags, 5, slotBit);
            put(params, TextureParams::flags, flags);
        }
    }
}

// Copies the cache's slot tables under its lock, so the later steps of the frame see one
// consistent state without holding it. The tables hold plain pointers to cache entries, which
// therefore have to stay alive while they are in use here.
void FramebufferRenderer::takeTextureCacheState(TextureCache& textureCache) {
    {
        std::lock_guard lock(textureCache.textureMutex);
        const TextureSlotMap& map = textureCache.slotMap;
        slotVersions = map.slotVersions;
        slotTextures = map.slotTextures;
        replacementTextures = map.replacementTextures;
        freeSlots = map.freeSlots;
        // One past the last cached slot, which is the number prepareDrawTextures hands out next
        // when no slot is free.
        textureCount = static_cast<std::uint32_t>(slotTextures.size());
        cacheVersion = map.version;
        replacementsEnabled = map.replacementsEnabled.load();
    }
    // Last frame's binds are forgotten here, but m_boundFramebufferSlots still remembers their
    // slot numbers, so updateTextureArray can restore those slots.
    framebufferTextureBinds.clear();
    framebufferTextureBarriers.clear();
}

const rhi::RenderBuffer* FramebufferRenderer::bufferOrDummy(const rhi::RenderBuffer* buffer) const {
    return buffer != nullptr ? buffer : m_dummyBuffer.get();
}

// Uploads the index records and frame constants, then updates the descriptor sets. All pairs must
// have been added and all textures prepared by now, since later additions would be in neither the
// uploads nor the windows.
void FramebufferRenderer::uploadDrawData(RenderWorker& worker, const Workload& workload) {
    std::vector<BufferUpload> uploads;
    uploads.push_back({drawIndexRecords.data(), {0, drawIndexRecords.size()}, sizeof(DrawIndexRecord), Flag::STORAGE,
                       {}, &m_drawIndexTarget});
    uploads.push_back({&frameConstants, {0, 1}, sizeof(FrameConstants), Flag::CONSTANT, {}, &m_frameConstantTarget});
    // Submitted before the sets are written, because updateTextureArray binds the default buffers
    // of the two targets given to this upload. recordSetup waits for it before recording its
    // copies.
    m_uploader->submit(worker, uploads);
    updateTextureArray(worker, workload);

    // The set is made once, but its buffers are written again on each call because a workload can
    // bring different ones.
    if (!m_vertexTestSet) m_vertexTestSet = std::make_unique<VertexTestDescriptorSet>(worker.device);
    rhi::RenderDescriptorSet& set = *m_vertexTestSet->get();
    // A position is one 16-byte element, an index one 4-byte element; these must match the element
    // sizes the shader reads.
    const rhi::RenderBufferStructuredView positions{16, 0};
    const rhi::RenderBufferStructuredView words{4, 0};
    const rhi::RenderBuffer* positionBuffer = workload.vertexOutputs[VertexOutput::positions].buffer.get();
    set.setBuffer(m_vertexTestSet->buffers[0], bufferOrDummy(positionBuffer), 0, &positions);
    set.setBuffer(m_vertexTestSet->buffers[1], bufferOrDummy(m_indexView.buffer.ref), 0, &words);
    set.setBuffer(m_vertexTestSet->storageBuffer, bufferOrDummy(m_vertexTestIndexBuffer), 0, &words);
}

// Writes a texture into the main array. The write counter covers calls that get past the capacity
// test, while dummies put straight into the set are not counted.
void FramebufferRenderer::writeTextureSlot(std::uint32_t slot, const rhi::RenderTexture* texture,
                                           const rhi::RenderTextureView* view) {
    // Slots past the array are drawn through windows (assignTextureWindows).
    if (slot >= m_textureArray->capacity) return;
    m_textureArray->get()->setTexture(m_textureArray->textures + slot, texture, RenderTextureLayout::SHADER_READ, view);
    textureSlotWrites += 1;
}

// Brings the raster set, the main texture array and its TMEM twin up to date. Slots are written in
// three stages that must keep their order: changed cache slots, slots a framebuffer copy has left,
// then this frame's framebuffer copies, which take precedence. Windows come last because they read
// the outcome.
void FramebufferRenderer::updateTextureArray(RenderWorker& worker, const Workload& workload) {
    const std::uint32_t n = textureCount;
    bool rewrite = false;
    // The array is rebuilt when it cannot hold the textures plus one spare and can still grow.
    // With a capacity of 512 and 512 textures it needs 513, so it is rebuilt unless 512 is already
    // the declared limit; windows then cover anything past the end.
    if (!m_textureArray || (m_textureArray->capacity < n + 1 && m_textureArray->capacity < m_textureArrayDeclared)) {
        const std::uint32_t capacity = textureArrayCapacity(n, m_textureArrayDeclared);
        m_textureArray = std::make_unique<TextureArrayDescriptorSet>(worker.device, capacity, m_textureArrayDeclared);
        // The same capacity as the colour array, because one slot number indexes both.
        m_tmemArray = std::make_unique<TextureArrayDescriptorSet>(worker.device, capacity, m_textureArrayDeclared);
        rewrite = true;
        // Every slot starts on the dummy texture. Without descriptor indexing the arrays are bound
        // whole, so the slots past the capacity hold it too: the raster shaders index them all.
        const std::uint32_t written =
            worker.device->getCapabilities().descriptorIndexing ? m_textureArray->capacity : m_textureArrayDeclared;
        for (std::uint32_t slot = 0; slot < written; slot++) {
            m_textureArray->get()->setTexture(m_textureArray->textures + slot, m_dummyColor.get(),
                                              RenderTextureLayout::SHADER_READ, m_dummyColorView.get());
            m_tmemArray->get()->setTexture(m_tmemArray->textures + slot, m_dummyTMEM.get(),
                                           RenderTextureLayout::SHADER_READ);
        }
    } else if (replacementsEnabled != m_appliedReplacements) {
        // Switching replacements changes which texture cachedSlotTextures picks even for a slot
        // whose version has not moved, so the version test alone would miss it.
        rewrite = true;
    }
    if (rewrite) {
        // Forgetting the versions forces the loop below to treat the cached slots as unwritten.
        m_writtenVersions.clear();
        m_writtenCacheVersion = 0;
        m_appliedReplacements = replacementsEnabled;
    }

    rhi::RenderDescriptorSet& set = *m_rasterSet->get();
    // Turns a binding number into the set's own index and binds the dummy for a missing buffer.
    // The offset in the view is 0, so each buffer is read from its start.
    const auto structured = [&](std::uint32_t binding, const rhi::RenderBuffer* buffer, std::uint32_t stride) {
        const rhi::RenderBufferStructuredView view{stride, 0};
        set.setBuffer(m_rasterSet->indexOf(binding), bufferOrDummy(buffer), 0, &view);
    };
    set.setBuffer(m_rasterSet->indexOf(1), bufferOrDummy(m_frameConstantTarget.defaultBuffer.get()),
                  sizeof(FrameConstants));
    structured(2, streamBuffer(workload, static_cast<std::size_t>(Stream::drawParams)), drawParamsSize);
    structured(3, streamBuffer(workload, UploadTargetIndex::tileRecords), sizeof(TileRecord));
    structured(4, streamBuffer(workload, UploadTargetIndex::texturePatchRecords), textureParamsSize);
    structured(5, m_drawIndexTarget.defaultBuffer.get(), sizeof(DrawIndexRecord));
    structured(6, streamBuffer(workload, UploadTargetIndex::renderParams), sizeof(DrawRenderParams));

    // Slots new to this frame start at version 0, and versions past the current count are dropped,
    // so a slot that returns later is compared afresh.
    m_writtenVersions.resize(n, 0);
    // An unchanged cache version skips the whole pass; otherwise just the slots whose own version
    // moved are written. A rewrite overrides both tests.
    if (cacheVersion != m_writtenCacheVersion || rewrite) {
        for (std::uint32_t i = 0; i < slotVersions.size() && i < n; i++) {
            if (slotVersions[i] == m_writtenVersions[i] && !rewrite) continue;
            m_writtenVersions[i] = slotVersions[i];
            writeCachedSlot(i);
        }
        m_writtenCacheVersion = cacheVersion;
    }
    // A framebuffer copy bound last frame may be destroyed before the next: a slot it held and this
    // frame does not bind goes back to what the cache has there.
    for (const std::uint32_t slot : m_boundFramebufferSlots) {
        const bool boundAgain = std::any_of(framebufferTextureBinds.begin(), framebufferTextureBinds.end(),
                                            [slot](const TextureBind& bind) { return bind.slot == slot; });
        if (!boundAgain) writeCachedSlot(slot);
    }
    m_boundFramebufferSlots.clear();
    for (const TextureBind& bind : framebufferTextureBinds) {
        writeTextureSlot(bind.slot, bind.texture, bind.view);
        // Version 0 records that the slot no longer holds the cached texture, so a later pass that
        // finds another version in the cache writes it again.
        if (bind.slot < m_writtenVersions.size()) m_writtenVersions[bind.slot] = 0;
        m_boundFramebufferSlots.push_back(bind.slot);
    }
    // Has to follow the slot writes and any rebuild, since it depends on the final capacity and on
    // this frame's framebuffer binds.
    assignTextureWindows(worker, workload);
}

// Puts what the cache has for a slot into both arrays, with a dummy in place of whichever image is
// absent. A slot past the capacity is left alone in both.
void FramebufferRenderer::writeCachedSlot(std::uint32_t i) {
    const SlotTextures cached = cachedSlotTextures(i);
    // An emptied slot shows the dummy again: its texture and views go with the evicted entry, and
    // where the arrays are bound whole every slot must name a live image.
    if (cached.texture != nullptr) {
        writeTextureSlot(i, cached.texture, nullptr);
    } else if (i < m_textureArray->capacity) {
        m_textureArray->get()->setTexture(m_textureArray->textures + i, m_dummyColor.get(),
                                          RenderTextureLayout::SHADER_READ, m_dummyColorView.get());
    }
    // The slot's TMEM image, which draws that decode TMEM themselves read.
    if (i < m_tmemArray->capacity) {
        m_tmemArray->get()->setTexture(m_tmemArray->textures + i,
                                       cached.tmem != nullptr ? cached.tmem : m_dummyTMEM.get(),
                                       RenderTextureLayout::SHADER_READ);
    }
}

// A framebuffer copy bound this frame wins over the cache, matching the order in which
// updateTextureArray writes the main array. Such a result has no TMEM image, and its user puts the
// dummy there.
FramebufferRenderer::SlotTextures FramebufferRenderer::slotTexturesOf(std::uint32_t slot) const {
    SlotTextures found;
    for (const TextureBind& bind : framebufferTextureBinds) {
        if (bind.slot == slot) {
            found.texture = bind.texture;
            found.view = bind.view;
            return found;
        }
    }
    return cachedSlotTextures(slot);
}

// A slot that is empty or beyond the table gives an empty result, which callers turn into the
// dummies.
FramebufferRenderer::SlotTextures FramebufferRenderer::cachedSlotTextures(std::uint32_t slot) const {
    SlotTextures found;
    const TextureEntry* entry = slot < slotTextures.size() ? slotTextures[slot] : nullptr;
    if (entry == nullptr) return found;
    // The replacement is used only while replacements are on and the slot has one; otherwise the
    // game's texture stands.
    if (replacementsEnabled && slot < replacementTextures.size() && replacementTextures[slot] != nullptr) {
        found.texture = replacementTextures[slot]->texture.get();
    } else {
        found.texture = entry->texture.get();
    }
    // The TMEM image comes from the game's entry even when a replacement is shown, and counts only
    // if the entry holds a full 4,096 bytes.
    if (entry->tmemTexture != nullptr && entry->tmemBytes.size() == 4096) found.tmem = entry->tmemTexture.get();
    return found;
}

// Gives a window to draws whose slots the main array cannot reach. In m_instanceWindows 0 means
// the main array and k means m_windows[k - 1]. Instances are visited in recording order, so
// neighbouring draws tend to share a window and fewer set changes are needed.
void FramebufferRenderer::assignTextureWindows(RenderWorker& worker, const Workload& workload) {
    // Cleared before the early return, so no window number from an earlier frame survives.
    m_instanceWindows.assign(instances.size(), 0);
    m_windowsUsed = 0;
    // Without descriptor indexing the array ends at the declared count; every slot fits otherwise.
    if (textureCount <= m_textureArray->capacity) return;
    const DrawData& data = workload.drawData;
    const std::uint32_t size = m_textureArrayDeclared;
    for (std::size_t i = 0; i < instances.size() && i < drawIndexRecords.size(); i++) {
        const RasterInstanceKind kind = instances[i].kind;
        if (kind != RasterInstanceKind::triangles && kind != RasterInstanceKind::rectangles &&
            kind != RasterInstanceKind::rawTriangleRectangles) {
            continue;
        }
        const DrawIndexRecord& record = drawIndexRecords[i];
        // These starting values make low greater than high when a draw has no texture in use, and
        // such a draw stays on the main array.
        std::uint32_t low = ~0u;
        std::uint32_t high = 0;
        for (std::uint32_t t = record.firstTile;
             t < record.firstTile + record.tileCount && t < data.textureRecords.size() &&
             t < data.texturePatchRecords.size();
             t++) {
            if (data.textureRecords[t].inUse == 0) continue;
            std::uint32_t slot;
            std::memcpy(&slot, data.texturePatchRecords[t].data() + TextureParams::slot, 4);
            low = std::min(low, slot);
            high = std::max(high, slot);
        }
        // A draw whose highest slot fits the main array needs no window. One that straddles the
        // end does, and its window starts at its lowest slot so that both parts are reachable.
        if (low > high || high < m_textureArray->capacity) continue;
        // The draws run in order: a window serves the following draws while their slots fit in it.
        if (m_windowsUsed == 0 || low < m_windows[m_windowsUsed - 1].base ||
            high >= m_windows[m_windowsUsed - 1].base + size) {
            if (high - low >= size && !m_windowOverflowTold) {
                // One draw's textures lie further apart than the array holds: its later tiles
                // sample the window's last texture.
                m_windowOverflowTold = true;
                zvk::diagnostics::append_support_log("renderer_textures=window-overflow");
            }
            // Window objects are kept and reused in later frames; a new base is all that makes one
            // ready for another range.
            if (m_windows.size() <= m_windowsUsed) m_windows.emplace_back();
            m_windows[m_windowsUsed].base = low;
            m_windowsUsed += 1;
        }
        // The count has already been raised, so this is the one-based number of the newest window,
        // whether it was just opened or is being shared.
        m_instanceWindows[i] = m_windowsUsed;
    }

    // Each window taken holds the slots from its base on; the rest of it, the dummy textures.
    for (std::uint32_t w = 0; w < m_windowsUsed; w++) {
        TextureWindow& window = m_windows[w];
        if (!window.textures) {
            window.textures = std::make_unique<TextureArrayDescriptorSet>(worker.device, size, size);
            window.tmem = std::make_unique<TextureArrayDescriptorSet>(worker.device, size, size);
        }
        // All slots are written on each use, because the base and the textures behind it can
        // differ from the frame before. Element e stands for slot base + e.
        for (std::uint32_t e = 0; e < size; e++) {
            const SlotTextures slot = slotTexturesOf(window.base + e);
            const bool drawn = slot.texture != nullptr;
            window.textures->get()->setTexture(window.textures->textures + e, drawn ? slot.texture : m_dummyColor.get(),
                                               RenderTextureLayout::SHADER_READ,
                                               drawn ? slot.view : m_dummyColorView.get());
            window.tmem->get()->setTexture(window.tmem->textures + e, slot.tmem != nullptr ? slot.tmem : m_dummyTMEM.get(),
                                           RenderTextureLayout::SHADER_READ);
        }
    }
}

// The slot number of the bound array's first element: with a base of 130, slot 140 is element 10.
// The main array's base is 0, as its slots and elements are the same.
std::uint32_t FramebufferRenderer::instanceTextureBase(std::uint32_t instance) const {
    const std::uint32_t window = instance < m_instanceWindows.size() ? m_instanceWindows[instance] : 0;
    return window == 0 ? 0 : m_windows[window - 1].base;
}

// Records what has to happen before the first pair: dummy transitions, uploads, vertex processing
// and the barriers for framebuffer copies. It must come after uploadDrawData, whose upload it
// waits for, and before recordPair in the same command list.
void FramebufferRenderer::recordSetup(RenderWorker& worker, const std::vector<BufferUploader*>& extraUploaders,
                                      VertexProcessingPass* vertexPass, VertexProcessingPass* secondVertexPass,
                                      OwnedGpuObjects* vertexOutputs) {
    rhi::RenderCommandList& list = *worker.commandList;
    // Each dummy is moved to its readable layout once and then stays there; the flag is cleared
    // again when createDummies makes a new one.
    if (!m_dummyColorBarrier && m_dummyColor) {
        textureBarriers(list, GRAPHICS | COMPUTE, {{m_dummyColor.get(), RenderTextureLayout::SHADER_READ}});
        m_dummyColorBarrier = true;
    }
    if (!m_dummyDepthBarrier && m_dummyDepth) {
        textureBarriers(list, GRAPHICS | COMPUTE, {{m_dummyDepth.get(), RenderTextureLayout::DEPTH_READ}});
        m_dummyDepthBarrier = true;
    }
    if (!m_dummyTMEMBarrier && m_dummyTMEM) {
        textureBarriers(list, GRAPHICS | COMPUTE, {{m_dummyTMEM.get(), RenderTextureLayout::SHADER_READ}});
        m_dummyTMEMBarrier = true;
    }
    // The upload has to be complete before the commands that copy from it are recorded.
    m_uploader->wait();
    for (BufferUploader* uploader : extraUploaders) uploader->copyBarriers(worker);
    m_uploader->copyBarriers(worker);
    for (BufferUploader* uploader : extraUploaders) uploader->recordCopies(worker);
    m_uploader->recordCopies(worker);
    // These barriers come before the vertex dispatches so that the dispatches can read what the
    // extra uploaders' copies wrote.
    for (BufferUploader* uploader : extraUploaders) uploader->readBarriers(worker);
    if (vertexOutputs != nullptr) {
        if (vertexPass != nullptr) vertexPass->recordDispatch(worker, m_shaderLibrary, *vertexOutputs);
        if (secondVertexPass != nullptr) secondVertexPass->recordSecondDispatch(worker, m_shaderLibrary, *vertexOutputs);
    }
    m_uploader->readBarriers(worker);
    // Remembered so that waitForUploads can reach them; they are not owned.
    m_extraUploaders = extraUploaders;
    if (!framebufferTextureBarriers.empty()) {
        // Makes the tile copies readable by shaders before any pair samples them.
        list.barriers(GRAPHICS | COMPUTE, nullptr, 0, framebufferTextureBarriers.data(),
                      static_cast<std::uint32_t>(framebufferTextureBarriers.size()));
    }
}

void FramebufferRenderer::waitForUploads() {
    m_uploader->wait();
    for (BufferUploader* uploader : m_extraUploaders) uploader->wait();
}

// Replays one pair's passes. The index must be below the number of pairs added this frame, because
// states past that still hold an earlier frame's lists and storage pointer.
void FramebufferRenderer::recordPair(RenderWorker& worker, std::uint32_t slotIndex) {
    PairRenderState& S = pairStates[slotIndex];
    FramebufferStorage& T = *S.storage;
    rhi::RenderCommandList& list = *worker.commandList;
    textureBarriers(list, GRAPHICS,
                    {{targetTexture(T.colorTarget), RenderTextureLayout::COLOR_WRITE},
                     {targetTexture(T.depthTarget), RenderTextureLayout::DEPTH_WRITE}});
    list.setFramebuffer(T.framebuffer.get());
    // Starts false to match the DEPTH_WRITE layout just set. recordInstances updates it, so the
    // next pass knows in which state depth was left.
    bool depthReadable = false;
    for (const PairRenderState::Pass& pass : S.passes) {
        // A pass starts with writable depth. Returning there takes both the barrier and the
        // writable framebuffer, since the read-only one may still be bound.
        if (depthReadable) {
            textureBarriers(list, GRAPHICS, {{targetTexture(T.depthTarget), RenderTextureLayout::DEPTH_WRITE}});
            list.setFramebuffer(T.framebuffer.get());
            depthReadable = false;
        }
        recordInstances(worker, S, T, S.instanceLists[pass.listIndex], depthReadable, false);
    }
}

// Draws a run of instances at one common opacity. The targets are copied, the run is drawn onto
// the copies as if opaque, and the copied colour is then composited over the real colour with the
// run's alpha. Overlapping draws in the run thus do not show through one another. The depth the
// run writes stays in the copy.
void FramebufferRenderer::recordDrawAlphaRun(RenderWorker& worker, PairRenderState& S, FramebufferStorage& T,
                                             const std::vector<std::uint32_t>& run, bool& depthReadable) {
    rhi::RenderCommandList& list = *worker.commandList;
    RenderTarget& color = *T.colorTarget;
    RenderTarget& depth = *T.depthTarget;
    RenderTarget& copyColor = *S.copyColorTarget;
    RenderTarget& copyDepth = *S.copyDepthTarget;
    // Copies and their layout changes cannot take place while a framebuffer is bound for drawing.
    list.setFramebuffer(nullptr);
    textureBarriers(list, COPY,
                    {{color.texture.get(), RenderTextureLayout::COPY_SOURCE},
                     {depth.texture.get(), RenderTextureLayout::COPY_SOURCE},
                     {copyColor.texture.get(), RenderTextureLayout::COPY_DEST},
                     {copyDepth.texture.get(), RenderTextureLayout::COPY_DEST}});
    list.copyTexture(copyColor.texture.get(), color.texture.get());
    list.copyTexture(copyDepth.texture.get(), depth.texture.get());
    textureBarriers(list, GRAPHICS,
                    {{color.texture.get(), RenderTextureLayout::COLOR_WRITE},
                     {copyColor.texture.get(), RenderTextureLayout::COLOR_WRITE},
                     {depth.texture.get(), RenderTextureLayout::DEPTH_WRITE},
                     {copyDepth.texture.get(), RenderTextureLayout::DEPTH_WRITE}});
    // The barriers above left the real depth writable whatever it was before, so the caller's flag
    // has to say so. The copy has a flag of its own, which the draws below may change without
    // affecting the pair.
    depthReadable = false;
    bool copyDepthReadable = false;
    list.setFramebuffer(S.copyStorage->framebuffer.get());
    // Grouping is turned off here; otherwise these instances would be found to have alpha and come
    // straight back to this method.
    recordInstances(worker, S, *S.copyStorage, run, copyDepthReadable, true);
    list.setFramebuffer(nullptr);
    textureBarriers(list, GRAPHICS, {{copyColor.texture.get(), RenderTextureLayout::SHADER_READ}});
    list.setFramebuffer(color.getFramebuffer(worker));
    const ShaderPipeline& composite = m_shaderLibrary.drawAlphaComposite;
    list.setGraphicsPipelineLayout(composite.layout.get());
    list.setPipeline(composite.pipeline.get());
    list.setGraphicsDescriptorSet(S.copyColorSet->get(), 0);
    // One value serves the whole run because recordInstances splits runs wherever drawAlpha
    // changes. The other three floats are filler.
    const float alpha[4] = {run.empty() ? 0.0f : instances[run.front()].drawAlpha, 0.0f, 0.0f, 0.0f};
    list.setGraphicsPushConstants(0, alpha);
    const rhi::RenderViewport viewport{0.0f, 0.0f, static_cast<float>(color.width), static_cast<float>(color.height),
                                       0.0f, 1.0f};
    const rhi::RenderRect scissor{0, 0, static_cast<std::int32_t>(color.width), static_cast<std::int32_t>(color.height)};
    list.setViewports(&viewport);
    // The composite covers the whole colour target, not just the run's area; elsewhere the copy
    // still holds the colour it was copied from.
    list.setScissors(&scissor);
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    list.setIndexBuffer(nullptr);
    // Three vertices drawn with no vertex or index buffer bound, so their positions must come from
    // the shader.
    list.drawInstanced(3, 1, 0, 0);
    // Returns to the pair's framebuffer. The pipeline, layout, sets and viewport are left changed,
    // which is fine because the next recordInstances call binds its own from scratch.
    list.setFramebuffer(T.framebuffer.get());
}

// Records the listed instances in order into T. D is passed in and out: true while T's depth is
// readable rather than writable, and it must match the real layout and framebuffer on entry.
// Unless grouping is disabled, a list with draw alpha is first split into runs that are recorded
// one at a time.
void FramebufferRenderer::recordInstances(RenderWorker& worker, PairRenderState& S, FramebufferStorage& T,
                                          const std::vector<std::uint32_t>& list, bool& D, bool groupingDisabled) {
    rhi::RenderCommandList& commands = *worker.commandList;
    if (!groupingDisabled && S.copyStorage && m_shaderLibrary.drawAlphaComposite.pipeline) {
        const bool anyAlpha = std::any_of(list.begin(), list.end(),
                                          [&](std::uint32_t i) { return instances[i].drawAlpha > 0.0f; });
        if (anyAlpha) {
            std::size_t start = 0;
            while (start < list.size()) {
                const RasterInstance& head = instances[list[start]];
                std::size_t end = start + 1;
                // A run ends where the alpha or the group changes. Alphas 0, 0, 0.5, 0.5, 0.5 with
                // groups 0, 0, 1, 1, 2 make runs of two, two and one, so the last two groups are
                // composited separately despite equal alpha.
                while (end < list.size() && instances[list[end]].drawAlpha == head.drawAlpha &&
                       instances[list[end]].alphaGroup == head.alphaGroup) {
                    end++;
                }
                const std::vector<std::uint32_t> run(list.begin() + static_cast<std::ptrdiff_t>(start),
                                                     list.begin() + static_cast<std::ptrdiff_t>(end));
                // Instances without alpha go straight to the pair's targets; the call passes true
                // so that it does not split them again.
                if (head.drawAlpha <= 0.0f) {
                    recordInstances(worker, S, T, run, D, true);
                } else {
                    recordDrawAlphaRun(worker, S, T, run, D);
                }
                start = end;
            }
            return;
        }
    }

    rhi::RenderTexture* depthTexture = targetTexture(T.depthTarget);
    // Without the raster layout no draw can be recorded (building the instances refused them); the
    // clears need none of the raster bindings.
    std::uint32_t boundWindow = 0;
    // The colour and TMEM arrays change together because a slot number is meant for both.
    const auto bindTextureWindow = [&](std::uint32_t window) {
        if (window == 0) {
            commands.setGraphicsDescriptorSet(m_textureArray->get(), 1);
            commands.setGraphicsDescriptorSet(m_tmemArray->get(), 2);
        } else {
            commands.setGraphicsDescriptorSet(m_windows[window - 1].textures->get(), 1);
            commands.setGraphicsDescriptorSet(m_windows[window - 1].tmem->get(), 2);
        }
        boundWindow = window;
    };
    // Binds the layout, sets and viewport that raster draws rely on. It has to be called again
    // after anything that binds state of its own, and it always returns to the main array, leaving
    // a draw that needs a window to bind it.
    const auto bindRasterState = [&] {
        if (T.colorTarget == nullptr || m_rasterLayout == nullptr) return;
        commands.setGraphicsPipelineLayout(m_rasterLayout);
        commands.setGraphicsDescriptorSet(m_rasterSet->get(), 0);
        bindTextureWindow(0);
        commands.setGraphicsDescriptorSet(D ? S.setA->get() : S.setB->get(), 3);
        commands.setViewports(&S.viewport);
    };
    // Switches depth back to an attachment that can be written. The layout, the framebuffer and
    // set 3 change with the flag; set B takes over so that the target is no longer bound for
    // sampling.
    const auto ensureDepthWritable = [&] {
        if (!D) return;
        textureBarriers(commands, GRAPHICS, {{depthTexture, RenderTextureLayout::DEPTH_WRITE}});
        commands.setFramebuffer(T.framebuffer.get());
        D = false;
        if (m_rasterLayout != nullptr) commands.setGraphicsDescriptorSet(S.setB->get(), 3);
    };
    // The reverse switch: with the read-only framebuffer, depth can still be tested while set A
    // lets shaders sample the same image. There must be a depth target, which both callers check
    // first.
    const auto ensureDepthReadable = [&] {
        if (D) return;
        textureBarriers(commands, GRAPHICS, {{depthTexture, RenderTextureLayout::DEPTH_READ}});
        commands.setFramebuffer(T.readOnlyDepthFramebuffer.get());
        D = true;
        if (m_rasterLayout != nullptr) commands.setGraphicsDescriptorSet(S.setA->get(), 3);
    };

    // Starts empty, so the first draw binds its buffers, scissor and pipeline whatever an earlier
    // call left.
    Recording bound;
    bindRasterState();
    for (const std::uint32_t i : list) {
        const RasterInstance& I = instances[i];
        switch (I.kind) {
        case RasterInstanceKind::triangles:
        case RasterInstanceKind::rawTriangleRectangles:
        case RasterInstanceKind::rectangles: {
            if (EnhancedShadowRenderer& shadows = enhancedShadowRenderer(); shadows.isReceiverDraw(I)) {
                // The enhanced shadow's receiver replaces the game's draw; it tests the depth the
                // pair wrote and binds state of its own.
                ensureDepthWritable();
                shadows.drawReceiver(worker, T.colorTarget, T.depthTarget, T.framebuffer.get(), S.constantBuffer.get(),
                                     S.viewport, I);
                // The receiver has bound state of its own, so the record of what is bound no
                // longer holds and the raster state has to be set again.
                bound = Recording{};
                bindRasterState();
                continue;
            }
            const bool vertexTestIndices = (I.flags & RasterInstanceFlag::vertexTestIndices) != 0;
            // Rebinds when the kind changes, or when triangles switch between the plain indices
            // and those written by the vertex test. Rectangles use no index buffer, so the second
            // test does not concern them.
            if (I.kind != bound.kind ||
                (I.kind == RasterInstanceKind::triangles && vertexTestIndices != bound.vertexTestIndices)) {
                if (I.kind == RasterInstanceKind::triangles) {
                    commands.setVertexBuffers(0, m_triangleStreams.data(), 3, m_inputSlots.data());
                    commands.setIndexBuffer(vertexTestIndices ? &m_vertexTestIndexView : &m_indexView);
                } else {
                    commands.setVertexBuffers(0, m_rectangleStreams.data(), 3, m_inputSlots.data());
                    commands.setIndexBuffer(nullptr);
                }
                bound.kind = I.kind;
                bound.vertexTestIndices = vertexTestIndices;
            }
            // An empty scissor would draw nothing: with left and right both 40, for instance, no
            // pixel lies inside.
            if (!(I.scissor[0] < I.scissor[2] && I.scissor[1] < I.scissor[3])) continue;
            const auto L = static_cast<std::uint32_t>(I.draw.params.otherMode);
            // Both bits of 0xC00 must be set to ask for readable depth; 0x400 alone does not. A
            // draw that meets neither condition keeps the current state, which saves a barrier and
            // a framebuffer change.
            if ((L & 0xC00) == 0xC00 && !D && depthTexture != nullptr) {
                ensureDepthReadable();
            } else if (((L & 0x20) != 0 || I.drawAlpha > 0.0f) && D) {
                ensureDepthWritable();
            }
            const rhi::RenderRect scissor{I.scissor[0], I.scissor[1], I.scissor[2], I.scissor[3]};
            if (std::memcmp(&scissor, &bound.scissor, sizeof(scissor)) != 0) {
                commands.setScissors(&scissor);
                bound.scissor = scissor;
            }
            // Pipelines are compared by pointer, so consecutive draws with the same one set it
            // once.
            if (I.draw.pipeline != bound.pipeline) {
                commands.setPipeline(I.draw.pipeline);
                bound.pipeline = I.draw.pipeline;
            }
            // Zero, the main array, for an instance without an assignment. The comparison also
            // brings the main array back after a draw that used a window.
            const std::uint32_t window = i < m_instanceWindows.size() ? m_instanceWindows[i] : 0;
            if (window != boundWindow && m_rasterLayout != nullptr) bindTextureWindow(window);
            // Two 32-bit indices, two words of padding and four floats make 32 bytes, which the
            // assertion below checks. The instance number is the frame-wide one, not the position
            // in this list.
            struct {
                std::uint32_t instance;
                std::uint32_t textureBase;  // the first slot of the bound array
                std::uint32_t unused[2];
                float viewportScale[2];
                float viewportOffset[2];
            } push{i, instanceTextureBase(i), {}, {I.viewportScale[0], I.viewportScale[1]},
                   {I.viewportOffset[0], I.viewportOffset[1]}};
            static_assert(sizeof(push) == 32);
            commands.setGraphicsPushConstants(0, &push);
            // The first value is already an index or vertex number, while the count is in
            // triangles: first 30 and count 2 draw elements 30 to 35.
            const auto draw = [&] {
                if (I.kind == RasterInstanceKind::triangles) {
                    commands.drawIndexedInstanced(3 * I.count, 1, I.first, 0, 0);
                } else {
                    commands.drawInstanced(3 * I.count, 1, I.first, 0);
                }
            };
            draw();
            // The noise passes draw the same geometry again with the same push constants and sets;
            // only the pipeline changes. One variant needs a single extra draw, the other two.
            if ((I.flags & RasterInstanceFlag::noisePasses) != 0) {
                if ((I.flags & RasterInstanceFlag::singleNoisePipeline) != 0) {
                    commands.setPipeline(requireRasterPipeline(m_noisePipelines[2]));
                    draw();
                } else {
                    commands.setPipeline(requireRasterPipeline(m_noisePipelines[0]));
                    draw();
                    commands.setPipeline(requireRasterPipeline(m_noisePipelines[1]));
                    draw();
                }
                // A noise pipeline is bound now, so the remembered one is forgotten and the next
                // draw has to set its own.
                bound.pipeline = nullptr;
            }
            break;
        }
        case RasterInstanceKind::clear: {
            // With a colour target the clear applies to colour; depth is cleared only when the
            // pair has no colour target.
            const RenderTarget* target = T.colorTarget != nullptr ? T.colorTarget : T.depthTarget;
            if (target == nullptr) break;
            const rhi::RenderRect rect{I.clear.rect[0], I.clear.rect[1], I.clear.rect[2], I.clear.rect[3]};
            // A rectangle equal to the full target is passed as no rectangle at all, which clears
            // the entire attachment.
            const bool whole = rect.left == 0 && rect.top == 0 &&
                               rect.right == static_cast<std::int32_t>(target->width) &&
                               rect.bottom == static_cast<std::int32_t>(target->height);
            const rhi::RenderRect* rects = whole ? nullptr : &rect;
            const std::uint32_t rectCount = whole ? 0 : 1;
            if (T.colorTarget != nullptr) {
                commands.clearColor(0, {I.clear.color[0], I.clear.color[1], I.clear.color[2], I.clear.color[3]}, rects,
                                    rectCount);
            } else {
                // For a depth clear, the first colour component carries the depth value.
                commands.clearDepth(true, false, I.clear.color[0], 0, rects, rectCount);
            }
            break;
        }
        case RasterInstanceKind::vertexTest: {
            // The test reads depth through set A, so a pair with a depth target must have it
            // readable first.
            if (depthTexture != nullptr) ensureDepthReadable();
            // Set A's background depth is the pair's depth target (a single-sampled dummy without
            // one): the test reads it through the pipeline of its sample count, since a
            // multisampled read of a single-sampled image is not valid.
            const bool multisampled = T.depthTarget != nullptr && T.depthTarget->multisampling.sampleCount > 1;
            const ShaderPipeline& test =
                multisampled ? m_shaderLibrary.rspVertexTestZMS : m_shaderLibrary.rspVertexTestZ;
            // Without the pipeline or the index buffer the test is left out, and the buffer keeps
            // whatever indices it held.
            if (!test.pipeline || m_vertexTestIndexBuffer == nullptr) break;
            // The dispatch writes the index buffer that later triangles with the vertexTestIndices
            // flag draw from. The barrier after the dispatch makes those draws wait for its
            // result.
            const rhi::RenderBufferBarrier toWrite{m_vertexTestIndexBuffer, rhi::RenderBufferAccess::WRITE};
            commands.barriers(COMPUTE, &toWrite, 1, nullptr, 0);
            // ensureDepthReadable covers the graphics stage alone, so the compute stage is added
            // here before the dispatch reads depth. With no depth target the barrier is dropped.
            textureBarriers(commands, GRAPHICS | COMPUTE, {{depthTexture, RenderTextureLayout::DEPTH_READ}});
            commands.setPipeline(test.pipeline.get());
            commands.setComputePipelineLayout(test.layout.get());
            commands.setComputePushConstants(0, &I.vertexTest, 0, sizeof(I.vertexTest));
            commands.setComputeDescriptorSet(m_vertexTestSet->get(), 0);
            // Set A is bound directly, since it is the one that can name the real depth target.
            commands.setComputeDescriptorSet(S.setA->get(), 1);
            commands.dispatch(1, 1, 1);
            const rhi::RenderBufferBarrier toRead{m_vertexTestIndexBuffer, rhi::RenderBufferAccess::READ};
            commands.barriers(GRAPHICS, &toRead, 1, nullptr, 0);
            // The dispatch has bound a pipeline, layout and sets of its own, so the raster
            // bindings are set again for the draws that follow.
            bindRasterState();
            break;
        }
        default:
            break;
        }
    }
    // Marks what was just drawn into as needing a resolve, so that a later request for the
    // resolved texture does not get older contents.
    if (T.colorTarget != nullptr) T.colorTarget->markForResolve();
    if (T.depthTarget != nullptr) T.depthTarget->markForResolve();
}

}  // namespace Kiln
