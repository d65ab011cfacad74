/*
 * Checks the search for the newest device interface and the text of the level names. A set of
 * offered versions plays the runtime, and the callback records each version it is asked about, so
 * the questions are tested as well as the answer.
 */
#include <gtest/gtest.h>

#include <set>

#include "render/rhi/d3d12/device_interfaces.h"

namespace rhi::d3d12 {
namespace {

TEST(DeviceInterfaces, TheNewestOfferedIsTakenAndTheFirstWhenNoLaterOneIs) {
    struct Case {
        std::set<std::uint32_t> offered;
        std::uint32_t taken;
    };
    const Case cases[] = {
        {{}, 0},                             // Wine's runtime: the first interface only
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8},       // a current Windows runtime
        {{1, 2, 3, 4, 5}, 5},                // an older one
        {{2, 9}, 2},                         // nothing past the newest the back end knows is asked
    };
    for (const Case& c : cases) {
        std::set<std::uint32_t> asked;
        const std::uint32_t taken = newestOfferedDeviceInterface([&](std::uint32_t version) {
            asked.insert(version);
            return c.offered.contains(version);
        });
        EXPECT_EQ(taken, c.taken);
        // 0 is the fallback returned without asking, and 9 lies above the search's start at 8, so
        // neither may reach the callback, even in the case that offers 9.
        EXPECT_FALSE(asked.contains(0));
        EXPECT_FALSE(asked.contains(9));
    }
}

TEST(DeviceInterfaces, Names) {
    EXPECT_EQ(deviceInterfaceName(0), "ID3D12Device");
    EXPECT_EQ(deviceInterfaceName(8), "ID3D12Device8");
    EXPECT_EQ(featureLevelName(0xB000), "11_0");
    EXPECT_EQ(featureLevelName(0xC100), "12_1");
    EXPECT_EQ(featureLevelName(0xC200), "12_2");
    EXPECT_EQ(shaderModelName(0x51), "5.1");
    EXPECT_EQ(shaderModelName(0x60), "6.0");
    EXPECT_EQ(shaderModelName(0x67), "6.7");
}

}  // namespace
}  // namespace rhi::d3d12
