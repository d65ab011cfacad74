/*
 * Draws soft replacements for the game's blob shadows in two stages. Once per workload, render
 * looks up the recorded shadow frame, uploads its vertices, draws one height mask per actor and
 * maps each receiver's index range to its place in the frame. Later, raster draws are matched
 * against that map by isReceiverDraw, and drawReceiver draws the shadow in place of the matching
 * one. Ranges that cannot be drawn go into a suppressed set, so their draws are swallowed. Both
 * stages share the renderer's members, so render has to run before the workload's receiver draws.
 */
#include "render/core/enhanced_shadows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "render/core/descriptor_sets.h"
#include "render/core/draw_data.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/presentation_history.h"
#include "render/core/raster_instances.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/texture_descs.h"
#include "render/shaders/shader_bytecode.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {

using zvk::diagnostics::EnhancedShadowFrame;
using zvk::diagnostics::ShadowActor;
using zvk::diagnostics::ShadowReceiver;
using zvk::diagnostics::ShadowVertex;
using rhi::RenderTextureLayout;

/// The mask pass's set: the shadow vertices.
struct MaskDescriptorSet : DescriptorSetBuilder {
    // Used in two ways: with a null device to describe the set to the pipeline layout builder, and
    // with a real one to make a set that can be bound. Sharing the constructor keeps the layout
    // and the bound sets in step. The member initialisers run before this body, so the index
    // stored here is not overwritten by the zero below.
    explicit MaskDescriptorSet(rhi::RenderDevice* device = nullptr) {
        begin();
        vertices = add(rhi::RenderDescriptorRangeType::STRUCTURED_BUFFER, 1);
        end();
        create(device);
    }
    std::uint32_t vertices = 0;
};

/// A receiver's set: the shadow vertices, its actor's mask, the frame's screen positions and the
/// framebuffer parameters.
struct ReceiverDescriptorSet : DescriptorSetBuilder {
    // The bindings run from 1 to 4. The first three are written once per frame in render; the
    // framebuffer parameters are known only when a draw arrives, so drawReceiver writes them.
    explicit ReceiverDescriptorSet(rhi::RenderDevice* device = nullptr) {
        begin();
        vertices = add(rhi::RenderDescriptorRangeType::STRUCTURED_BUFFER, 1);
        heightMap = addTextures(2);
        screenPositions = add(rhi::RenderDescriptorRangeType::STRUCTURED_BUFFER, 3);
        framebuffer = add(rhi::RenderDescriptorRangeType::CONSTANT_BUFFER, 4);
        end();
        create(device);
    }
    std::uint32_t vertices = 0;
    std::uint32_t heightMap = 0;
    std::uint32_t screenPositions = 0;
    std::uint32_t framebuffer = 0;
};

namespace {

constexpr std::uint32_t vertexStride = sizeof(ShadowVertex);
// Bytes per element in the view of the workload's position buffer. It must match the layout that
// buffer is written with.
constexpr std::uint32_t screenPositionStride = 16;
constexpr std::uint32_t bothStages = rhi::RenderShaderStageFlag::VERTEX | rhi::RenderShaderStageFlag::PIXEL;

// Guest-derived ranges are checked before the GPU reads them.
bool rangeFits(std::uint64_t start, std::uint64_t count, std::uint64_t size) { return start + count <= size; }

// The actor index is tested first because the last test reads frame.actors with it. Ranges may end
// exactly at the vertex count: start 90 with count 10 fits 100 vertices, start 91 does not. The
// actor's caster range is not covered here; drawMask checks that one itself.
bool receiverFits(const EnhancedShadowFrame& frame, const ShadowReceiver& receiver) {
    return receiver.actor < frame.actors.size() &&
           rangeFits(receiver.vertex_start, receiver.index_count, frame.vertices.size()) &&
           rangeFits(frame.actors[receiver.actor].receiver_start, frame.actors[receiver.actor].receiver_count,
                     frame.vertices.size());
}

// Gives null when the library has no bytecode for this format, which createResources treats as a
// failure to set up.
std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice& device, ShaderId id, rhi::RenderShaderFormat format) {
    const ShaderBytecode code = shaderBytecode(id, format);
    if (code.data == nullptr) return nullptr;
    return device.createShader(code.data, code.size, shaderEntryPoint(id), format);
}

