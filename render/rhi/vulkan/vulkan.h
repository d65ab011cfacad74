#pragma once
// The Vulkan back end of the render interface: all that other folders see of it.

#include <memory>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/vulkan_seams.h"

namespace rhi {

/// Null when the loader, a required instance extension or the instance is missing; the reason
/// has been printed to standard error. Every device made from it reaches the driver through
/// `seams`.
std::unique_ptr<RenderInterface> CreateVulkanInterface(VulkanDeviceSeams seams = {});

/// The surface of the last swap chain made allows copying from its images.
bool swapChainCopySourceSupported();

}  // namespace rhi
