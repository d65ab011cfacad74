/*
 * Checks the three swap chain rules on plain numbers, with no window or device.
 */
#include "render/rhi/vulkan/internal/vulkan_swap_chain.h"

#include <gtest/gtest.h>

namespace {

using namespace rhi;

TEST(VulkanSwapChainRules, ImageCount) {
    struct Case {
        std::uint32_t requested, minimum, maximum, expected;
    };
    // {8, 2, 3, 3} is cut to the maximum, {1, 2, 3, 2} is raised to the minimum.
    const Case cases[] = {{2, 3, 0, 3}, {8, 2, 3, 3}, {2, 2, 8, 2}, {1, 2, 3, 2}, {9, 3, 0, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(swapChainImageCount(c.requested, c.minimum, c.maximum), c.expected)
            << c.requested << " on " << c.minimum << ".." << c.maximum;
    }
}

TEST(VulkanSwapChainRules, RefreshRate) {
    // 1e9 / 16'666'667 is just under 60, so truncating instead of rounding would give 59.
    EXPECT_EQ(refreshRateFromPeriod(16'666'667), 60u);
    EXPECT_EQ(refreshRateFromPeriod(6'944'444), 144u);
    EXPECT_EQ(refreshRateFromPeriod(16'949'153), 59u);
    EXPECT_EQ(refreshRateFromPeriod(0), 0u);
}

TEST(VulkanSwapChainRules, PresentWaits) {
    // The wait is for 5 - (2 - 1) = 4; present 1 would give 0, which counts as none.
    EXPECT_EQ(presentToWaitFor(5, 2), std::optional<std::uint64_t>{4});
    EXPECT_EQ(presentToWaitFor(2, 2), std::optional<std::uint64_t>{1});
    EXPECT_EQ(presentToWaitFor(1, 2), std::nullopt);
    EXPECT_EQ(presentToWaitFor(0, 1), std::nullopt);
    EXPECT_EQ(presentToWaitFor(7, 1), std::optional<std::uint64_t>{7});
    EXPECT_EQ(presentToWaitFor(7, 0), std::nullopt);
}

}  // namespace
