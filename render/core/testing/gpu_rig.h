#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/core/core.h"
#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {

/// The top-left `width` x `height` texels of a 2D texture of `format` (`texelBytes` a texel), read
/// back through `worker` (which the call waits for); rows packed.
std::vector<std::uint8_t> readTextureBytes(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                                           rhi::RenderFormat format, std::uint32_t texelBytes, std::uint32_t width,
                                           std::uint32_t height);
std::vector<std::uint8_t> readTextureRGBA8(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                                           std::uint32_t width, std::uint32_t height);
/// Fills the top-left texels of a 2D texture from packed rows and leaves it in `layout`.
void writeTextureBytes(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderTexture* texture,
                       rhi::RenderFormat format, std::uint32_t texelBytes, std::uint32_t width, std::uint32_t height,
                       const void* bytes, rhi::RenderTextureLayout layout);
/// A DEFAULT-heap buffer of `flags` holding `size` bytes (zeros when `bytes` is null).
std::unique_ptr<rhi::RenderBuffer> makeFilledBuffer(rhi::RenderDevice& device, RenderWorker& worker, const void* bytes,
                                                    std::uint64_t size, std::uint32_t flags);
std::vector<std::uint8_t> readBufferBytes(rhi::RenderDevice& device, RenderWorker& worker, rhi::RenderBuffer* buffer,
                                          std::uint64_t size);

/// What every GPU test, benchmark and the render harness start from: the Vulkan device, a worker on
/// its direct queue and the shader library with the common and single-sample shaders. Declared in
/// the reverse of destruction order, so the device goes last; a fixture deriving from it releases
/// its own resources first.
struct GpuRig {
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;

    /// False, with nothing made, when there is no Vulkan device. The device reaches the driver
    /// through `seams`.
    bool openGpu(const char* workerName, rhi::VulkanDeviceSeams seams = {});
    std::vector<std::uint8_t> readRGBA8(rhi::RenderTexture* texture, std::uint32_t width, std::uint32_t height) {
        return readTextureRGBA8(*device, *worker, texture, width, height);
    }
};

}  // namespace Kiln
