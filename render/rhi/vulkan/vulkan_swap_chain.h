#pragma once
// The swap chain over a window's surface, and the rules it follows: how many images to ask for,
// the refresh rate from a refresh period, and which present to wait for.

#include <cstdint>
#include <optional>

namespace rhi {

/// The requested count clamped to [minimum, larger of minimum and maximum]; a maximum of 0 means
/// no limit was reported, so the surface gets exactly its minimum.
std::uint32_t swapChainImageCount(std::uint32_t requested, std::uint32_t minimum, std::uint32_t maximum);

/// Hertz from a refresh period in nanoseconds, to the nearest integer; 0 for a zero period.
std::uint32_t refreshRateFromPeriod(std::uint64_t periodNanoseconds);

/// The present to wait for so that at most maxFrameLatency - 1 stay unfinished, or none yet.
std::optional<std::uint64_t> presentToWaitFor(std::uint64_t currentPresentId, std::uint32_t maxFrameLatency);

}  // namespace rhi
