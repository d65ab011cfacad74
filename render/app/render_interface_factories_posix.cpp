#include "render/app/device_selection.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {

// Direct3D 12 exists only in a Windows build: here its attempt yields no interface.
RenderInterfaceFactories buildRenderInterfaceFactories() {
    RenderInterfaceFactories factories = replacedRenderInterfaceFactories();
    if (factories.d3d12 || factories.vulkan) return factories;
    factories.vulkan = [] { return rhi::CreateVulkanInterface(); };
    return factories;
}

}  // namespace Kiln
