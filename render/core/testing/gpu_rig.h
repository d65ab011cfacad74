#pragma once

#include <memory>

#include "render/core/core.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// What every GPU test, benchmark and the render harness start from: the Vulkan device, a worker on
/// its direct queue and the shader library with the common and single-sample shaders. Declared in
/// the reverse of destruction order, so the device goes last; a fixture deriving from it releases
/// its own resources first.
struct GpuRig {
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;

    /// False, with nothing made, when there is no Vulkan device.
    bool openGpu(const char* workerName);
};

}  // namespace Kiln
