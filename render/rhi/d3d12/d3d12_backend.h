#pragma once
// The Direct3D 12 back end's entry point. Windows only: elsewhere the renderer uses Vulkan.

#include <memory>

#include "render/rhi/rhi.h"

namespace rhi {

#ifdef _WIN32
/// The interface over a DXGI factory, or nothing when the factory cannot be made.
std::unique_ptr<RenderInterface> CreateD3D12Interface();
#endif

}  // namespace rhi
