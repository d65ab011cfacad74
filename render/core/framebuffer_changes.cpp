/*
 * Copies RAM images to the GPU and records the compute decode that fills a texture and its change
 * mask from them. An upload first stages its words in one of two alternating slots, then binds
 * that image and, for a comparison, the one in the other slot. A comparison clears a 4-byte
 * counter, lets the decode count into it and reads it back, which runs the worker's list in the
 * middle of recording. Without a comparison the commands stay on the open list for the caller to
 * run.
 */
#include "render/core/framebuffer_changes.h"

#include <cstring>

#include "render/core/ram_converter.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/texture_descs.h"

namespace Kiln {
namespace {

using rhi::RenderBufferAccess::READ;
using rhi::RenderBufferAccess::WRITE;
using rhi::RenderTextureLayout;
namespace Stage = rhi::RenderBarrierStage;

constexpr std::uint32_t counterFlags = rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS;
constexpr std::uint32_t imageFlags =
    rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::FORMATTED | rhi::RenderBufferFlag::UNORDERED_ACCESS;
constexpr rhi::RenderBufferStructuredView countElements{4, 0};

void bufferBarrier(rhi::RenderCommandList& list, std::uint32_t stages, rhi::RenderBuffer* buffer,
                   std::uint32_t access) {
    const rhi::RenderBufferBarrier barrier{buffer, access};
    list.barriers(stages, &barrier, 1, nullptr, 0);
}

}  // namespace

void FramebufferChanges::makeCounter(rhi::RenderDevice& device) {
    counterBuffer = device.createBuffer(bufferDesc(4, rhi::RenderHeapType::DEFAULT, counterFlags));
    readbackBuffer = device.createBuffer(bufferDesc(4, rhi::RenderHeapType::READBACK));
    counterSet = std::make_unique<StorageBufferDescriptorSet>(&device);
    counterSet->get()->setBuffer(counterSet->buffer, counterBuffer.get(), 4, &countElements);
}

RamImageSlot* FramebufferChanges::stageImage(RenderWorker& worker, const std::vector<std::uint32_t>& words,
                                             std::uint32_t n, std::uint32_t siz) {
    rhi::RenderDevice& device = *worker.device;
    rhi::RenderCommandList& list = *worker.commandList;
    const std::uint32_t index = nextSlot & 1;
    nextSlot += 1;
    // Slots are added on first use, and before the reference below is taken, since a resize may
    // move them.
    if (slots.size() <= index) slots.resize(index + 1);
    RamImageSlot& slot = slots[index];
    // A slot's buffers grow but do not shrink. The set, the views and the upload buffer go first
    // because they refer to the old image buffer or have its size; they are made again when next
    // needed.
    if (slot.size < n) {
        slot.set.reset();
        slot.view.reset();
        slot.compareView.reset();
        slot.uploadBuffer.reset();
        slot.imageBuffer = device.createBuffer(bufferDesc(n, rhi::RenderHeapType::DEFAULT, imageFlags));
        slot.size = n;
    }
    if (!slot.uploadBuffer) slot.uploadBuffer = device.createBuffer(bufferDesc(slot.size, rhi::RenderHeapType::UPLOAD));
    // The same buffer can be read at another pixel size, which needs a view of another format but
    // no new memory.
    if (!slot.view || slot.viewSiz != siz) {
        slot.view = slot.imageBuffer->createBufferFormattedView(pixelViewFormat(siz));
        slot.viewSiz = static_cast<std::uint8_t>(siz);
    }
    // A buffer without memory maps to nothing: its device has stopped, so nothing is staged.
    void* mapped = slot.uploadBuffer->map();
    if (mapped == nullptr) return nullptr;
    std::memcpy(mapped, words.data(), n);
    const rhi::RenderRange written = {0, n};
    slot.uploadBuffer->unmap(0, &written);
    // The copy needs the image writable, and the barrier after it makes compute reads wait until
    // the copied bytes are there.
    bufferBarrier(list, Stage::COPY, slot.imageBuffer.get(), WRITE);
    list.copyBufferRegion({slot.imageBuffer.get(), 0}, {slot.uploadBuffer.get(), 0}, n);
    bufferBarrier(list, Stage::COMPUTE, slot.imageBuffer.get(), READ);
    return &slot;
}

void FramebufferChanges::setCompareImage(RenderWorker& worker, const std::vector<std::uint32_t>& words,
                                         std::uint32_t width, std::uint32_t height, std::uint32_t siz) {
    const std::uint32_t n = imageByteCount(width, height, siz);
    // The words must hold at least n bytes, as stageImage copies n bytes without a check of its
    // own: 153,600 bytes need 38,400 words.
    if (n == 0 || pixelViewFormat(siz) == rhi::RenderFormat::UNKNOWN || words.size() * 4 < n) return;
    // Staging advances nextSlot, which is how the next uploadRAM comes to find this image in the
    // other slot.
    stageImage(worker, words, n, siz);
}

std::uint32_t FramebufferChanges::uploadRAM(RenderWorker& worker, TemporaryTexture& texture,
                                            const std::vector<std::uint32_t>& words, std::uint32_t width,
                                            std::uint32_t height, std::uint8_t fmt, std::uint32_t siz,
                                            bool skipCompare, const ShaderLibrary& shaderLibrary) {
    const std::uint32_t n = imageByteCount(width, height, siz);
    const rhi::RenderFormat viewFormat = pixelViewFormat(siz);
    if (n == 0 || viewFormat == rhi::RenderFormat::UNKNOWN || words.size() * 4 < n) return 0;
    rhi::RenderDevice& device = *worker.device;
    rhi::RenderCommandList& list = *worker.commandList;
    if (!counterBuffer) makeCounter(device);

    // Both values are taken before stageImage, which advances nextSlot: with nextSlot at 3, this
    // image goes to slot 1 and the previous one is in slot 0.
    const bool hasPrevious = nextSlot > 0;
    const std::uint32_t index = nextSlot & 1;
    RamImageSlot* staged = stageImage(worker, words, n, siz);
    if (staged == nullptr) return 0;
    RamImageSlot& slot = *staged;
    if (!slot.set) slot.set = std::make_unique<FormattedBufferDescriptorSet>(&device);
    rhi::RenderDescriptorSet& set = *slot.set->get();
    // The set outlives the upload, so its bindings are written anew for this upload's byte count
    // and view.
    set.setBuffer(slot.set->formattedBuffers[0], slot.imageBuffer.get(), n, nullptr, slot.view.get());
    set.setBuffer(slot.set->storageBuffer, counterBuffer.get(), 4, &countElements);

    // The previous image is compared only where it covers this one: a smaller one would be read
    // past its end.
    const std::uint32_t previousIndex = index ^ 1;
    const bool compare = !skipCompare && hasPrevious && slots.size() > previousIndex &&
                         slots[previousIndex].size >= n && slots[previousIndex].imageBuffer;
    if (compare) {
        RamImageSlot& previous = slots[previousIndex];
        rhi::RenderBufferFormattedView* previousView = previous.view.get();
        // The previous image's own view has the pixel size it was uploaded with. When this upload
        // uses another size, a separate view reads the old bytes at the new size, and is kept for
        // later comparisons at that size.
        if (previous.viewSiz != siz) {
            if (!previous.compareView || previous.compareSiz != siz) {
                previous.compareView = previous.imageBuffer->createBufferFormattedView(viewFormat);
                previous.compareSiz = static_cast<std::uint8_t>(siz);
            }
            previousView = previous.compareView.get();
        }
        set.setBuffer(slot.set->formattedBuffers[1], previous.imageBuffer.get(), n, nullptr, previousView);
        // The counter may still hold the last comparison's count, so a one-group dispatch clears
        // it before the decode counts into it.
        bufferBarrier(list, Stage::COMPUTE, counterBuffer.get(), WRITE);
        list.setPipeline(shaderLibrary.fbChangesClear.pipeline.get());
        list.setComputePipelineLayout(shaderLibrary.fbChangesClear.layout.get());
        list.setComputeDescriptorSet(counterSet->get(), 0);
        list.dispatch(1, 1, 1);
        // Without this second barrier the decode could start counting before the clear has
        // finished.
        bufferBarrier(list, Stage::COMPUTE, counterBuffer.get(), WRITE);
    }

    const FramebufferConstants constants = {{0, 0}, {width, height}, fmt, siz, 0, 0, shaderLibrary.usesHDR ? 1u : 0u};
    const rhi::RenderTextureBarrier toWrite[] = {{texture.changeTexture.get(), RenderTextureLayout::GENERAL},
                                                 {texture.changeMask.get(), RenderTextureLayout::GENERAL}};
    // Both textures must be writable by compute during the decode; they go back to a readable
    // layout after it.
    list.barriers(Stage::COMPUTE, nullptr, 0, toWrite, 2);
    const ShaderPipeline& decode = compare ? shaderLibrary.fbReadChanges : shaderLibrary.fbReadAll;
    list.setPipeline(decode.pipeline.get());
    list.setComputePipelineLayout(decode.layout.get());
    list.setComputePushConstants(0, &constants, 0, sizeof constants);
    list.setComputeDescriptorSet(&set, 0);
    list.setComputeDescriptorSet(texture.writeSet->get(), 1);
    // Rounds up to groups of 8 pixels, so that a partial block at the edge is decoded too: 321 x
    // 240 gives 41 x 30 groups.
    list.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    const rhi::RenderTextureBarrier toRead[] = {{texture.changeTexture.get(), RenderTextureLayout::SHADER_READ},
                                                {texture.changeMask.get(), RenderTextureLayout::SHADER_READ}};
    list.barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, toRead, 2);
    if (!compare) return width * height;

    // The count is needed now: the list so far runs before recording goes on.
    bufferBarrier(list, Stage::COPY, counterBuffer.get(), READ);
    bufferBarrier(list, Stage::COPY, readbackBuffer.get(), WRITE);
    list.copyBufferRegion({readbackBuffer.get(), 0}, {counterBuffer.get(), 0}, 4);
    // The order matters: the readback buffer holds no count until the list has ended, run and been
    // waited for. The list is then begun again, so the caller can go on recording into it.
    list.end();
    worker.execute();
    worker.wait();
    list.begin();
    const rhi::RenderRange range = {0, 4};
    const void* count = readbackBuffer->map(0, &range);
    if (count == nullptr) return 0;
    std::uint32_t changed = 0;
    std::memcpy(&changed, count, sizeof changed);
    readbackBuffer->unmap(0, nullptr);
    return changed;
}

}  // namespace Kiln
