/*
 * Moves pixel rows between CPU memory and GPU textures by recording compute work on a worker's
 * command list. Uploads pass through a mapped buffer and a formatted storage buffer into the
 * texture, using slots that are recycled once their submission has finished. Readbacks convert a
 * target's rows into a shared GPU buffer and copy them to one host buffer per call. Host buffers
 * form a queue: takeReadback must be called in the order of the recordReadback calls, after the
 * GPU has finished the list.
 */
#include "render/core/ram_converter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/texture_descs.h"

namespace Kiln {
namespace {

using rhi::RenderBufferAccess::READ;
using rhi::RenderBufferAccess::WRITE;
using rhi::RenderTextureLayout;

// Takes a braced list so that call sites can name their buffers inline. The pointers stay valid
// because the list lives until the call returns.
void bufferBarrier(rhi::RenderCommandList& list, std::uint32_t stages,
                   std::initializer_list<rhi::RenderBufferBarrier> buffers) {
    list.barriers(stages, buffers.begin(), static_cast<std::uint32_t>(buffers.size()), nullptr, 0);
}

std::unique_ptr<rhi::RenderBuffer> makeBuffer(rhi::RenderDevice& device, std::uint64_t size, rhi::RenderHeapType heap,
                                              std::uint32_t flags) {
    return device.createBuffer(bufferDesc(size, heap, flags));
}

// Shared by upload image buffers and readback buffers, since shaders reach both through formatted
// views.
constexpr std::uint32_t storageBufferFlags =
    rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::FORMATTED | rhi::RenderBufferFlag::UNORDERED_ACCESS;

}  // namespace

// Sizes 0 and 1 share the byte view because size 0 packs two pixels into a byte and has no view
// format of its own. UNKNOWN makes both callers give up before recording anything.
rhi::RenderFormat pixelViewFormat(std::uint32_t siz) {
    switch (siz) {
    case 0:
    case 1: return rhi::RenderFormat::R8_UINT;
    case 2: return rhi::RenderFormat::R16_UINT;
    case 3: return rhi::RenderFormat::R32_UINT;
    default: return rhi::RenderFormat::UNKNOWN;
    }
}

// The last buffer in use is the largest, as a new one is added only when its predecessor is too
// small. Moving it to the front lets the next round start with the capacity already reached. The
// other entries stay in the vector and are rebuilt if growth reaches them again, so work that uses
// them must have finished by then.
void RamConverter::reset() {
    hostFillIndex = 0;
    hostReadIndex = 0;
    if (gpuBufferCount >= 2) {
        std::swap(gpuBuffers.front(), gpuBuffers[gpuBufferCount - 1]);
        gpuBufferCount = 1;
    }
}

// Returns the number of pixels covered, or 0 when nothing was recorded.
std::uint32_t RamConverter::writeRowsToTexture(RenderWorker& worker, TemporaryTexture& texture, std::uint32_t width,
                                               std::uint32_t rowCount, std::uint32_t /*firstRow*/, std::uint32_t siz,
                                               std::uint8_t format, const std::vector<std::uint32_t>& words,
                                               std::uint32_t /*flags*/, const ShaderLibrary& shaderLibrary) {
    const std::uint32_t n = imageByteCount(width, rowCount, siz);
    const rhi::RenderFormat viewFormat = pixelViewFormat(siz);
    // The word count is checked here because the memcpy below reads n bytes from words without
    // another test.
    if (n == 0 || viewFormat == rhi::RenderFormat::UNKNOWN || words.size() * 4 < n) return 0;
    rhi::RenderDevice& device = *worker.device;
    rhi::RenderCommandList& list = *worker.commandList;

    // A slot another worker used stays its: this worker cannot tell when that list finishes.
    const auto free = std::find_if(uploadSlots.begin(), uploadSlots.end(), [&](const RamUploadSlot& s) {
        return s.worker == nullptr || (s.worker == &worker && s.submission <= worker.finishedSubmissions);
    });
    RamUploadSlot& slot = free != uploadSlots.end() ? *free : uploadSlots.emplace_back();
    slot.worker = &worker;
    // The list being recorded will be the worker's next submission. With 4 submissions so far the
    // slot is stamped 5 and is free again once finishedSubmissions reaches 5, so two uploads in
    // one list never share a slot.
    slot.submission = worker.submissions + 1;
    // The set, the view and the upload buffer all belong to the old size or the old image buffer,
    // so they are dropped before that buffer is replaced and rebuilt on demand below.
    if (slot.size < n) {
        slot.set.reset();
        slot.view.reset();
        slot.uploadBuffer.reset();
        slot.imageBuffer = makeBuffer(device, n, rhi::RenderHeapType::DEFAULT, storageBufferFlags);
        slot.size = n;
    }
    if (!slot.uploadBuffer) slot.uploadBuffer = makeBuffer(device, slot.size, rhi::RenderHeapType::UPLOAD, 0);
    // The view's format follows the pixel size, so a slot reused for another size needs a new view
    // even when its buffer is large enough.
    if (!slot.view || slot.viewSiz != siz) {
        slot.view = slot.imageBuffer->createBufferFormattedView(viewFormat);
        slot.viewSiz = static_cast<std::uint8_t>(siz);
    }
    if (!slot.set) slot.set = std::make_unique<FormattedBufferDescriptorSet>(&device);
    // Bound again on each use, because n and the view can change while the set itself is kept.
    slot.set->get()->setBuffer(slot.set->formattedBuffers[0], slot.imageBuffer.get(), n, nullptr, slot.view.get());

    // A buffer without memory maps to nothing: its device has stopped and the frame is refused,
    // so no row is written.
    void* mapped = slot.uploadBuffer->map();
    if (mapped == nullptr) return 0;
    std::memcpy(mapped, words.data(), n);
    const rhi::RenderRange written = {0, n};
    slot.uploadBuffer->unmap(0, &written);

    // The image buffer must be writable for the copy and then readable by the compute shader.
    // Without the second barrier the dispatch could read bytes that the copy has not yet written.
    bufferBarrier(list, rhi::RenderBarrierStage::COPY, {{slot.imageBuffer.get(), WRITE}});
    list.copyBufferRegion({slot.imageBuffer.get(), 0}, {slot.uploadBuffer.get(), 0}, n);
    bufferBarrier(list, rhi::RenderBarrierStage::COMPUTE, {{slot.imageBuffer.get(), READ}});

    const FramebufferConstants constants = {{0, 0}, {width, rowCount}, format, siz, 0, 0, shaderLibrary.usesHDR ? 1u : 0u};
    const rhi::RenderTextureBarrier toWrite[] = {{texture.changeTexture.get(), RenderTextureLayout::GENERAL},
                                                 {texture.changeMask.get(), RenderTextureLayout::GENERAL}};
    list.barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, toWrite, 2);
    list.setPipeline(shaderLibrary.fbReadAll.pipeline.get());
    list.setComputePipelineLayout(shaderLibrary.fbReadAll.layout.get());
    list.setComputePushConstants(0, &constants, 0, sizeof constants);
    list.setComputeDescriptorSet(slot.set->get(), 0);
    list.setComputeDescriptorSet(texture.writeSet->get(), 1);
    // Group counts round up in steps of 8: 320 x 240 gives 40 x 30 groups, and a width of 321
    // gives 41.
    list.dispatch((width + 7) / 8, (rowCount + 7) / 8, 1);
    const rhi::RenderTextureBarrier toRead[] = {{texture.changeTexture.get(), RenderTextureLayout::SHADER_READ},
                                                {texture.changeMask.get(), RenderTextureLayout::SHADER_READ}};
    list.barriers(rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 2);
    return width * rowCount;
}