void barrier(rhi::RenderCommandList& list, rhi::RenderTexture* texture, RenderTextureLayout layout) {
    const rhi::RenderTextureBarrier transition{texture, layout};
    list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &transition, 1);
}

bool strictFailures() {
    // Read once, on the first failure, and kept for the life of the process, so a later change of
    // the settings has no effect.
    static const bool strict =
        zvk::diagnostics::enhanced_shadows_strict(zvk::diagnostics::interpolation_trace_enabled());
    return strict;
}

}  // namespace

// In strict mode this does not return: it prints the message, finishes the diagnostics while that
// is still possible, and throws. Otherwise it only adds to a counter, so callers must go on to a
// fallback of their own, and nothing they do after the call happens in strict mode. The length is
// passed to the print because a string_view need not end in a zero.
void enhancedShadowsFailure(std::string_view message) {
    if (strictFailures()) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        std::fflush(stderr);
        zvk::diagnostics::finish_interpolation_diagnostics();
        throw std::runtime_error(std::string(message));
    }
    zvk::diagnostics::unresolved_shadow_suppressions.fetch_add(1, std::memory_order_relaxed);
}

// The special members are defined here because destroying the mask's set needs the complete
// MaskDescriptorSet. Declaring a destructor removes the implicit moves, so they are defaulted by
// hand; render needs them to move a finished mask into m_actorMasks.
EnhancedShadowRenderer::ActorMask::ActorMask() = default;
EnhancedShadowRenderer::ActorMask::ActorMask(ActorMask&&) noexcept = default;
EnhancedShadowRenderer::ActorMask& EnhancedShadowRenderer::ActorMask::operator=(ActorMask&&) noexcept = default;
EnhancedShadowRenderer::ActorMask::~ActorMask() {
    // Users go before what they use: the framebuffer refers to the texture, so the texture is
    // released last.
    set.reset();
    framebuffer.reset();
    texture.reset();
}

EnhancedShadowRenderer::EnhancedShadowRenderer() = default;
EnhancedShadowRenderer::~EnhancedShadowRenderer() = default;

bool EnhancedShadowRenderer::createResources(rhi::RenderDevice& device, bool d3d12) {
    // The mask pipeline is made last and so doubles as the sign that setup is complete. If a step
    // fails, the next call starts again from the layouts. Once it exists, the d3d12 argument no
    // longer matters.
    if (m_maskPipeline) return true;
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, sizeof(EnhancedShadowConstants), bothStages);
    builder.addDescriptorSet(MaskDescriptorSet(nullptr));
    builder.end();
    m_maskLayout = builder.create(device);
    builder.begin();
    builder.addPushConstant(0, 0, sizeof(EnhancedShadowConstants), bothStages);
    builder.addDescriptorSet(ReceiverDescriptorSet(nullptr));
    builder.end();
    m_receiverLayout = builder.create(device);

    const rhi::RenderShaderFormat format = d3d12 ? rhi::RenderShaderFormat::DXIL : rhi::RenderShaderFormat::SPIRV;
    const auto maskVertex = makeShader(device, ShaderId::MaskVS, format);
    const auto maskPixel = makeShader(device, ShaderId::MaskPS, format);
    // The receiver shaders are kept as members because receiverPipeline builds pipelines from them
    // later, as new target formats turn up. The mask shaders serve a single pipeline and are
    // dropped on return.
    m_receiverVertexShader = makeShader(device, ShaderId::ReceiverVS, format);
    m_receiverPixelShader = makeShader(device, ShaderId::ReceiverPS, format);
    if (!m_maskLayout || !m_receiverLayout || !maskVertex || !maskPixel || !m_receiverVertexShader ||
        !m_receiverPixelShader) {
        return false;
    }

    // Each texel keeps the highest caster point that reaches it.
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_maskLayout.get();
    desc.vertexShader = maskVertex.get();
    desc.pixelShader = maskPixel.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = rhi::RenderFormat::R32_FLOAT;
    // Taking the maximum makes the result independent of the order of the triangles, so the mask
    // needs neither sorting nor a depth buffer: heights 3, 7 and 5 on one texel leave 7, whichever
    // comes first.
    rhi::RenderBlendDesc highest = opaqueBlend;
    highest.blendEnabled = true;
    highest.blendOp = highest.blendOpAlpha = rhi::RenderBlendOperation::MAX;
    desc.renderTargetBlend[0] = highest;
    m_maskPipeline = device.createGraphicsPipeline(desc);
    return m_maskPipeline != nullptr;
}

