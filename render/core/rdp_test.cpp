/*
 * Checks the RDP's register setters, its push and pop stacks, and how it tracks images and
 * framebuffer pairs. Most setters report a change by marking a bit in the state's dirty mask,
 * while colour and depth images raise flags of their own that flushImageChanges later turns into a
 * framebuffer pair. The tests therefore clear the mask before the step they examine and compare it
 * whole, which also catches stray bits.
 */
#include "render/core/rdp.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/core/state.h"

namespace {

using Kiln::RDP;
using Kiln::State;

// Member order matters: the state is built from the RAM buffer's pointer and size, and the rdp
// reference from the state, so each must be declared after what it uses.
struct RdpFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x100000);
    State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::WorkloadQueue queue;
    RDP& rdp = *state.rdp;

    RdpFixture() {
        state.workloadQueue = &queue;
        // Construction may leave bits set; starting from zero lets a test compare the mask with
        // exactly the bits it expects.
        state.dirtyMask = 0;
    }
};

TEST(RDP, ResetValues) {
    RdpFixture f;
    EXPECT_EQ(f.rdp.scissorStack[1], Kiln::IntRect(0, 0, 8192, 8192));
    EXPECT_EQ(f.rdp.scissorLeftOrigins[1], 2048);
    EXPECT_EQ(f.rdp.fillColorDepth, 1);
    EXPECT_EQ(f.rdp.rectAlign, Kiln::AlignmentRecord());
    EXPECT_EQ(f.rdp.rectAlign.minX, INT32_MIN);
    EXPECT_EQ(f.rdp.commandWordCount[0x0F], 22);
}

TEST(RDP, ImagesAndAddresses) {
    RdpFixture f;
    f.rdp.setColorImage(0, 2, 320, 0x100000);
    EXPECT_EQ(f.rdp.colorImageChanged, 1);
    f.rdp.colorImageChanged = 0;
    // Setting identical values must not raise the flag again, while a changed width alone must.
    f.rdp.setColorImage(0, 2, 320, 0x100000);
    EXPECT_EQ(f.rdp.colorImageChanged, 0);
    f.rdp.setColorImage(0, 2, 640, 0x100000);
    EXPECT_EQ(f.rdp.colorImageChanged, 1);
    f.rdp.setDepthImage(0x200000);
    EXPECT_EQ(f.rdp.depthImageChanged, 1);

    // Without extended addressing only the low 24 bits are kept, so 0x85123456 becomes 0x123456.
    // With it, the same input keeps 0x05123456.
    f.rdp.setColorImage(0, 2, 320, 0x85123456);
    EXPECT_EQ(f.rdp.colorImage.address, 0x123456u);
    f.state.setExtendedAddressing(true);
    f.rdp.setColorImage(0, 2, 320, 0x85123456);
    EXPECT_EQ(f.rdp.colorImage.address, 0x05123456u);
    f.rdp.setTextureImage(0, 2, 320, 0x00123456);
    EXPECT_EQ(f.rdp.textureImage.address, 0x123456u);
    // An exact comparison: the texture image marks bit 8, and none of the colour or depth image
    // calls above may have marked anything.
    EXPECT_EQ(f.state.dirtyMask, 1u << 8);
}

TEST(RDP, StacksAndColours) {
    RdpFixture f;
    // The stack starts at depth 1 and holds at most 16, so 17 pushes run into the limit and the
    // extra ones change nothing in the depth.
    for (int i = 0; i < 17; i++) {
        f.rdp.pushFillColor();
    }
    EXPECT_EQ(f.rdp.fillColorDepth, 16);
    // The pop returns the new depth, so this loop unwinds to the bottom entry, which a further pop
    // must keep without marking anything.
    while (f.rdp.popFillColor() > 1) {
    }
    f.state.dirtyMask = 0;
    EXPECT_EQ(f.rdp.popFillColor(), 1);
    EXPECT_EQ(f.state.dirtyMask, 0u);

    f.rdp.setPrimDepth(0x7FFF, 0xFFFF);
    EXPECT_EQ(f.rdp.primDepthStack[1], (std::array<float, 2>{1.0f, 1.0f}));
    // The two LOD values scale differently: 0x80 / 256 = 0.5 and 0x1F / 32 = 0.96875. The colour
    // is packed with red in the top byte and alpha in the lowest.
    f.rdp.setPrimColor(0x80, 0x1F, 0xFF0000FF);
    EXPECT_EQ(f.rdp.primLODStack[1], (std::array<float, 2>{0.5f, 0.96875f}));
    EXPECT_EQ(f.rdp.primColorStack[1], (Kiln::Vector4{1, 0, 0, 1}));
    f.rdp.pushPrimColor();
    // Overwrites only the pushed entry, so the pop must bring back the earlier LOD values along
    // with the colour.
    f.rdp.setPrimColor(0, 0, 0);
    EXPECT_EQ(f.rdp.popPrimColor(), 1);
    EXPECT_EQ(f.rdp.primLODStack[1][0], 0.5f);

    f.state.dirtyMask = 0;
    f.rdp.setCombine(0);  // unchanged: nothing marked
    f.rdp.setOtherMode(0, 0);
    EXPECT_EQ(f.state.dirtyMask, 0u);
    f.rdp.setCombine(5);
    f.rdp.setOtherMode(1, 0);
    EXPECT_EQ(f.state.dirtyMask, (1u << 7) | (1u << 9));
}