// Both views refer to the old buffer, so they go before it is replaced.
void RamConverter::makeReadbackBuffer(rhi::RenderDevice& device, ReadbackGPUBuffer& buffer, std::uint32_t size) {
    buffer.view.reset();
    buffer.pairView.reset();
    buffer.buffer = makeBuffer(device, size, rhi::RenderHeapType::DEFAULT, storageBufferFlags);
    buffer.capacity = size;
}

void RamConverter::recordReadback(RenderWorker& worker, RenderTarget& target, std::uint32_t w, std::uint32_t a,
                                  std::uint32_t b, std::uint32_t s, std::uint8_t f, std::uint32_t ditherIndex,
                                  std::uint32_t counter, const ShaderLibrary& shaderLibrary) {
    // A pixel takes half a byte shifted left by s: 320 pixels make 160 bytes at size 0 and 640 at
    // size 2.
    const std::uint32_t rowBytes = (w << s) / 2;
    const rhi::RenderFormat viewFormat = pixelViewFormat(s);
    // Nothing to convert: no host slot is taken, and the matching copy-out takes none either.
    if (b <= a || rowBytes == 0 || viewFormat == rhi::RenderFormat::UNKNOWN) return;
    // Slots are handed out in recording order, and takeReadback consumes them in that same order.
    if (hostBuffers.size() <= hostFillIndex) hostBuffers.resize(hostFillIndex + 1);
    ReadbackHostBuffer& host = hostBuffers[hostFillIndex++];
    // A target without storage has nothing to read; its copy-out still takes this slot, so the
    // readbacks after it stay matched.
    host.recorded = false;
    // The size counts from row 0 to b, not from a, so each row keeps the same offset in every
    // buffer. With b = 240 and 640-byte rows that is 153,600 bytes. The product is taken in 64
    // bits so that the range test sees the true value.
    const std::uint64_t rowsBytes = std::uint64_t{b} * rowBytes;
    if (target.isEmpty() || rowsBytes > 0xFFFF'FFFFu) return;
    rhi::RenderDevice& device = *worker.device;
    rhi::RenderCommandList& list = *worker.commandList;

    target.resolveTarget(worker, shaderLibrary);
    // Made once and kept on the target, with the resolved texture bound at that time.
    if (!target.readbackSet) {
        target.readbackSet = std::make_unique<TextureZeroDescriptorSet>(&device);
        target.readbackSet->get()->setTexture(target.readbackSet->texture, target.getResolvedTexture(),
                                              RenderTextureLayout::SHADER_READ, target.getResolvedTextureView());
    }
    const FramebufferConstants constants = {
        {0, a}, {w, b - a}, f, s, ditherIndex, counter, shaderLibrary.usesHDR ? 1u : 0u};
    // The pair path divides the width by four first: 320 pixels become 80 invocations in 10
    // groups, against 40 groups otherwise.
    const bool pairs = ShaderLibrary::writesColorPairs(f, s, w);
    const ShaderPipeline& member = f == 5 ? (target.multisampling.sampleCount > 1 ? shaderLibrary.fbWriteDepthMS
                                                                                  : shaderLibrary.fbWriteDepth)
                                          : shaderLibrary.colorWrite(f, s, w, ditherIndex);

    if (gpuBuffers.empty()) {
        gpuBuffers.emplace_back();
        gpuBufferCount = 1;
    }
    const auto need = static_cast<std::uint32_t>(rowsBytes);
    std::size_t current = gpuBufferCount - 1;
    std::size_t old = gpuBuffers.size();  // none
    // A buffer that is too small stays alive, because commands already recorded in this list may
    // use it, and a larger one is added behind it. An entry without a buffer is simply filled in
    // place.
    if (gpuBuffers[current].capacity < need) {
        if (gpuBuffers[current].buffer) {
            old = current;
            ++gpuBufferCount;
            current = gpuBufferCount - 1;
            if (gpuBuffers.size() <= current) gpuBuffers.emplace_back();
        }
        makeReadbackBuffer(device, gpuBuffers[current], need);
    }
    ReadbackGPUBuffer& cur = gpuBuffers[current];
    // The pair view is always 32-bit whatever s is, so it is held separately and switching between
    // the two paths does not discard either view.
    if (pairs) {
        if (!cur.pairView) cur.pairView = cur.buffer->createBufferFormattedView(rhi::RenderFormat::R32_UINT);
    } else if (!cur.view || cur.viewKind != s) {
        cur.view = cur.buffer->createBufferFormattedView(viewFormat);
        cur.viewKind = static_cast<std::uint8_t>(s);
    }
    if (host.capacity < need) {
        host.buffer = makeBuffer(device, need, rhi::RenderHeapType::READBACK, 0);
        host.capacity = need;
    }
    // Each host slot has its own descriptor set, so binding this readback leaves the sets of
    // earlier ones in the list unchanged.
    if (!host.holder) host.holder = std::make_unique<StorageFormattedBufferDescriptorSet>(&device);
    host.holder->get()->setBuffer(host.holder->buffer, cur.buffer.get(), need, nullptr,
                                  pairs ? cur.pairView.get() : cur.view.get());

    if (old < gpuBuffers.size()) {
        // Rows already converted this frame are kept.
        ReadbackGPUBuffer& previous = gpuBuffers[old];
        bufferBarrier(list, rhi::RenderBarrierStage::COPY, {{previous.buffer.get(), READ}, {cur.buffer.get(), WRITE}});
        // The whole old buffer fits, as the new capacity is larger than the previous one. Offsets
        // are equal in both, so no row moves.
        list.copyBufferRegion({cur.buffer.get(), 0}, {previous.buffer.get(), 0}, previous.capacity);
    }

    const rhi::RenderBufferBarrier toWrite[] = {{cur.buffer.get(), WRITE}};
    const rhi::RenderTextureBarrier toRead[] = {{target.getResolvedTexture(), RenderTextureLayout::SHADER_READ}};
    list.barriers(rhi::RenderBarrierStage::COMPUTE, toWrite, 1, toRead, 1);
    list.setPipeline(member.pipeline.get());
    list.setComputePipelineLayout(member.layout.get());
    list.setComputePushConstants(0, &constants, 0, sizeof constants);
    list.setComputeDescriptorSet(host.holder->get(), 0);
    list.setComputeDescriptorSet(target.readbackSet->get(), 1);
    // A pair-writing invocation converts up to four pixels.
    list.dispatch(((pairs ? (w + 3) / 4 : w) + 7) / 8, (b - a + 7) / 8, 1);

    bufferBarrier(list, rhi::RenderBarrierStage::COPY, {{cur.buffer.get(), READ}, {host.buffer.get(), WRITE}});
    // Only rows a to b are copied, at their own offset: a = 100, b = 120 and 640-byte rows copy
    // 12,800 bytes at offset 64,000. The rest of the host buffer is not written by this call.
    list.copyBufferRegion({host.buffer.get(), std::uint64_t{a} * rowBytes}, {cur.buffer.get(), std::uint64_t{a} * rowBytes},
                          std::uint64_t{b - a} * rowBytes);
    // Set last, so a call that returned early leaves its slot marked as unusable.
    host.recorded = true;
}

// The range is in bytes from row 0, matching the layout used by recordReadback. On success the
// buffer is returned still mapped.
bool RamConverter::takeReadback(std::uint32_t begin, std::uint32_t end, const std::uint8_t*& bytes,
                                rhi::RenderBuffer*& buffer) {
    if (hostReadIndex >= hostFillIndex || hostReadIndex >= hostBuffers.size()) return false;
    // The slot is consumed before it is checked, so a failed readback does not shift the ones
    // after it.
    ReadbackHostBuffer& host = hostBuffers[hostReadIndex++];
    // Taking the last slot rewinds both counters, and the next recording starts at slot 0 with its
    // buffer available for reuse.
    if (hostReadIndex == hostFillIndex) {
        hostReadIndex = 0;
        hostFillIndex = 0;
    }
    if (!host.recorded || !host.buffer || end > host.capacity) return false;
    const rhi::RenderRange range = {begin, end};
    bytes = static_cast<const std::uint8_t*>(host.buffer->map(0, &range));
    buffer = host.buffer.get();
    return bytes != nullptr;
}

}  // namespace Kiln
