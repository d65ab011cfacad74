#include "render/core/testing/gpu_rig.h"

#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {

bool GpuRig::openGpu(const char* workerName) {
    renderInterface = rhi::CreateVulkanInterface();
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
