#pragma once
// Console colour and depth words as floats.

#include <cstdint>

#include "render/core/matrix.h"

namespace Kiln {

/// RGBA5551: each 5-bit channel widened to 8 bits by repeating its top bits, alpha from bit 0.
Vector4 decodeColor16(std::uint16_t value);
/// RGBA8 with red in the top byte.
Vector4 decodeColor32(std::uint32_t value);
/// The RDP's 16-bit floating depth (3-bit exponent, 11-bit mantissa) as 0 to 1.
float decodeDepth16(std::uint16_t value);

}  // namespace Kiln
