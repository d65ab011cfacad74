#pragma once
// The flip-model swap chain's choices in DXGI's numbers: its creation flags, how each present
// waits, and when the buffers can follow the window. Plain code, tested on every host.

#include <cstdint>

namespace rhi::d3d12 {

inline constexpr std::uint32_t swapChainFrameLatencyWaitable = 0x40;
inline constexpr std::uint32_t swapChainAllowTearing = 0x800;
inline constexpr std::uint32_t presentAllowTearing = 0x200;
inline constexpr std::uint32_t bufferUsageRenderTargetOutput = 0x20;
inline constexpr std::uint32_t windowAssociationNoAltEnter = 0x2;

constexpr std::uint32_t swapChainFlags(bool tearingSupported) {
    return swapChainFrameLatencyWaitable | (tearingSupported ? swapChainAllowTearing : 0);
}

/// With presentWait the caller paces frames through wait(), so presents never wait for a vertical
/// blank.
constexpr std::uint32_t presentSyncInterval(bool vsyncEnabled, bool presentWait) {
    return vsyncEnabled && !presentWait ? 1 : 0;
}

/// Tearing only with vsync off, and only where the swap chain was made for it.
constexpr std::uint32_t presentFlags(bool vsyncEnabled, std::uint32_t chainFlags) {
    return !vsyncEnabled && (chainFlags & swapChainAllowTearing) != 0 ? presentAllowTearing : 0;
}

/// A minimised or hidden window has no area: its buffers stay as they are.
constexpr bool clientAreaUsable(std::uint32_t width, std::uint32_t height) { return width != 0 && height != 0; }

constexpr bool swapChainEmpty(bool hasSwapChain, std::uint32_t width, std::uint32_t height) {
    return !hasSwapChain || !clientAreaUsable(width, height);
}

constexpr bool swapChainNeedsResize(bool hasSwapChain, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t clientWidth, std::uint32_t clientHeight) {
    return !hasSwapChain || width != clientWidth || height != clientHeight;
}

}  // namespace rhi::d3d12