// Pipelines are made on first use and kept per combination of colour format, depth format and
// sample count. The map owns them and the caller gets a plain pointer. A failure returns null and
// is not stored, so the next draw with that key tries again.
rhi::RenderPipeline* EnhancedShadowRenderer::receiverPipeline(rhi::RenderDevice& device, const PipelineKey& key) {
    auto found = m_receiverPipelines.find(key);
    if (found != m_receiverPipelines.end()) return found->second.get();
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_receiverLayout.get();
    desc.vertexShader = m_receiverVertexShader.get();
    desc.pixelShader = m_receiverPixelShader.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = static_cast<rhi::RenderFormat>(key.colorFormat);
    // The shadow darkens colour only; the target's alpha keeps what the game wrote.
    rhi::RenderBlendDesc darken = sourceAlphaBlend;
    darken.renderTargetWriteMask =
        rhi::RenderColorWriteEnable::RED | rhi::RenderColorWriteEnable::GREEN | rhi::RenderColorWriteEnable::BLUE;
    desc.renderTargetBlend[0] = darken;
    desc.depthTargetFormat = static_cast<rhi::RenderFormat>(key.depthFormat);
    // The depth test accepts equal depth so that a shadow lying exactly on a drawn surface still
    // shows. Depth is not written, so the shadow cannot hide anything drawn after it.
    desc.depthEnabled = true;
    desc.depthWriteEnabled = false;
    desc.depthFunction = rhi::RenderComparisonFunction::LESS_EQUAL;
    desc.multisampling.sampleCount = key.sampleCount;
    auto made = device.createGraphicsPipeline(desc);
    // Taken before the move below, which leaves made empty.
    rhi::RenderPipeline* pipeline = made.get();
    if (made) m_receiverPipelines.emplace(key, std::move(made));
    return pipeline;
}

bool EnhancedShadowRenderer::uploadVertices(rhi::RenderDevice& device, const EnhancedShadowFrame& frame) {
    // At least one stride is requested, so a frame without vertices still gets a buffer of
    // non-zero size to bind.
    const std::uint64_t bytes = std::max<std::uint64_t>(vertexStride * frame.vertices.size(), vertexStride);
    // The buffer is replaced only when it is too small. A replacement leaves descriptors pointing
    // at the old one, which is why the mask and receiver sets are written again each frame after
    // this upload. On failure the capacity goes back to zero along with the buffer.
    if (!m_vertexBuffer || m_vertexCapacity < bytes) {
        rhi::RenderBufferDesc desc;
        desc.size = bytes;
        desc.heapType = rhi::RenderHeapType::UPLOAD;
        desc.flags = rhi::RenderBufferFlag::STORAGE;
        m_vertexBuffer = device.createBuffer(desc);
        m_vertexCapacity = m_vertexBuffer ? bytes : 0;
        if (!m_vertexBuffer) return false;
    }
    void* mapped = m_vertexBuffer->map();
    if (mapped == nullptr) return false;
    if (!frame.vertices.empty()) std::memcpy(mapped, frame.vertices.data(), vertexStride * frame.vertices.size());
    m_vertexBuffer->unmap();
    return true;
}

