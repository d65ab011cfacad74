#pragma once
// Render formats and component mappings in Direct3D 12's numbers. Plain values, so the tables
// compile and are tested on every host; the Windows build checks them against the SDK's names.

#include <cstdint>

#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

inline constexpr std::uint32_t dxgiFormatUnknown = 0;
inline constexpr std::uint32_t dxgiR32G8X24Typeless = 19;
inline constexpr std::uint32_t dxgiD32FloatS8X24Uint = 20;
inline constexpr std::uint32_t dxgiR32FloatX8X24Typeless = 21;
inline constexpr std::uint32_t dxgiR32Typeless = 39;
inline constexpr std::uint32_t dxgiD32Float = 40;
inline constexpr std::uint32_t dxgiR32Float = 41;
inline constexpr std::uint32_t dxgiFormatInvalid = 0xFFFFFFFF;

/// The DXGI format of the same name; D32_FLOAT_S8_UINT becomes R32G8X24_TYPELESS so that the
/// one resource serves depth-stencil and shader-read views. 0xFFFFFFFF past the last format.
constexpr std::uint32_t toDxgiFormat(RenderFormat format) {
    // Render formats 0 to 74 in order; the gaps are DXGI formats the renderer never names.
    constexpr std::uint8_t table[renderFormatCount] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,  // 0-18
        27, 28, 30, 31, 32,                                                          // R8G8B8A8
        87,                                                                          // B8G8R8A8_UNORM
        33, 34, 35, 36, 37, 38,                                                      // R16G16
        39, 40, 19, 41, 42, 43,                                                      // R32, depth
        48, 49, 50, 51, 52,                                                          // R8G8
        53, 54, 55, 56, 57, 58, 59,                                                  // R16, D16
        60, 61, 62, 63, 64,                                                          // R8
        70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84,                  // BC1-BC5
        94, 95, 96, 97, 98, 99,                                                      // BC6H, BC7
    };
    const auto value = static_cast<std::uint32_t>(format);
    return value < renderFormatCount ? table[value] : dxgiFormatInvalid;
}

/// Shader-read views of depth formats read the depth plane as a float.
constexpr std::uint32_t toDxgiViewFormat(std::uint32_t dxgiFormat) {
    if (dxgiFormat == dxgiD32Float) {
        return dxgiR32Float;
    }
    if (dxgiFormat == dxgiR32G8X24Typeless) {
        return dxgiR32FloatX8X24Typeless;
    }
    return dxgiFormat;
}

/// Depth-stencil views and a graphics pipeline's depth format.
constexpr std::uint32_t toDxgiDepthStencilFormat(std::uint32_t dxgiFormat) {
    return dxgiFormat == dxgiR32G8X24Typeless ? dxgiD32FloatS8X24Uint : dxgiFormat;
}

/// An optimized clear value names the format its clears use, which no typeless format can be:
/// the depth-and-stencil format clears as its depth-stencil view's format.
constexpr std::uint32_t toDxgiClearFormat(RenderFormat format) {
    return toDxgiDepthStencilFormat(toDxgiFormat(format));
}

/// A format outside the table is passed to the multisample query as 255 so the query refuses it.
constexpr std::uint32_t toDxgiQueryFormat(RenderFormat format) {
    const std::uint32_t dxgi = toDxgiFormat(format);
    return dxgi == dxgiFormatInvalid ? 255 : dxgi;
}

inline constexpr std::uint32_t componentMappingAlwaysSet = 0x1000;
inline constexpr std::uint32_t componentForceZero = 4;
inline constexpr std::uint32_t componentForceOne = 5;

/// One component's source: its own channel for IDENTITY (and anything unknown).
constexpr std::uint32_t toComponentSource(RenderSwizzle swizzle, std::uint32_t ownChannel) {
    switch (swizzle) {
    case RenderSwizzle::R: return 0;
    case RenderSwizzle::G: return 1;
    case RenderSwizzle::B: return 2;
    case RenderSwizzle::A: return 3;
    case RenderSwizzle::ZERO: return componentForceZero;
    case RenderSwizzle::ONE: return componentForceOne;
    case RenderSwizzle::IDENTITY: break;
    }
    return ownChannel;
}

/// The packed four-component mapping: r, g, b, a in bits 0, 3, 6 and 9 (identity 0x1688).
constexpr std::uint32_t toComponentMapping(const RenderComponentMapping& mapping) {
    return toComponentSource(mapping.r, 0) | (toComponentSource(mapping.g, 1) << 3) |
           (toComponentSource(mapping.b, 2) << 6) | (toComponentSource(mapping.a, 3) << 9) |
           componentMappingAlwaysSet;
}

inline constexpr std::uint32_t identityComponentMapping = toComponentMapping(RenderComponentMapping{});
static_assert(identityComponentMapping == 0x1688);

}  // namespace rhi::d3d12
