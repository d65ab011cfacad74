#include "render/core/testing/gpu_rig.h"

#include <cstring>
#include <utility>

#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {

std::vector<std::uint8_t> readTextureRGBA8(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                                           std::uint32_t width, std::uint32_t height) {
    rhi::RenderBufferDesc desc;
    desc.size = std::uint64_t{width} * height * 4;
    desc.heapType = rhi::RenderHeapType::READBACK;
    const auto readback = device.createBuffer(desc);
    {
        const WorkerCommandScope scope(worker);
        const rhi::RenderTextureBarrier toCopy{texture, rhi::RenderTextureLayout::COPY_SOURCE};
        worker.commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        rhi::RenderTextureCopyLocation dst;
        dst.buffer = readback.get();
        dst.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
        dst.placedFootprint = {rhi::RenderFormat::R8G8B8A8_UNORM, width, height, 1, width, 0};
        rhi::RenderTextureCopyLocation src;
        src.texture = texture;
        src.type = rhi::RenderTextureCopyType::SUBRESOURCE;
        src.subresource = {0, 0};
        const rhi::RenderBox box{0, 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
        worker.commandList->copyTextureRegion(dst, src, 0, 0, 0, &box);
    }
    std::vector<std::uint8_t> bytes(desc.size);
    std::memcpy(bytes.data(), readback->map(), bytes.size());
    readback->unmap();
    return bytes;
}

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