// Renders actor k into mask k; the two arrays share their index. It relies on the vertices being
// uploaded, m_alpha being set and no framebuffer being bound, since it begins with a layout
// change. It ends with the framebuffer unbound and the mask in SHADER_READ, the layout in which
// the receivers bind it.
void EnhancedShadowRenderer::drawMask(rhi::RenderCommandList& list, std::size_t k, const EnhancedShadowFrame& frame) {
    const ShadowActor& actor = frame.actors[k];
    ActorMask& mask = m_actorMasks[k];
    const rhi::RenderBufferStructuredView view{vertexStride, 0};
    mask.set->get()->setBuffer(mask.set->vertices, m_vertexBuffer.get(), m_vertexCapacity, &view);
    barrier(list, mask.texture.get(), RenderTextureLayout::COLOR_WRITE);
    list.setFramebuffer(mask.framebuffer.get());
    list.clearColor(0, {maskClear, maskClear, maskClear, maskClear});
    list.setPipeline(m_maskPipeline.get());
    list.setGraphicsPipelineLayout(m_maskLayout.get());
    list.setGraphicsDescriptorSet(mask.set->get(), 0);
    const rhi::RenderViewport viewport{0.0f, 0.0f, static_cast<float>(maskSize), static_cast<float>(maskSize),
                                       0.0f, 1.0f};
    const rhi::RenderRect scissor{0, 0, static_cast<std::int32_t>(maskSize), static_cast<std::int32_t>(maskSize)};
    list.setViewports(&viewport);
    list.setScissors(&scissor);
    EnhancedShadowConstants constants;
    constants.bounds = actor.bounds;
    constants.light = actor.light;
    constants.alpha = m_alpha;
    // The draw call below starts at vertex 0, so the place of the casters in the shared buffer
    // travels in this constant.
    constants.first = actor.caster_start;
    // An actor with a producer is drawn as a proxy of six vertices shaped by its current and
    // previous pose, and its caster range is ignored.
    const bool proxy = actor.has_producer != 0;
    if (proxy) {
        constants.proxyCurrent = actor.producer.pose;
        constants.proxyPrevious = actor.producer.previous_pose;
        constants.proxyShape = {actor.producer.last_size, actor.producer.previous_last_size, 1.0f, 0.0f};
    }
    list.setGraphicsPushConstants(0, &constants, 0, sizeof constants);
    // A caster range past the frame's vertices draws nothing: the mask stays clear.
    const bool castersFit = rangeFits(actor.caster_start, actor.caster_count, frame.vertices.size());
    const std::uint32_t vertices = proxy ? 6u : (castersFit ? actor.caster_count : 0u);
    if (vertices != 0) list.drawInstanced(vertices, 1, 0, 0);
    list.setFramebuffer(nullptr);
    barrier(list, mask.texture.get(), RenderTextureLayout::SHADER_READ);
}

