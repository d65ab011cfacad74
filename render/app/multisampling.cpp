#include "render/app/multisampling.h"

#include <algorithm>
#include <array>

namespace Kiln {

MultisamplingPattern makeMultisamplingPattern(std::uint32_t sampleCount, bool samplePositionsSupported) {
    MultisamplingPattern pattern;
    pattern.sampleCount = sampleCount;
    // The count the support check let through still reaches the targets: at the device's own
    // standard positions where it cannot place them.
    if (!samplePositionsSupported) return pattern;
    pattern.sampleLocationsEnabled = sampleCount > 1;
    using Location = rhi::RenderMultisamplingLocation;
    static constexpr std::array<Location, 2> two = {{{2, 2}, {6, 6}}};
    static constexpr std::array<Location, 4> four = {{{3, 1}, {7, 3}, {1, 5}, {5, 7}}};
    static constexpr std::array<Location, 8> eight = {
        {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}};
    const auto place = [&pattern](const auto& locations) {
        std::copy(locations.begin(), locations.end(), pattern.sampleLocations);
    };
    switch (sampleCount) {
    case 2: place(two); break;
    case 4: place(four); break;
    case 8: place(eight); break;
    default: break;
    }
    return pattern;
}

}  // namespace Kiln
