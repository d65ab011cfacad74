/*
 * Drives a State through its RDP setters and checks what updateDrawCall and flushDrawCall leave
 * behind. Setters mark dirty bits, an update turns them into draw call fields and tile records,
 * and a flush files the draw under the current projection. The fixture supplies the queue,
 * framebuffer pair and projection that this path needs, and table-driven cases build a new one
 * each time so that record indices start at 0. The last test calls the combiner's texel check
 * directly, since that check sets the number of tiles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/combiner.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace {

using Kiln::State;
using Kiln::TileDescriptor;

// The cycle type sits at bit 20 of the high mode word, and 1 selects two cycles.
constexpr std::uint32_t twoCycle = 1u << 20;
// Two-cycle combiners whose first cycle's colour A reads texel 0 or texel 1.
constexpr std::uint64_t readsTexel0 = 1u << 20;
constexpr std::uint64_t readsTexel1 = 2u << 20;

// Members are initialised in the order declared: the State takes a pointer into ram, and rdp
// refers into the State, so neither may move ahead of what it uses.
struct DrawFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::WorkloadQueue queue;
    Kiln::EmulatorConfig config;
    Kiln::RDP& rdp = *state.rdp;

    // flushDrawCall drops a draw when the pair has no projection, so one is opened here along with
    // the pair.
    DrawFixture() {
        state.workloadQueue = &queue;
        state.emulatorConfig = &config;
        workload().addFramebufferPair(0x1000, 0, 2, 320, 0x20000);
        workload().currentPair().addProjection(0, 1);
    }
    Kiln::Workload& workload() { return queue.current(); }
    Kiln::DrawData& data() { return workload().drawData; }
    /// A 16-bit tile 0 of 32 x 32 texels with line 8.
    void setTile(std::uint8_t tile = 0, std::uint16_t line = 8) {
        // The T settings come before the S settings in this argument list. The two fives are the
        // masks, each a period of 32 texels.
        rdp.setTile(tile, 0, 2, line, 0, 0, 0, 0, 5, 5, 0, 0);
        // Bounds are in quarter texels and inclusive, so 31 * 4 covers 32 texels.
        rdp.setTileSize(tile, 0, 0, 31 * 4, 31 * 4);
    }
};

TEST(DrawCallUpdate, OnlyMarkedFieldsChange) {
    DrawFixture f;
    f.rdp.setOtherMode(twoCycle, 0);
    f.rdp.setCombine(readsTexel0);
    f.setTile();
    f.state.updateDrawCall();
    EXPECT_EQ(f.state.dirtyMask, 0u);
    ASSERT_EQ(f.data().tileRecords.size(), 1u);

    f.rdp.envColorStack[1] = {9, 9, 9, 9};  // changed behind the setters: not refreshed
    f.rdp.setPrimColor(0, 0, 0xFFFFFFFF);
    // Wiping the mask hides the primitive colour change, so the next update must leave the old
    // colour in the draw call.
    f.state.dirtyMask = 0;
    f.rdp.setEnvColor(0x80808080);
    f.state.updateDrawCall();
    // The top byte 0x80 is 128, scaled to 128 / 255.
    EXPECT_NEAR(f.state.drawCall.envColor[0], 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(f.state.drawCall.primColor, (Kiln::Vector4{0, 0, 0, 0}));
    // An environment colour does not affect tiles, so no second set of records is appended.
    EXPECT_EQ(f.data().tileRecords.size(), 1u);
    EXPECT_EQ(f.data().textureRecords.size(), 1u);
    // The update cleared the mask, which leaves nothing to flush.
    EXPECT_FALSE(f.state.flushIfDirty());
}

TEST(DrawCallUpdate, CombinerChangeRebuildsTiles) {
    DrawFixture f;
    f.rdp.setOtherMode(twoCycle, 0);
    f.rdp.setCombine(readsTexel0);
    f.setTile(0);
    f.setTile(1);
    f.state.updateDrawCall();
    EXPECT_EQ(f.state.drawCall.tileCount, 1u);
    f.rdp.setCombine(readsTexel1);
    // The first update cleared every bit, so only the combiner's remains.
    EXPECT_EQ(f.state.dirtyMask, 1u << 7);
    f.state.updateDrawCall();
    EXPECT_EQ(f.state.drawCall.tileCount, 2u);
    // The first update's record keeps index 0, and the two new ones follow at 1 and 2.
    EXPECT_EQ(f.state.drawCall.firstTile, 1u);
    EXPECT_EQ(f.data().tileRecords.size(), 3u);
    EXPECT_EQ(f.data().textureRecords[2].inUse, 1);

    // Texture LOD takes the RSP's level count; the tile index wraps within the eight tiles.
    f.state.drawCall.textureLevels = 3;
    f.state.drawCall.textureTile = 7;
    // Bit 16 of the high mode word makes the level count decide, whatever the combiner reads. The
    // three records land at indices 3 to 5 for tiles 7, 0 and 1.
    f.rdp.setOtherMode(twoCycle | (1u << 16), 0);
    f.state.updateDrawCall();
    EXPECT_EQ(f.state.drawCall.tileCount, 3u);
    EXPECT_EQ(f.data().textureRecords[3].inUse, 0);  // tile 7 was never set
    EXPECT_EQ(f.data().textureRecords[4].inUse, 1);  // tile 0
}

TEST(DrawCallUpdate, TileWithoutLineIsEmpty) {
    DrawFixture f;
    f.rdp.setOtherMode(twoCycle, 0);
    f.rdp.setCombine(readsTexel0);
    f.setTile(0, 0);
    f.state.updateDrawCall();
    ASSERT_EQ(f.data().tileRecords.size(), 1u);
    const Kiln::TileRecord zero{};
    EXPECT_EQ(std::memcmp(&f.data().tileRecords[0], &zero, sizeof(zero)), 0);
    EXPECT_EQ(f.data().textureRecords[0].inUse, 0);
    EXPECT_EQ(f.data().textureRecords[0].hash, 0u);
}

TEST(DrawCallUpdate, TileRecordFields) {
    struct Case {
        const char* name;
        std::uint8_t masks, cms, shifts;
        std::uint16_t lrs;
        std::uint32_t samplerClass;
        float shiftScale;
        std::uint16_t width;
    };
    // T has no mask and clamps in every case, so the class is the S group alone: 9, 6 or 3, or 0
    // for the general path. An lrs of 124 covers 32 texels and 156 covers 40. The 40-texel clamp
    // disagrees with its 32-texel mask and gets class 0, while wrap and mirror ignore the extent.
    // Shifts 10, 11 and 15 give 1/1024, 2^5 = 32 and 2^1 = 2.
    const Case cases[] = {
        {"clamp over 32 texels at mask 5", 5, 2, 0, 124, 9, 1.0f, 32},
        {"clamp over 40 texels at mask 5", 5, 2, 10, 156, 0, 1.0f / 1024.0f, 32},
        {"wrap at mask 5", 5, 0, 11, 156, 3, 32.0f, 32},
        {"mirror at mask 4", 4, 1, 15, 156, 6, 2.0f, 16},
        {"no mask clamps", 0, 0, 1, 156, 9, 0.5f, 40},
        {"mode 4 takes the general path", 5, 4, 0, 124, 0, 1.0f, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawFixture f;
        // With texturing off, lrs would be replaced by uls and the clamp bit forced, hiding the
        // values under test.
        f.state.drawCall.textureOn = 1;
        f.rdp.setOtherMode(twoCycle, 0);
        f.rdp.setCombine(readsTexel0);
        f.rdp.setTile(0, 0, 2, 16, 0x40, 3, 0, c.cms, 0, c.masks, 0, c.shifts);
        f.rdp.setTileSize(0, 0, 0, c.lrs, 31 * 4);
        // No framebuffer range is registered, so the record must take this hash.
        f.rdp.setTileHash(0, 0xABCD);
        f.state.updateDrawCall();
        const Kiln::TileRecord& record = f.data().tileRecords[0];
        const Kiln::TextureRecord& texture = f.data().textureRecords[0];
        EXPECT_EQ(record.samplerClass, c.samplerClass);
        EXPECT_EQ(record.shiftScaleS, c.shiftScale);
        EXPECT_EQ(record.shiftScaleT, 1.0f);
        EXPECT_EQ(record.stride, 128u);
        EXPECT_EQ(record.tmemAddress, 0x200u);
        EXPECT_EQ(record.palette, 3u);
        EXPECT_EQ(record.maskS, c.masks == 0 ? 0u : 1u << c.masks);
        EXPECT_EQ(record.lrs, static_cast<float>(c.lrs));
        EXPECT_EQ(record.cmt, 2u);  // mask T 0 clamps
        EXPECT_EQ(texture.width, c.width);
        // Without a mask the height comes from the extent: (124 + 4) / 4 = 32.
        EXPECT_EQ(texture.height, 32);
        EXPECT_EQ(texture.rowTexels, 64);
        EXPECT_EQ(texture.hash, 0xABCDu);
        EXPECT_TRUE(texture.texcoordBounds.isEmpty());
    }
}

TEST(DrawCallUpdate, TileExceedsTMEM) {
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 16;
    // 128 * 31 + 128 is 4,096 bytes, exactly the limit; one more row makes 4,224.
    EXPECT_FALSE(Kiln::tileExceedsTMEM(tile, 64, 32, false));
    EXPECT_TRUE(Kiln::tileExceedsTMEM(tile, 64, 33, false));
    EXPECT_TRUE(Kiln::tileExceedsTMEM(tile, 64, 32, true));  // the palette takes the upper half
    // Height 0 gives -128 + 128 = 0 bytes, which fits.
    EXPECT_FALSE(Kiln::tileExceedsTMEM(tile, 64, 0, false));
    tile.siz = 3;
    tile.line = 8;
    // The default format is relied on to be 0, which makes size 3 count as 32-bit RGBA: 64 * 31 +
    // 64 = 2,048.
    EXPECT_FALSE(Kiln::tileExceedsTMEM(tile, 32, 32, false));  // 32-bit RGBA: 2,048 bytes
    EXPECT_TRUE(Kiln::tileExceedsTMEM(tile, 32, 33, false));
}

TEST(DrawCallUpdate, FramebufferSources) {
    // The same overlapping range is tried both ways: as the texture's source with GPU copies on,
    // and as a mere overlap with them off.
    for (const bool copyWithGPU : {true, false}) {
        SCOPED_TRACE(copyWithGPU);
        DrawFixture f;
        f.config.copyWithGPU = copyWithGPU ? 1 : 0;
        std::vector<Kiln::TmemRange*> fresh;
        // The new range is handed back through the vector so that its descriptor and copy id can
        // be filled in before the update looks it up.
        f.state.framebufferManager.insertTMEMRanges(0x1000, 0, 0x100, 0x1FF, false, true, &fresh);
        fresh[0]->descriptor = {0x1000, 2, 0, 0, 0, 32, 16, 32, 0};
        fresh[0]->tileCopyId = 7;
        f.rdp.setOtherMode(twoCycle, 0);
        f.rdp.setCombine(readsTexel0);
        f.setTile();
        f.rdp.setTileHash(0, 0x55);
        f.state.updateDrawCall();
        const Kiln::TextureRecord& texture = f.data().textureRecords[0];
        EXPECT_EQ(texture.sourceOverlap, 1);
        EXPECT_EQ(texture.fromFramebuffer, copyWithGPU ? 1 : 0);
        // The copy id 7 takes the place of the tile hash only when the framebuffer serves as the
        // texture.
        EXPECT_EQ(texture.hash, copyWithGPU ? 7u : 0x55u);
        EXPECT_EQ(texture.sourceWidth, copyWithGPU ? 32 : 0);
        // The overlap is reported in both passes, but the pair is marked only when the tile falls
        // back to its own hash.
        EXPECT_EQ(f.workload().currentPair().framebuffersChanged, copyWithGPU ? 0 : 1);
    }
}

TEST(DrawCallUpdate, LoadRecordsAndExtendedFields) {
    DrawFixture f;
    // Only the number of loads matters here, so blank entries will do.
    f.data().loadOperations.resize(3);
    f.state.rsp->lightCount = 2;
    f.state.rsp->vertexTestMode = 1;
    f.rdp.setExtendedFlags(0x6, 0x4);
    f.state.updateDrawCall();  // everything is dirty after construction
    EXPECT_EQ(f.state.drawCall.loadOperationCount, 3u);
    EXPECT_EQ(f.state.drawCall.firstLoadOperation, 0u);
    EXPECT_EQ(f.state.projectionLightsActive, 1);
    EXPECT_EQ(f.state.drawCall.vertexTestMode, 1);
    EXPECT_EQ(f.state.drawCall.extendedRDPFlags, 4u);
    f.data().loadOperations.resize(5);
    // Loads are counted only during a tile rebuild, and changing the tile size triggers one.
    f.rdp.setTileSize(0, 0, 0, 4, 4);
    f.state.updateDrawCall();
    // No flush came in between, so the two new loads join the first three and the run still starts
    // at 0.
    EXPECT_EQ(f.state.drawCall.loadOperationCount, 5u);
    EXPECT_EQ(f.state.drawCall.firstLoadOperation, 0u);
    f.rdp.setHookValues(0.25f, 0x1234567);
    f.state.updateDrawCall();
    EXPECT_EQ(f.state.drawCall.hookValue, 0.25f);
    // The index is cut to its low 24 bits, dropping the leading 1.
    EXPECT_EQ(f.state.drawCall.hookIndex, static_cast<float>(0x234567));
}

TEST(DrawCallFlush, AppendsTheDrawAndResetsItsCounters) {
    DrawFixture f;
    f.state.rsp->cullBothMask = 0x3000;
    f.state.rsp->lightCount = 1;
    // Light 0 straight down the z axis, white; ambient light 1 grey.
    const std::uint32_t white = 0xFFFFFF00;
    // With a light count of 1, entry 0 is the directional light and entry 1 the ambient one.
    std::memcpy(f.state.rsp->lights[0].data(), &white, 4);
    const std::uint32_t direction = 0x00007F00;
    std::memcpy(f.state.rsp->lights[0].data() + 8, &direction, 4);
    const std::uint32_t grey = 0x80808000;
    std::memcpy(f.state.rsp->lights[1].data(), &grey, 4);
    // Picks up the light count and clears the mask, so the flush below records just the bit marked
    // there.
    f.state.updateDrawCall();
    f.state.flushDrawCall();  // no triangles: nothing
    EXPECT_EQ(f.workload().currentPair().drawCount, 0u);

    // The counters are set by hand in place of real triangles and loads.
    f.state.drawCall.triangleCount = 4;
    f.state.drawCall.loadOperationCount = 2;
    f.state.markDirty(Kiln::DirtyBit::EnvColor);
    f.state.drawCall.vertexTestMode = 1;
    EXPECT_TRUE(f.state.flushIfDirty());
    const Kiln::Projection& projection = f.workload().currentPair().projections[0];
    ASSERT_EQ(projection.drawCallCount, 1u);
    EXPECT_EQ(projection.drawCalls[0].triangleCount, 4u);
    EXPECT_EQ(projection.drawCalls[0].cullBothMask, 0x3000u);
    // The filed draw carries the pending environment colour bit, number 13.
    EXPECT_EQ(projection.drawCalls[0].dirtyFlags, 1u << 13);
    EXPECT_EQ(f.workload().drawCounter, 1u);
    ASSERT_EQ(projection.lights.directional.size(), 1u);
    // The direction byte 0x7F along z comes out as length 1.
    EXPECT_EQ(projection.lights.directional[0].direction[2], 1.0f);
    EXPECT_EQ(projection.lights.ambientCount, 1u);
    // The filed copy still says 4, so resetting the live draw call does not reach back into the
    // recording.
    EXPECT_EQ(f.state.drawCall.triangleCount, 0u);
    EXPECT_EQ(f.state.drawCall.loadOperationCount, 0u);
    EXPECT_EQ(f.state.drawCall.minWorldIndex, 0xFFFF);
    EXPECT_EQ(f.state.vertexTestCounting, 1);

    f.state.drawCall.vertexTestMode = 0;
    f.state.drawCall.triangleCount = 2;
    f.state.flushDrawCall();
    // Two triangles add 6 vertices. The earlier four are absent because the draw that starts the
    // count is not counted.
    EXPECT_EQ(f.workload().vertexTestTriangleVertices, 6u);
    // The index is taken from the workload's counter, so the second filed draw gets 1.
    EXPECT_EQ(f.state.drawCall.drawIndex, 1u);
}

TEST(CombinerUsesTexel, CycleTypes) {
    const std::uint32_t none[2] = {0, 0};
    const std::uint32_t texel1InCycle0[2] = {2u << 20, 0};     // colour A of cycle 0
    const std::uint32_t texel0AlphaInCycle1[2] = {8u, 0};      // colour C of cycle 1
    const std::uint32_t texel1AlphaInCycle1[2] = {0, 2u << 18};  // alpha C of cycle 1
    // Shifting by 32 puts the cycle type into the high mode word, where updateDrawCall also keeps
    // it.
    const auto mode = [](std::uint32_t cycle) { return std::uint64_t{cycle << 20} << 32; };
    struct Case {
        const char* name;
        const std::uint32_t* combine;
        std::uint32_t cycle;
        std::uint32_t texel;
        bool full;
        bool expected;
    };
    // In the second of two cycles the texels trade places, so a field naming texel 0 counts as
    // texel 1. In one-cycle mode the last flag matters: without the full check, a read of either
    // texel is reported as texel 0. updateDrawCall asks that way, so a one-cycle draw without
    // texture LOD gets at most one tile.
    const Case cases[] = {
        {"copy reads texel 0", none, 2, 0, false, true},
        {"copy never texel 1", texel1InCycle0, 2, 1, true, false},
        {"fill reads nothing", texel1InCycle0, 3, 0, true, false},
        {"two-cycle first cycle texel 1", texel1InCycle0, 1, 1, false, true},
        {"two-cycle first cycle is not texel 0", texel1InCycle0, 1, 0, false, false},
        {"two-cycle second cycle swaps", texel0AlphaInCycle1, 1, 1, false, true},
        {"two-cycle second cycle alpha swaps", texel1AlphaInCycle1, 1, 0, false, true},
        {"one-cycle reads cycle 1 only", texel1InCycle0, 0, 0, false, false},
        {"one-cycle without full check: any texel is texel 0", texel1AlphaInCycle1, 0, 0, false, true},
        {"one-cycle without full check: never texel 1", texel1AlphaInCycle1, 0, 1, false, false},
        {"one-cycle full check: texel 1", texel1AlphaInCycle1, 0, 1, true, true},
        {"one-cycle full check: not texel 0", texel1AlphaInCycle1, 0, 0, true, false},
        {"nothing read", none, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Kiln::combiner_uses_texel(c.combine, mode(c.cycle), c.texel, c.full), c.expected);
    }
}

}  // namespace