void EnhancedShadowRenderer::render(RenderWorker& worker, bool d3d12, const Workload& workload, float weight) {
    // 1-2. The previous display frame's state goes; only a workload with a shadow frame has any.
    m_frame.reset();
    m_receiverMap.clear();
    m_suppressed.clear();
    // The record is looked up by the workload's address, so the caller must pass the very object
    // it was recorded for, not a copy.
    const std::shared_ptr<zvk::PresentationHistoryFrame> history =
        findTraceRecord(reinterpret_cast<std::uintptr_t>(&workload));
    if (!history || !history->shadowFrame) return;
    const std::shared_ptr<const EnhancedShadowFrame> frame = history->shadowFrame;

    // 3-6.
    for (const zvk::diagnostics::ShadowIndexRange& range : frame->unresolved_ranges)
        m_suppressed.insert({range.first_index, range.index_count});
    if (frame->unresolved_count != 0) enhancedShadowsFailure(EnhancedShadowMessage::unresolved);
    if (frame->receivers.empty()) return;
    const GPUBufferSlot& screenPositions = workload.vertexOutputs[VertexOutput::positions];
    // One bad receiver rejects the whole frame: no mask is drawn and each receiver's range is
    // suppressed.
    const bool receiversFit = std::all_of(frame->receivers.begin(), frame->receivers.end(),
                                          [&](const ShadowReceiver& r) { return receiverFits(*frame, r); });
    if (screenPositions.buffer == nullptr || !receiversFit) {
        enhancedShadowsFailure(EnhancedShadowMessage::invalidResources);
        for (const ShadowReceiver& receiver : frame->receivers)
            m_suppressed.insert({receiver.first_index, receiver.index_count});
        return;
    }

    // 7-8. Resources that only grow.
    rhi::RenderDevice& device = *worker.device;
    const bool ready = createResources(device, d3d12) && uploadVertices(device, *frame);
    if (ready) {
        // Masks are added only when texture, framebuffer and set all exist, so an entry in the
        // array is complete. A break leaves the array short, which the size check after these
        // loops notices. Masks from earlier frames are reused, so three actors after a frame with
        // five create nothing.
        while (m_actorMasks.size() < frame->actors.size()) {
            ActorMask mask;
            mask.texture = device.createTexture(
                texture2DDesc(maskSize, maskSize, rhi::RenderFormat::R32_FLOAT, rhi::RenderTextureFlag::RENDER_TARGET));
            if (!mask.texture) break;
            const rhi::RenderTexture* attachment = mask.texture.get();
            rhi::RenderFramebufferDesc framebuffer;
            framebuffer.colorAttachments = &attachment;
            framebuffer.colorAttachmentsCount = 1;
            mask.framebuffer = device.createFramebuffer(framebuffer);
            mask.set = std::make_unique<MaskDescriptorSet>(&device);
            if (!mask.framebuffer || mask.set->get() == nullptr) break;
            m_actorMasks.push_back(std::move(mask));
        }
        // Each receiver has its own set because receivers of different actors bind different masks
        // within the same command list.
        while (m_receiverSets.size() < frame->receivers.size()) {
            auto set = std::make_unique<ReceiverDescriptorSet>(&device);
            if (set->get() == nullptr) break;
            m_receiverSets.push_back(std::move(set));
        }
    }
    if (!ready || m_actorMasks.size() < frame->actors.size() || m_receiverSets.size() < frame->receivers.size()) {
        // Without its resources no receiver can be drawn; the game's blobs are left out as well.
        if (!m_resourcesFailed) {
            std::fprintf(stderr, "Enhanced shadows: resources could not be created\n");
            m_resourcesFailed = true;
        }
        for (const ShadowReceiver& receiver : frame->receivers)
            m_suppressed.insert({receiver.first_index, receiver.index_count});
        return;
    }

    // 9-10.
    m_frame = frame;
    // A weight outside the range is held at its nearest end, so 1.3 becomes 1.
    m_alpha = std::clamp(weight, 0.0f, 1.0f);
    m_frameId = history->frame;
    rhi::RenderCommandList& list = *worker.commandList;
    // The masks change layout and bind their own framebuffers, so the current one is released
    // first.
    list.setFramebuffer(nullptr);
    for (std::size_t k = 0; k < frame->actors.size(); ++k) drawMask(list, k, *frame);

    // 11.
    const rhi::RenderBufferStructuredView vertexView{vertexStride, 0};
    const rhi::RenderBufferStructuredView screenView{screenPositionStride, 0};
    for (std::uint32_t j = 0; j < frame->receivers.size(); ++j) {
        const ShadowReceiver& receiver = frame->receivers[j];
        ReceiverDescriptorSet& holder = *m_receiverSets[j];
        rhi::RenderDescriptorSet& set = *holder.get();
        set.setBuffer(holder.vertices, m_vertexBuffer.get(), m_vertexCapacity, &vertexView);
        set.setTexture(holder.heightMap, m_actorMasks[receiver.actor].texture.get(), RenderTextureLayout::SHADER_READ);
        set.setBuffer(holder.screenPositions, screenPositions.buffer.get(), screenPositions.capacity, &screenView);
        // The index j is the link between a draw, its receiver and its descriptor set. If two
        // receivers name the same range the later one wins: with receivers 0 and 2 on one range,
        // its draws use 2.
        m_receiverMap.insert_or_assign(ReceiverKey{receiver.first_index, receiver.index_count}, j);
    }

    // 12.
    zvk::diagnostics::write_interpolation_trace(
        "enhanced-shadow-render", m_frameId, static_cast<std::uint32_t>(frame->actors.size()),
        static_cast<std::int32_t>(frame->receivers.size()), maskSize, 0, m_alpha, frame->vertices.size(),
        workload.submissionId);
}

// Raster draws count triangles while the shadow frame counts indices, hence the factor of three: a
// draw of 12 triangles from index 300 gives {300, 36}.
EnhancedShadowRenderer::ReceiverKey EnhancedShadowRenderer::keyOf(const RasterInstance& draw) {
    return {draw.first, 3 * draw.count};
}

// Suppressed ranges count as receiver draws too, so that they reach drawReceiver and are swallowed
// there. They are tested without m_frame because render can fill them and still return before
// storing a frame.
bool EnhancedShadowRenderer::isReceiverDraw(const RasterInstance& draw) const {
    if (draw.kind != RasterInstanceKind::triangles) return false;
    const ReceiverKey key = keyOf(draw);
    return m_suppressed.contains(key) || (m_frame != nullptr && m_receiverMap.contains(key));
}