// Each row runs one setter on a fresh fixture, so a bit marked by one row cannot hide a missing
// bit in another.
TEST(RDP, SettersMarkTheirDirtyBits) {
    struct Case {
        const char* name;
        void (*set)(RDP&);
        std::uint32_t bit;  // 32: none
    };
    const Case cases[] = {
        {"tile", [](RDP& r) { r.setTile(9, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0); }, 8},
        {"tile size", [](RDP& r) { r.setTileSize(1, 0, 0, 4, 4); }, 8},
        {"tile hash", [](RDP& r) { r.setTileHash(1, 5); }, 8},
        {"fill colour", [](RDP& r) { r.setFillColor(1); }, 15},
        {"fog colour", [](RDP& r) { r.setFogColor(1); }, 14},
        {"blend colour", [](RDP& r) { r.setBlendColor(1); }, 16},
        {"env colour", [](RDP& r) { r.setEnvColor(1); }, 13},
        {"prim depth", [](RDP& r) { r.setPrimDepth(1, 1); }, 22},
        {"convert", [](RDP& r) { r.setConvert({1, 2, 3, 4, 5, 6}); }, 23},
        {"key R", [](RDP& r) { r.setKeyR(255, 51, 7); }, 24},
        {"key GB", [](RDP& r) { r.setKeyGB(1, 2, 3, 4, 5); }, 24},
        {"scissor", [](RDP& r) { r.setScissor(0, 0, 0, 4, 4); }, 5},
        {"extended flags", [](RDP& r) { r.setExtendedFlags(1, 1); }, 27},
        {"hook values", [](RDP& r) { r.setHookValues(0.5f, 1); }, 28},
        {"unchanged hook values", [](RDP& r) { r.setHookValues(0.0f, 0); }, 32},
        {"rectangle alignment", [](RDP& r) { r.setRectAlign(Kiln::AlignmentRecord()); }, 32},
        {"rectangle flag", [](RDP& r) { r.setRectFlag(1); }, 32},
        {"depth image", [](RDP& r) { r.setDepthImage(0x1000); }, 32},
        {"pop at depth 1", [](RDP& r) { r.popScissor(); }, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RdpFixture f;
        c.set(f.rdp);
        // 32 stands for no bit and is handled apart, because shifting a 32-bit value by 32 is
        // undefined.
        EXPECT_EQ(f.state.dirtyMask, c.bit == 32 ? 0u : 1u << c.bit);
    }
    RdpFixture f;
    // Centre and scale are divided by 255: 255 gives 1.0 and 51 gives 0.2.
    f.rdp.setKeyR(255, 51, 7);
    EXPECT_EQ(f.rdp.keyCenter, (Kiln::Vector4{1.0f, 0, 0, 0}));
    EXPECT_EQ(f.rdp.keyScale[0], 0.2f);
    // The first argument selects the bits to replace and the second supplies them. The flags go
    // from 6 to 7, then bits 1 and 2 are replaced by 2, which leaves 3.
    f.rdp.setExtendedFlags(0x6, 0xFF);
    f.rdp.setExtendedFlags(0x1, 0x1);
    f.rdp.setExtendedFlags(0x6, 0x2);
    EXPECT_EQ(f.rdp.extendedFlags, 0x3u);
    // 9 wraps to tile 1.
    f.rdp.setTile(9, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.rdp.tiles[1].line, 8);  // tile numbers are taken within the eight tiles
}

TEST(RDP, ScissorAlignment) {
    RdpFixture f;
    f.rdp.setColorImage(0, 2, 320, 0x1000);
    Kiln::AlignmentRecord record;
    // An origin of 1024 stands for the right edge of the colour image, so a left edge of 0 moves
    // to 320 * 4 = 1280.
    record.leftOrigin = 1024;
    f.rdp.setScissorFrom(0, 0, 0, 1280, 960, record);
    EXPECT_EQ(f.rdp.scissorStack[1].left, 1280);
    EXPECT_EQ(f.rdp.scissorLeftOrigins[1], 1024);
    // The left edge, still 1280 after its origin, and the right edge with its huge offset are both
    // cut to 1000.
    record.maxX = 1000;
    record.rightOffset = INT32_MAX;  // saturates at the clamp
    f.rdp.setScissorFrom(2, 0, 0, 1280, 960, record);
    EXPECT_EQ(f.rdp.scissorStack[1].left, 1000);
    EXPECT_EQ(f.rdp.scissorStack[1].right, 1000);
    EXPECT_EQ(f.rdp.scissorModes[1], 2);
    // Brings the origin back to 2048, the value it has after a reset.
    f.rdp.resetExtended();
    EXPECT_EQ(f.rdp.scissorLeftOrigins[1], 2048);
}

TEST(RDP, CopyPattern) {
    struct Case {
        std::uint32_t high, low, w0, w1;
        bool expected;
    };
    // The first two rows match with cycle types 1 and 0. The third differs from the first only in
    // the lowest bit of w1, which is enough to break the match.
    const Case cases[] = {
        {0x00100C0F, 0x03024000, 0xFC11FEE5, 0xFFFFFC3E, true},
        {0x00000C0F, 0x0F0A4000, 0xFC11FE23, 0xFFFFFDFE, true},
        {0x00100C0F, 0x03024000, 0xFC11FEE5, 0xFFFFFC3F, false},
    };
    for (const Case& c : cases) {
        RdpFixture f;
        f.rdp.setColorImage(0, 2, 320, 0x10000);
        // 640 bytes is one row of 320 16-bit pixels, so the texture starts at the second row of
        // the framebuffer created below, not at its base.
        f.rdp.setTextureImage(0, 2, 320, 0x20000 + 640);
        f.rdp.setOtherMode(c.high, c.low);
        // The second command word forms the upper half of the 64-bit combine value.
        f.rdp.setCombine((std::uint64_t{c.w1} << 32) | c.w0);
        Kiln::Framebuffer& source = f.state.framebufferManager.get(0x20000, 2, 320, 240);
        EXPECT_FALSE(f.rdp.isCopyPattern());  // not drawn as colour yet
        source.lastDrawUsage = 1;
        EXPECT_EQ(f.rdp.isCopyPattern(), c.expected);
    }
}

TEST(RDP, ImageChangesAndLoadOverlap) {
    RdpFixture f;
    f.rdp.setColorImage(0, 2, 320, 0x10000);
    f.rdp.setDepthImage(0x40000);
    f.rdp.flushImageChanges();
    Kiln::Workload& workload = f.queue.current();
    EXPECT_EQ(workload.framebufferPairCount, 1u);
    EXPECT_EQ(workload.currentPair().colorAddress, 0x10000u);
    EXPECT_EQ(f.rdp.colorImageChanged, 0);
    EXPECT_EQ(f.state.dirtyMask, 1u << 21);

    Kiln::FramebufferPair& pair = workload.currentPair();
    pair.drawCount = 1;
    // A row is 320 * 2 = 640 bytes, so ten rows take 0x1900.
    pair.drawnRect = Kiln::IntRect(0, 0, 320 * 4, 10 * 4);  // rows 0-9: [0x10000, 0x11900)
    pair.depthWrite = 1;
    pair.depthWrittenRect = Kiln::IntRect(0, 0, 320 * 4, 4 * 4);  // [0x40000, 0x40A00)
    // These two loads start exactly where the colour and depth ranges end. The ranges are half
    // open, so touching is not overlapping and the pair stays open.
    f.rdp.checkLoadOverlap(0x11900, 0x12000);
    f.rdp.checkLoadOverlap(0x40A00, 0x41000);
    EXPECT_EQ(workload.finishedPairCount, 0u);
    // Starts 0x100 bytes before the end of the written depth rows, which finishes the pair with
    // reason 2, the depth image.
    f.rdp.checkLoadOverlap(0x40900, 0x41000);
    EXPECT_EQ(pair.endReason, 2u);
    EXPECT_EQ(workload.finishedPairCount, 1u);

    // The images are unchanged, but the last pair is finished, so this must open a second one.
    f.rdp.flushImageChanges();
    Kiln::FramebufferPair& next = workload.currentPair();
    EXPECT_EQ(workload.framebufferPairCount, 2u);
    next.drawCount = 1;
    next.drawnRect = Kiln::IntRect(0, 0, 320 * 4, 10 * 4);
    // The last 0x100 bytes of row 9 lie in the colour range, and a colour overlap is reported as
    // reason 1.
    f.rdp.checkLoadOverlap(0x11800, 0x11900);
    EXPECT_EQ(next.endReason, 1u);
}

}  // namespace
