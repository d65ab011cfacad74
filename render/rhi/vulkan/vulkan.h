#pragma once
// The Vulkan back end of the render interface: all that other folders see of it.

#include <memory>

#include "render/rhi/rhi.h"

namespace rhi {

/// Null when the loader, a required instance extension or the instance is missing; the reason
/// has been printed to standard error.
std::unique_ptr<RenderInterface> CreateVulkanInterface();

/// The surface of the last swap chain made allows copying from its images.
bool swapChainCopySourceSupported();

}  // namespace rhi

#include "render/rhi/vulkan/vulkan_memory.h"
