#pragma once
// Console colour and depth words as floats, and float colours packed as RGBA8 words. The renderer
// tools show and tint draws with the same conversions the renderer core draws with.

#include <cstdint>

#include "render/core/matrix.h"

namespace Kiln {

/// RGBA5551: each 5-bit channel widened to 8 bits by repeating its top bits, alpha from bit 0.
Vector4 decodeColor16(std::uint16_t value);
/// RGBA8 with red in the top byte.
Vector4 decodeColor32(std::uint32_t value);
/// The RDP's 16-bit floating depth (3-bit exponent, 11-bit mantissa) as 0 to 1.
float decodeDepth16(std::uint16_t value);

// The tools' names of the fill-colour and depth conversions.
inline Vector4 unpackFillColor32(std::uint32_t value) { return decodeColor32(value); }
inline Vector4 unpackFillColor16(std::uint16_t value) { return decodeColor16(value); }
inline float unpackDepth16(std::uint16_t value) { return decodeDepth16(value); }

/// R << 24 | G << 16 | B << 8 | A of channels nominally 0 to 1: each times 255, limited to at most
/// 255 (not-a-number becomes 255) and then to at least 0, rounded to nearest with an exact half
/// rounding down. The four channels go through one four-lane operation.
std::uint32_t packRgba8(const Vector4& color);

}  // namespace Kiln