// Returns true on each path, including the failures, meaning that the draw has been dealt with and
// the game's own blob is not wanted. The order of the checks matters: suppressed ranges leave
// quietly, and only then is a draw that matches no receiver reported.
bool EnhancedShadowRenderer::drawReceiver(RenderWorker& worker, RenderTarget* colorTarget,
                                          const RenderTarget* depthTarget, const rhi::RenderFramebuffer* framebuffer,
                                          const rhi::RenderBuffer* framebufferParams,
                                          const rhi::RenderViewport& viewport, const RasterInstance& draw) {
    const ReceiverKey key = keyOf(draw);
    // 1-4.
    if (m_suppressed.contains(key)) return true;
    // Past this point the key is known to be in m_receiverMap and m_frame is set, which the
    // lookups further down depend on.
    if (!isReceiverDraw(draw)) {
        enhancedShadowsFailure(EnhancedShadowMessage::unexpectedReceiver);
        return true;
    }
    if ((draw.flags & RasterInstanceFlag::vertexTestIndices) != 0) {
        enhancedShadowsFailure(EnhancedShadowMessage::vertexDepthTest);
        return true;
    }
    if (colorTarget == nullptr || depthTarget == nullptr || colorTarget->texture == nullptr ||
        depthTarget->texture == nullptr || framebuffer == nullptr) {
        enhancedShadowsFailure(EnhancedShadowMessage::missingDepth);
        return true;
    }

    // 5-6.
    const bool scissorSet = draw.scissor[0] < draw.scissor[2] && draw.scissor[1] < draw.scissor[3];
    zvk::diagnostics::write_interpolation_trace("enhanced-shadow-draw", m_frameId, key.receiverId,
                                                static_cast<std::int32_t>(key.vertexCount), scissorSet ? 1u : 0u, 0,
                                                m_alpha, 0, 0);
    if (!scissorSet) return true;

    // 7-8.
    const std::uint32_t j = m_receiverMap.at(key);
    const ShadowReceiver& receiver = m_frame->receivers[j];
    const ShadowActor& actor = m_frame->actors[receiver.actor];
    rhi::RenderDevice& device = *worker.device;
    // Holds what differs between the targets a receiver can be drawn to; the rest of the pipeline
    // state is fixed in receiverPipeline.
    const PipelineKey pipelineKey{static_cast<std::uint32_t>(colorTarget->format),
                                  static_cast<std::uint32_t>(depthTarget->format),
                                  colorTarget->multisampling.sampleCount};
    rhi::RenderPipeline* pipeline = receiverPipeline(device, pipelineKey);
    if (pipeline == nullptr) return true;

    // 9-10.
    ReceiverDescriptorSet& holder = *m_receiverSets[j];
    holder.get()->setBuffer(holder.framebuffer, framebufferParams);
    rhi::RenderCommandList& list = *worker.commandList;
    list.setFramebuffer(framebuffer);
    list.setPipeline(pipeline);
    list.setGraphicsPipelineLayout(m_receiverLayout.get());
    list.setGraphicsDescriptorSet(holder.get(), 0);
    list.setViewports(&viewport);
    const rhi::RenderRect scissor{draw.scissor[0], draw.scissor[1], draw.scissor[2], draw.scissor[3]};
    list.setScissors(&scissor);
    EnhancedShadowConstants constants;
    constants.bounds = actor.bounds;
    constants.screen = {draw.viewportScale[0], draw.viewportScale[1], draw.viewportOffset[0], draw.viewportOffset[1]};
    constants.light = actor.light;
    constants.alpha = m_alpha;
    // Two ranges are passed: first is where this receiver's own vertices begin, while
    // receiverFirst and receiverCount span the receiver vertices of its whole actor. Both were
    // checked against the vertex count in receiverFits.
    constants.first = receiver.vertex_start;
    constants.receiverFirst = actor.receiver_start;
    constants.receiverCount = actor.receiver_count;
    list.setGraphicsPushConstants(0, &constants, 0, sizeof constants);
    // Not an indexed draw: the shadow frame holds one vertex per index, so index_count is the
    // vertex count here.
    list.drawInstanced(receiver.index_count, 1, 0, 0);
    // The shadow changed the colour target, so it is marked to be resolved again before its
    // contents are used.
    colorTarget->markForResolve();
    return true;
}

// Each thread has its own renderer. The masks and the receiver map live in it, so render and the
// receiver draws that follow must come from the same thread; another thread would get a renderer
// with no frame and match nothing.
EnhancedShadowRenderer& enhancedShadowRenderer() {
    thread_local EnhancedShadowRenderer renderer;
    return renderer;
}

void renderEnhancedShadows(EnhancedShadowRenderer& renderer, RenderWorker& worker, bool d3d12, const Workload& workload,
                           float weight) {
    renderer.render(worker, d3d12, workload, weight);
}

}  // namespace Kiln
