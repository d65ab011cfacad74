#include "render/app/multisampling.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Kiln {
namespace {

// Without programmable sample positions the samples stay where the device puts them, but the
// count the support check let through still reaches the targets.
TEST(MultisamplingPattern, OwnPositionsOnlyWithProgrammableSamplePositions) {
    using Positions = std::vector<std::pair<int, int>>;
    struct Case {
        std::uint32_t asked;
        bool supported;
        std::uint32_t count;
        bool enabled;
        Positions positions;  // the rest are (0, 0)
    };
    const Case cases[] = {
        {1, false, 1, false, {}},
        {4, false, 4, false, {}},
        {8, false, 8, false, {}},
        {0, true, 0, false, {}},
        {1, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
        {16, true, 16, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << " samples, positions " << c.supported);
        const MultisamplingPattern pattern = makeMultisamplingPattern(c.asked, c.supported);
        EXPECT_EQ(pattern.sampleCount, c.count);
        EXPECT_EQ(pattern.sampleLocationsEnabled, c.enabled);
        for (std::size_t i = 0; i < 16; i++) {
            const std::pair<int, int> expected = i < c.positions.size() ? c.positions[i] : std::pair{0, 0};
            EXPECT_EQ(std::pair(int{pattern.sampleLocations[i].x}, int{pattern.sampleLocations[i].y}), expected) << i;
        }
    }
}

}  // namespace
}  // namespace Kiln
