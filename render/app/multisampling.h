#pragma once
// The sample pattern of the renderer's multisampled targets, as the render interface takes it.

#include <cstdint>

#include "render/rhi/rhi.h"

namespace Kiln {

/// Sample count, sixteen (x, y) positions in eighths of a pixel, and whether the positions apply.
using MultisamplingPattern = rhi::RenderMultisampling;

/// The pattern for `sampleCount` samples: the standard positions for 2, 4 and 8 samples; a device
/// without programmable sample positions gets one sample whatever was asked.
MultisamplingPattern makeMultisamplingPattern(std::uint32_t sampleCount, bool samplePositionsSupported);

}  // namespace Kiln
