/*
 * Moves bytes between CPU memory and GPU textures or buffers for tests, and opens the device they
 * run on. Every transfer goes through a temporary host-visible buffer: uploads fill it before the
 * copy is recorded, readbacks map it after the copy has run. The commands are recorded inside a
 * WorkerCommandScope, and its end is the point after which the temporary buffer may be read or
 * freed. That makes the order of declarations and the inner blocks part of the logic.
 */
#include "render/core/testing/gpu_rig.h"

#include <cstring>
#include <utility>

#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {

std::vector<std::uint8_t> readTextureBytes(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                                           rhi::RenderFormat format, std::uint32_t texelBytes, std::uint32_t width,
                                           std::uint32_t height) {
    rhi::RenderBufferDesc desc;
    // Widening the first factor makes the whole product 64-bit. A 64 x 32 read at 4 bytes a texel
    // needs 8192 bytes.
    desc.size = std::uint64_t{width} * height * texelBytes;
    desc.heapType = rhi::RenderHeapType::READBACK;
    const auto readback = device.createBuffer(desc);
    {
        // The inner block closes the scope before the buffer is mapped below; mapping inside it
        // would read memory the copy has not filled yet.
        const WorkerCommandScope scope(worker);
        // The texture is left in COPY_SOURCE, so a caller that uses it again has to move it to the
        // layout it needs.
        const rhi::RenderTextureBarrier toCopy{texture, rhi::RenderTextureLayout::COPY_SOURCE};
        worker.commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        rhi::RenderTextureCopyLocation dst;
        dst.buffer = readback.get();
        dst.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
        // The row length equals the width, so rows follow each other without padding and the
        // result can be indexed as (y * width + x) * texelBytes.
        dst.placedFootprint = {format, width, height, 1, width, 0};
        rhi::RenderTextureCopyLocation src;
        src.texture = texture;
        src.type = rhi::RenderTextureCopyType::SUBRESOURCE;
        src.subresource = {0, 0};
        // The box limits the copy to the requested corner, since the texture may be larger than
        // the buffer made for it.
        const rhi::RenderBox box{0, 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
        worker.commandList->copyTextureRegion(dst, src, 0, 0, 0, &box);
    }
    std::vector<std::uint8_t> bytes(desc.size);
    std::memcpy(bytes.data(), readback->map(), bytes.size());
    readback->unmap();
    return bytes;
}

// Nothing is converted: the texture must already hold four bytes a texel in this format.
std::vector<std::uint8_t> readTextureRGBA8(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                                           std::uint32_t width, std::uint32_t height) {
    return readTextureBytes(device, worker, texture, rhi::RenderFormat::R8G8B8A8_UNORM, 4, width, height);
}

namespace {

// Returns a filled, unmapped staging buffer. The caller must keep it alive until the copy that
// reads it has finished.
std::unique_ptr<rhi::RenderBuffer> uploadBuffer(rhi::RenderDevice& device, const void* bytes, std::uint64_t size) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = rhi::RenderHeapType::UPLOAD;
    auto upload = device.createBuffer(desc);
    void* mapped = upload->map();
    if (bytes != nullptr) {
        std::memcpy(mapped, bytes, size);
    } else {
        std::memset(mapped, 0, size);
    }
    upload->unmap();
    return upload;
}

}  // namespace

void writeTextureBytes(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                       rhi::RenderFormat format, std::uint32_t texelBytes, std::uint32_t width, std::uint32_t height,
                       const void* bytes, rhi::RenderTextureLayout layout) {
    // Declared before the scope, so it is destroyed after it: the scope ends while the staging
    // memory still exists. Swapping the two lines would free the source too early.
    const auto upload = uploadBuffer(device, bytes, std::uint64_t{width} * height * texelBytes);
    const WorkerCommandScope scope(worker);
    const rhi::RenderTextureBarrier toCopy{texture, rhi::RenderTextureLayout::COPY_DEST};
    worker.commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    rhi::RenderTextureCopyLocation dst;
    dst.texture = texture;
    dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    dst.subresource = {0, 0};
    rhi::RenderTextureCopyLocation src;
    src.buffer = upload.get();
    src.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
    src.placedFootprint = {format, width, height, 1, width, 0};
    worker.commandList->copyTextureRegion(dst, src);
    // The second barrier makes the copied texels visible to graphics and compute work and puts the
    // texture in the layout the caller asked for.
    const rhi::RenderTextureBarrier toUse{texture, layout};
    worker.commandList->barriers(rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE, nullptr, 0,
                                 &toUse, 1);
}

// The target buffer is in the DEFAULT heap, which the CPU does not fill directly, so the bytes
// arrive through a staging copy.
std::unique_ptr<rhi::RenderBuffer> makeFilledBuffer(rhi::RenderDevice& device, RenderWorker& worker, const void* bytes,
                                                    std::uint64_t size, std::uint32_t flags) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = rhi::RenderHeapType::DEFAULT;
    desc.flags = flags;
    auto buffer = device.createBuffer(desc);
    const auto upload = uploadBuffer(device, bytes, size);
    // On return the scope ends before the staging buffer goes. Handing the unique_ptr to the
    // caller does not move the buffer itself, so the recorded commands still point at it.
    const WorkerCommandScope scope(worker);
    const rhi::RenderBufferBarrier toCopy{buffer.get(), rhi::RenderBufferAccess::WRITE};
    worker.commandList->barriers(rhi::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    worker.commandList->copyBufferRegion({buffer.get(), 0}, {upload.get(), 0}, size);
    const rhi::RenderBufferBarrier toUse{buffer.get(), rhi::RenderBufferAccess::READ};
    worker.commandList->barriers(rhi::RenderBarrierStage::COMPUTE | rhi::RenderBarrierStage::GRAPHICS, &toUse, 1,
                                 nullptr, 0);
    return buffer;
}

// The buffer must hold at least `size` bytes, as the copy starts at offset 0 and takes exactly
// that many. It is left in READ access.
std::vector<std::uint8_t> readBufferBytes(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderBuffer* buffer,
                                          std::uint64_t size) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = rhi::RenderHeapType::READBACK;
    const auto readback = device.createBuffer(desc);
    {
        const WorkerCommandScope scope(worker);
        const rhi::RenderBufferBarrier toRead{buffer, rhi::RenderBufferAccess::READ};
        worker.commandList->barriers(rhi::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        worker.commandList->copyBufferRegion({readback.get(), 0}, {buffer, 0}, size);
    }
    std::vector<std::uint8_t> bytes(size);
    std::memcpy(bytes.data(), readback->map(), bytes.size());
    readback->unmap();
    return bytes;
}

// One null check covers both failures, a missing interface and a missing device, because the
// device is only requested from an existing interface. The worker and library come last since both
// need the device.
bool GpuRig::openGpu(const char* workerName, rhi::VulkanDeviceSeams seams) {
    renderInterface = rhi::CreateVulkanInterface(std::move(seams));
    if (renderInterface != nullptr) device = renderInterface->createDevice();
    if (device == nullptr) {
        renderInterface.reset();
        return false;
    }
    worker = std::make_unique<RenderWorker>(device.get(), workerName, rhi::RenderCommandListType::DIRECT);
    library = std::make_unique<ShaderLibrary>(false, false);
    library->setupCommonShaders(*renderInterface, *device);
    library->setupMultisamplingShaders(*renderInterface, *device, {});
    return true;
}

}  // namespace Kiln
