/*
 * Offers Direct3D 12 and Vulkan, each created only when its lambda is called. If a replacement for
 * either is set, the replacements are returned alone.
 */
#include "render/app/device_selection.h"
#include "render/rhi/d3d12/d3d12_backend.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {

RenderInterfaceFactories buildRenderInterfaceFactories() {
    RenderInterfaceFactories factories = replacedRenderInterfaceFactories();
    if (factories.d3d12 || factories.vulkan) return factories;
    factories.d3d12 = [] { return rhi::CreateD3D12Interface(); };
    factories.vulkan = [] { return rhi::CreateVulkanInterface(); };
    return factories;
}

}  // namespace Kiln
