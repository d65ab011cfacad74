#pragma once
// The sample pattern of the renderer's multisampled targets, as the render interface takes it.

#include <cstdint>

#include "render/rhi/rhi.h"

namespace Kiln {

/// Sample count, sixteen (x, y) positions in eighths of a pixel, and whether the positions apply.
using MultisamplingPattern = rhi::RenderMultisampling;

/// The pattern for `sampleCount` samples: the renderer's positions for 2, 4 and 8 samples where
/// the device has programmable sample positions; elsewhere the device's standard positions.
MultisamplingPattern makeMultisamplingPattern(std::uint32_t sampleCount, bool samplePositionsSupported);

}  // namespace Kiln
