// The framebuffer a VI snapshot shows.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "render/core/vi_history.h"

namespace Kiln {
namespace {

// Registers not named here stay 0, so a test must set hStart before isVisible can hold and yScale
// before fbDimensions gives a size.
VI viOf(std::uint32_t status, std::uint32_t origin, std::uint32_t width) {
    VI vi;
    vi.registers[0] = status;
    vi.registers[1] = origin;
    vi.registers[2] = width;
    return vi;
}

TEST(VIRegisters, FramebufferAddressPixelSizeAndVisibility) {
    // 2 bytes * 320 pixels = 0x280, the one line taken off the origin.
    EXPECT_EQ(viOf(2, 0x100280, 320).fbAddress(), 0x100000u);
    VI odd = viOf(3 | 0x40, 0x200000, 640);
    // An odd current line with bit 0x40 doubles the step back: 4 * 640 * 2 = 5120 bytes.
    odd.registers[4] = 1;
    EXPECT_EQ(odd.fbAddress(), 0x200000u - 5120u);
    EXPECT_EQ(viOf(2, 0x100, 320).fbAddress(), 0x100u) << "origin below one line";
    VI reserved = viOf(1, 0x1234, 320);
    // Puts 108 in the horizontal start field; type 1 then counts as visible although it has no
    // pixel size.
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
    // 748 - 108 = 640 shown pixels at scale 0x400 exceed 640 / 1.875 = 341.3, so the width is
    // kept.
    serrated.registers[9] = 0x006C02EC;
    serrated.registers[12] = 0x400;
    serrated.registers[10] = 0x002501FF;
    serrated.registers[13] = 0x400;
    EXPECT_EQ(serrated.fbDimensions()[0], 640u);
    serrated.registers[12] = 0;  // infinite step: halved
    EXPECT_EQ(serrated.fbDimensions()[0], 320u);
    // A zero vertical scale field makes the step infinite and the height 0, which clears the width
    // too.
    vi.registers[13] = 0;
    EXPECT_EQ(vi.fbDimensions(), (std::array<std::uint32_t, 2>{0, 0}));
}

TEST(VIRegisters, GammaScaleTermsAndComparisons) {
    VI vi = viOf(2, 0x100280, 320);
    EXPECT_EQ(vi.gamma(), 1.0f);
    vi.registers[0] |= 0x8;
    const float gamma = vi.gamma();
    std::uint32_t bits = 0;
    std::memcpy(&bits, &gamma, sizeof bits);
    EXPECT_EQ(bits, 0x3EE8BA2Eu);

    vi.registers[12] = 0x00200400;  // offset 0x20, scale 0x400
    vi.registers[13] = 0x02000200;  // offset 0x200, scale 0x200
    // 0x20 / 1024 and 0x200 / 1024 are exact in binary, so plain equality holds.
    EXPECT_EQ(vi.xOffset(), 0.03125f);
    EXPECT_EQ(vi.xScaleInverse(), 1.0f);
    EXPECT_EQ(vi.yOffset(), 0.5f);
    EXPECT_EQ(vi.yScaleInverse(), 2.0f);
    EXPECT_EQ(vi.cropRect(), (std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}));

    // Another origin only: a different snapshot of the same picture geometry.
    VI moved = vi;
    moved.registers[1] = 0x200280;
    EXPECT_TRUE(vi.differs(moved));
    EXPECT_TRUE(vi.sameDisplayGeometry(moved));
    EXPECT_FALSE(vi.differs(vi));
    // One unit more in the horizontal scale field is enough to break the match.
    moved.registers[12] = 0x00200401;
    EXPECT_FALSE(vi.sameDisplayGeometry(moved));
}

TEST(VIHistory, EntriesAndCountsAdvanceFromIndexOne) {
    VIHistory history;
    history.recordSnapshot(viOf(2, 0x100000, 320), 7);
    EXPECT_EQ(history.currentIndex, 1);
    EXPECT_EQ(history.current().value, 7u);
    // Three more pushes go through entries 2, 0 and 1, so the first one is overwritten.
    for (std::uint32_t i = 0; i < 3; i++) history.recordSnapshot(viOf(2, 0x100000 + i, 320), i);
    EXPECT_EQ(history.currentIndex, 1);
    EXPECT_EQ(history.current().vi.registers[1], 0x100002u);
    history.recordFieldsPerFrame(2);
    EXPECT_EQ(history.lastCountIndex, 1);
    EXPECT_EQ(history.refreshRate(), 0u);  // the other two counts are still 0
    history.recordFieldsPerFrame(2);
    history.recordFieldsPerFrame(2);
    EXPECT_EQ(history.refreshRate(), 30u);
}

}  // namespace
}  // namespace Kiln
