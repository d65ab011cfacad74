#include "render/rhi/vulkan/vulkan_swap_chain.h"

#include <algorithm>
#include <cmath>

namespace rhi {

std::uint32_t swapChainImageCount(std::uint32_t requested, std::uint32_t minimum, std::uint32_t maximum) {
    return std::clamp(requested, minimum, std::max(minimum, maximum));
}

std::uint32_t refreshRateFromPeriod(std::uint64_t periodNanoseconds) {
    if (periodNanoseconds == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::lround(1'000'000'000.0 / static_cast<double>(periodNanoseconds)));
}

std::optional<std::uint64_t> presentToWaitFor(std::uint64_t currentPresentId, std::uint32_t maxFrameLatency) {
    // A latency of 0 would wait for a present that has not been made.
    if (maxFrameLatency == 0 || currentPresentId < maxFrameLatency) {
        return std::nullopt;
    }
    return currentPresentId - (maxFrameLatency - 1);
}

}  // namespace rhi
