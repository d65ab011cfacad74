// The framebuffer a VI snapshot shows.

#include <gtest/gtest.h>

#include <array>

#include "render/core/vi_history.h"

namespace Kiln {
namespace {

VI viOf(std::uint32_t status, std::uint32_t origin, std::uint32_t width) {
    VI vi;
    vi.registers[0] = status;
    vi.registers[1] = origin;
    vi.registers[2] = width;
    return vi;
}

TEST(VIRegisters, FramebufferAddressPixelSizeAndVisibility) {
    EXPECT_EQ(viOf(2, 0x100280, 320).fbAddress(), 0x100000u);
    VI odd = viOf(3 | 0x40, 0x200000, 640);
    odd.registers[4] = 1;
    EXPECT_EQ(odd.fbAddress(), 0x200000u - 5120u);
    EXPECT_EQ(viOf(2, 0x100, 320).fbAddress(), 0x100u) << "origin below one line";
    VI reserved = viOf(1, 0x1234, 320);
    reserved.registers[9] = 0x006C0000;
    EXPECT_TRUE(reserved.isVisible());
    EXPECT_EQ(reserved.fbPixelSize(), 0u);
    EXPECT_EQ(reserved.fbAddress(), 0x1234u);
    EXPECT_FALSE(viOf(0, 0, 320).isVisible());
}

TEST(VIRegisters, Dimensions) {
    VI vi = viOf(2, 0x100000, 320);
    vi.registers[10] = 0x002501FF;
    vi.registers[13] = 0x400;
    EXPECT_EQ(vi.fbDimensions(), (std::array<std::uint32_t, 2>{320, 240}));
    VI serrated = viOf(2 | 0x40, 0x100000, 640);
    serrated.registers[9] = 0x006C02EC;
    serrated.registers[12] = 0x400;
    serrated.registers[10] = 0x002501FF;
    serrated.registers[13] = 0x400;
    EXPECT_EQ(serrated.fbDimensions()[0], 640u);
    serrated.registers[12] = 0;  // infinite step: halved
    EXPECT_EQ(serrated.fbDimensions()[0], 320u);
    vi.registers[13] = 0;
    EXPECT_EQ(vi.fbDimensions(), (std::array<std::uint32_t, 2>{0, 0}));
}

}  // namespace
}  // namespace Kiln
