// The frame submission without a device: what it checks, classifies and assigns, and what it does
// with the Workload afterwards.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/core/full_sync.h"
#include "render/core/interpreter_session.h"
#include "render/core/presentation_history.h"
#include "render/core/rdp.h"

namespace Kiln {
namespace {

// The cycle type sits in bits 52 and 53 of the 64-bit other mode: 0 is 1-cycle, 1 is 2-cycle and
// 3, used in a case below, is fill.
constexpr std::uint64_t oneCycle = 0;
constexpr std::uint64_t twoCycle = std::uint64_t{1} << 52;
constexpr std::uint32_t forceBlend = 1u << 14;
// Bits 4 and 5 together: compare against depth and update it.
constexpr std::uint32_t depthCompareUpdate = 0x30;
// Both bits of the depth mode field, 10 and 11. Masking with 0xC30 thus separates decal draws from
// plain depth-tested ones.
constexpr std::uint32_t decalMode = 0xC00;

/// Cycle-0 selectors P, A, M, B; cycle 1 the same.
std::uint32_t blender(std::uint32_t p, std::uint32_t a, std::uint32_t m, std::uint32_t b, std::uint32_t p1 = 0,
                      std::uint32_t a1 = 0, std::uint32_t m1 = 0, std::uint32_t b1 = 0) {
    // Each selector is two bits wide, and the cycle-1 field sits just below its cycle-0 twin.
    // blender(1, 0, 0, 1) gives 1 << 30 | 1 << 18 = 0x40040000. Values above 3 would spill into
    // the neighbouring field.
    return p << 30 | a << 26 | m << 22 | b << 18 | p1 << 28 | a1 << 24 | m1 << 20 | b1 << 16;
}

// Works on a session with no renderer attached. Tests put draws straight into the current
// Workload, call fullSync(), and then read the result through submitted(), because workload()
// already refers to the next frame by then.
class FullSyncTest : public ::testing::Test {
protected:
    // Starts with one pair, a 320-pixel-wide 16-bit colour image with a depth image, so that
    // addDraw() has a current pair to add to.
    FullSyncTest() : ram(1 << 20, 0), session(ram.data(), ram.size()) {
        state().userConfiguration = &user;
        state().emulatorConfig = &emulator;
        workload().addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    }

    State& state() { return session.state; }
    Workload& workload() { return state().currentWorkload(); }
    /// The Workload the last full sync submitted.
    Workload& submitted() { return session.queue.workloads[static_cast<std::size_t>(state().submittedWriteCursor)]; }

    // Puts each draw into a projection of its own, so the n-th call is found again as
    // submittedDraw(n). Kind 1 stands for triangles and 3 for rectangles. The reference points
    // into the projection's storage, and callers fill it in before they add another draw.
    DrawCallRecord& addDraw(std::uint32_t kind, std::uint64_t otherMode) {
        FramebufferPair& pair = workload().currentPair();
        pair.addProjection(0, kind);
        Projection& projection = pair.projections[pair.projectionCount - 1];
        DrawCall call;
        call.initialize();
        call.triangleCount = 1;
        call.otherMode = otherMode;
        call.rect = IntRect(0, 0, 40, 40);
        projection.addDrawCall(call);
        // The pair's own count and drawn area are kept in step by hand, since the draw was added
        // to the projection and not through the pair. Rectangles are in quarter pixels: 40 is 10
        // pixels.
        pair.drawCount++;
        pair.drawnRect.merge(IntRect(0, 0, 40, 40));
        return projection.drawCalls[projection.drawCallCount - 1];
    }
    // Looks at the first pair and the first draw of the given projection, which matches how
    // addDraw() lays draws out.
    const DrawCallRecord& submittedDraw(std::uint32_t projection) {
        return submitted().framebufferPairs[0].projections[projection].drawCalls[0];
    }

    std::vector<std::uint8_t> ram;
    InterpreterSession session;
    UserConfiguration user;
    EmulatorConfig emulator;
};

TEST(FullSyncBlender, ForceBlendCases) {
    struct Case {
        const char* name;
        std::uint64_t otherMode;
        bool fast;
        std::uint32_t kind;
    };
    // kind says something only where fast is false: it is 0 for the fast cases too. Among the slow
    // ones, 1-cycle gives 0, the 2-cycle pattern 0, 0, 1, 0 in both cycles gives 1, and another
    // 2-cycle mix gives 2.
    const Case cases[] = {
        {"1-cycle P1 A0 M0 B1 with force blend", oneCycle | blender(1, 0, 0, 1) | forceBlend, false, 0},
        {"the same without force blend inspects no cycle", oneCycle | blender(1, 0, 0, 1), true, 0},
        {"2-cycle 0, 0, 1, 0 in both cycles", twoCycle | blender(0, 0, 1, 0, 0, 0, 1, 0) | forceBlend, false, 1},
        {"2-cycle other alpha in cycle 0", twoCycle | blender(2, 1, 1, 0, 0, 0, 1, 0) | forceBlend, false, 2},
        {"trivial: A 3", oneCycle | blender(1, 3, 0, 1) | forceBlend, true, 0},
        {"fill mode inspects nothing", (std::uint64_t{3} << 52) | blender(1, 0, 0, 1) | forceBlend, true, 0},
    };
    for (const Case& c : cases) {
        const BlenderClass result = classifyBlender(c.otherMode);
        EXPECT_EQ(result.fast, c.fast) << c.name;
        EXPECT_EQ(result.kind, c.kind) << c.name;
    }
}

// Both draws miss the fast path, but the first is of kind 0 and the second of kind 1, so a single
// message is expected.
TEST_F(FullSyncTest, OnlyANonFastKindZeroBlenderReportsInDeveloperMode) {
    user.developerMode = true;
    addDraw(1, oneCycle | blender(1, 0, 0, 1) | forceBlend);
    addDraw(1, twoCycle | blender(0, 0, 1, 0, 0, 0, 1, 0) | forceBlend);
    state().fullSync();
    const auto& messages = submitted().messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 2u);
    EXPECT_EQ(messages[0].text,
              "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
              "not be intentional.");
    EXPECT_EQ(messages[0].index1, 0u);  // projection 0, draw 0 of pair 0
    // Bits 5 and 6 of the status flags carry the blender kind on to the shaders, with or without a
    // message.
    EXPECT_EQ((submittedDraw(0).renderParams.drawStatusFlags >> 5) & 3, 0u);
    EXPECT_EQ((submittedDraw(1).renderParams.drawStatusFlags >> 5) & 3, 1u);

    // Not in developer mode: no message.
    user.developerMode = false;
    addDraw(1, oneCycle | blender(1, 0, 0, 1) | forceBlend);
    state().fullSync();
    EXPECT_TRUE(submitted().messages.empty());
}

// A step of 1024 is one texel per pixel. The unit rectangle has steps of 1024 and -1024, so a
// mirrored axis still counts as unscaled; the other has 2048 in one axis, and that alone is enough
// to upscale it.
TEST_F(FullSyncTest, ScaledOnlyUpscalesRectanglesWithoutUnitSteps) {
    user.upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
    DrawCallRecord& unit = addDraw(3, 0);
    unit.rectValues[0] = 1024;
    unit.rectValues[1] = -1024;
    DrawCallRecord& doubled = addDraw(3, 0);
    doubled.rectValues[0] = 2048;
    doubled.rectValues[1] = 1024;
    addDraw(1, 0);
    state().fullSync();
    // Bit 27 of the status flags marks a draw for upscaling.
    constexpr std::uint32_t upscale = 1u << 27;
    EXPECT_EQ(submittedDraw(0).renderParams.drawStatusFlags & upscale, 0u);
    EXPECT_NE(submittedDraw(1).renderParams.drawStatusFlags & upscale, 0u);
    EXPECT_NE(submittedDraw(2).renderParams.drawStatusFlags & upscale, 0u) << "triangles always are";
    // Rectangles: bits 0, 1 and 3; no culling.
    EXPECT_EQ(submittedDraw(0).renderParams.drawStatusFlags & 0xF, 0xBu);
}

// The frame matcher's colours of the frame before reach the raster shaders' record of the draw:
// the weight as the third hook lane, the primitive and environment colours after the hook values.
TEST_F(FullSyncTest, ADrawsPreviousColoursReachItsShaderRecord) {
    DrawCallRecord& blended = addDraw(3, 0);
    blended.primColor = {0.75f, 0.5f, 0.25f, 1.0f};
    blended.previousColors = {Vector4{0.25f, 0.5f, 0.75f, 1.0f}, Vector4{0.0f, 0.125f, 0.0f, 0.5f}};
    blended.previousColorWeight = 1.0f;
    addDraw(3, 0);  // colours unchanged: no weight
    state().fullSync();
    const auto& records = submitted().drawData.drawParams;
    ASSERT_EQ(records.size(), 2u);
    // Reads floats at a byte offset of the packed record, so the test pins the layout itself: the
    // primitive colour at 0, the weight at 136 and the two previous colours in the 32 bytes from
    // 144.
    const auto floats = [&](std::size_t draw, std::size_t offset, std::size_t count) {
        std::vector<float> out(count);
        std::memcpy(out.data(), records[draw].data() + offset, count * sizeof(float));
        return out;
    };
    EXPECT_EQ(floats(0, 0, 4), (std::vector<float>{0.75f, 0.5f, 0.25f, 1.0f})) << "its own primitive colour";
    EXPECT_EQ(floats(0, 136, 1), std::vector<float>{1.0f});
    EXPECT_EQ(floats(0, 144, 8), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 0.0f, 0.125f, 0.0f, 0.5f}));
    // Without a weight the previous colours stay zero as well.
    EXPECT_EQ(floats(1, 136, 1), std::vector<float>{0.0f});
    EXPECT_EQ(floats(1, 144, 8), std::vector<float>(8, 0.0f));
}

// The three draws differ in their depth bits: decal with depth, no depth at all, and plain depth.
// The first two get their values from the defaults for such draws, the third from a preset.
TEST_F(FullSyncTest, DecalAndDepthlessMaterialsAndPresetOverrides) {
    addDraw(1, decalMode | depthCompareUpdate);
    addDraw(1, 0);
    addDraw(1, depthCompareUpdate);
    // The third draw matches a preset that sets depthDecalBias (bit 18) and, through bit 12,
    // nothing.
    PresetMaterial preset;
    // Both biases are given values, but the enabled bits cover the decal bias and not the order
    // bias. The 0.7 must therefore not arrive, and the third draw keeps an order bias of 0.
    preset.description.depthDecalBias = 0.5f;
    preset.description.depthOrderBias = 0.7f;
    preset.description.enabledAttributes = 1u << 18 | 1u << 12;
    preset.interpolationEnabled = false;
    // Under the mask 0xC30 the draws give 0xC30, 0 and 0x30, so the preset matches the third
    // alone. The output holds pointers, so the preset has to live until the full sync is over.
    state().drawPresets.match = [&preset](const DrawCallRecord& draw, const std::vector<TextureRecord>&,
                                          std::vector<const PresetMaterial*>& out) {
        if ((draw.otherMode & 0xC30) == depthCompareUpdate) out.push_back(&preset);
    };
    state().fullSync();

    const DrawMaterial& decal = submittedDraw(0).material;
    // Decal draws get a small bias in both fields, and their light mask stays full.
    EXPECT_FLOAT_EQ(decal.depthOrderBias, 0.02f);
    EXPECT_FLOAT_EQ(decal.depthDecalBias, 0.02f);
    EXPECT_EQ(decal.lightGroupMaskBits, 0xFFFFFFFFu);
    const DrawMaterial& depthless = submittedDraw(1).material;
    // A draw without depth lights itself fully and takes part in no light group.
    EXPECT_EQ(depthless.selfLight[0], 1.0f);
    EXPECT_EQ(depthless.selfLight[1], 1.0f);
    EXPECT_EQ(depthless.selfLight[2], 1.0f);
    EXPECT_EQ(depthless.lightGroupMaskBits, 0u);
    const DrawCallRecord& presetDraw = submittedDraw(2);
    EXPECT_FLOAT_EQ(presetDraw.material.depthDecalBias, 0.5f);
    EXPECT_FLOAT_EQ(presetDraw.material.depthOrderBias, 0.0f);
    EXPECT_EQ(presetDraw.material.selfLight[0], 0.0f);
    EXPECT_EQ(presetDraw.interpolationEnabled, 0);
    // The materials are also collected in a flat list, one per draw in draw order, and a preset's
    // override has to show up there too.
    ASSERT_EQ(submitted().drawData.drawMaterials.size(), 3u);
    EXPECT_FLOAT_EQ(submitted().drawData.drawMaterials[2].depthDecalBias, 0.5f);
    // The preset switched interpolation off for its own match; a draw it did not match keeps it
    // on.
    EXPECT_EQ(submittedDraw(0).interpolationEnabled, 1);
}

TEST_F(FullSyncTest, AClampedTileWithReversedCoordinatesReportsOnlyInDeveloperMode) {
    for (const bool developer : {true, false}) {
        user.developerMode = developer;
        DrawCallRecord& draw = addDraw(1, 0);
        TextureRecord texture{};
        texture.inUse = 1;
        // Clamp in s, with the left edge at 40 and the right edge at 8. In t the edges run from 0
        // to 16, the right way round, so one message is expected and not two.
        texture.tile.cms = 2;
        texture.tile.masks = 4;
        texture.tile.uls = 40;
        texture.tile.lrs = 8;
        texture.tile.lrt = 16;
        texture.texcoordBounds = IntRect(0, 0, 0, 0);
        // The draw refers to its tiles by index. The texture and tile records are pushed together
        // so that index 0 is valid in both lists.
        draw.firstTile = 0;
        draw.tileCount = 1;
        workload().drawData.textureRecords.push_back(texture);
        workload().drawData.tileRecords.push_back(TileRecord{});
        state().fullSync();
        const auto& messages = submitted().messages;
        if (developer) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, 1u);
            EXPECT_EQ(messages[0].text,
                      "Texture tile #0: The tile uses horizontal clamp, but the left coordinate is a higher value "
                      "than the right coordinate. Only one column of pixels can be used.");
        } else {
            EXPECT_TRUE(messages.empty());
        }
        // Still drawn: the draw and its tile go on to the submission.
        EXPECT_EQ(submitted().framebufferPairs[0].projections[0].drawCallCount, 1u);
        EXPECT_EQ(submitted().drawData.textureRecords[0].inUse, 1);
    }
}

TEST(FullSyncTiles, SampledExtentShiftsAndClamps) {
    struct Case {
        std::int32_t min, max;
        std::uint32_t shift, ul, lr, mask;
        bool clamp;
        std::int32_t extent;
    };
    // shift 1 to 10 moves right, 11 and up moves left by 16 - shift: 10 << 5 is 320. The clamped
    // case is limited to (64 - 0 + 3) >> 2 = 16 although 100 is asked for. A mask of 5 wraps at 1
    // << 5 = 32 texels, which is also the answer when the range starts below zero or is empty.
    const Case cases[] = {
        {0, 10, 11, 0, 4000, 0, false, 320},    // shift 11 multiplies by 32
        {0, 10240, 10, 0, 4000, 0, false, 10},  // shift 10 divides by 1,024
        {0, 100, 0, 0, 64, 0, true, 16},        // clamped to (lr - ul + 3) >> 2
        {-4, 100, 0, 0, 4000, 5, false, 32},    // a negative low wraps the whole mask
        {0, 10, 0, 0, 4000, 5, false, 10},
        {10, 0, 0, 0, 4000, 5, false, 32},      // empty range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampledExtent(c.min, c.max, c.shift, c.ul, c.lr, c.mask, c.clamp), c.extent)
            << c.min << ".." << c.max << " shift " << c.shift;
    }
}

TEST_F(FullSyncTest, PendingOperationsWithoutAPairGetOneForTheColourImage) {
    // Drops the pair that the fixture added, so the full sync meets a pending operation with no
    // pair to attach it to.
    workload().reset(7);
    state().rdp->setColorImage(0, 2, 320, 0x180000);
    FramebufferOperation operation;
    operation.address = 0x180000;
    state().pendingFramebufferOperations.push_back(operation);
    state().fullSync();
    ASSERT_EQ(submitted().framebufferPairCount, 1u);
    const FramebufferPair& pair = submitted().framebufferPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x180000u);
    EXPECT_EQ(pair.colorWidth, 320);
    ASSERT_EQ(pair.operations.size(), 1u);
    EXPECT_EQ(pair.operations[0].address, 0x180000u);
    // The operation moves into the pair; left in the pending list it would be applied again with
    // the next frame.
    EXPECT_TRUE(state().pendingFramebufferOperations.empty());
}

TEST(FullSyncRenderToRAM, ExtendedSwitchDecidesBelow0xFF) {
    EmulatorConfig on;
    on.renderToRAM = 1;
    EmulatorConfig off;
    off.renderToRAM = 0;
    // 0 and 1 override the configuration, so each is tested against a configuration that says the
    // opposite. 0xFF leaves the decision to the configuration.
    EXPECT_FALSE(frameRendersToRAM(0, &on));
    EXPECT_TRUE(frameRendersToRAM(1, &off));
    EXPECT_TRUE(frameRendersToRAM(0xFF, &on));
    EXPECT_FALSE(frameRendersToRAM(0xFF, &off));
}

TEST_F(FullSyncTest, TheNextFrameStartsFromTheDefaults) {
    state().setExtendedSwitch(0);
    state().setExtendedFloat(2.0f);
    state().setRefreshRate(30);
    addDraw(1, 0);
    // Read before the sync, which raises the counter by one. The next Workload is identified by
    // the old value, as checked below.
    const std::uint64_t frame = state().textureFrame;
    state().fullSync();
    EXPECT_EQ(state().extendedSwitch, 0xFF);
    EXPECT_EQ(state().extendedFloat, 1.0f);
    EXPECT_EQ(state().refreshRate, 0xFFFF);
    // The submitted frame keeps the values set for it, while the State returns to its defaults for
    // the next one.
    EXPECT_EQ(submitted().extendedFloat, 2.0f);
    EXPECT_EQ(submitted().rate, 30u);
    EXPECT_EQ(submitted().submissionId, 1u);
    EXPECT_EQ(state().textureFrame, frame + 1);
    EXPECT_EQ(workload().identifier, frame);
    EXPECT_EQ(workload().framebufferPairCount, 0u);
    EXPECT_NE(&workload(), &submitted());
}

/// Two pairs: a 16-bit fill of what the second uses as depth, then the second.
void makeDepthClearFrame(State& state, Workload& workload) {
    workload.reset(1);
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
    // Quarter pixels again: 1280 by 960 covers a 320 by 240 image.
    workload.framebufferPairs[0].drawnRect = IntRect(0, 0, 1280, 960);
    workload.framebufferPairs[0].drawCount = 1;  // not empty, so the next pair is a new one
    // The depth address equals the first pair's colour address; this is what makes the first pair
    // a depth clear for the second.
    workload.addFramebufferPair(0x140000, 0, 2, 320, 0x100000);
    FramebufferPair& clear = workload.framebufferPairs[0];
    clear.flags |= 1;
    FramebufferPair& scene = workload.framebufferPairs[1];
    scene.depthWrite = 1;
    scene.drawnRect = IntRect(0, 0, 1280, 960);
    scene.drawCount = 1;
    workload.drawData.loadOperations.push_back(LoadOperation{});
    // The framebuffers for both images are registered here. With the flags, the load operation and
    // the loaded height, the frame then meets canBatchNativeDepth(), which the test asserts before
    // relying on it.
    Framebuffer& depth = state.framebufferManager.get(0x100000, 2, 320, 240);
    depth.loadedHeight = 240;
    state.framebufferManager.get(0x140000, 2, 320, 240);
}

// framebuffersChanged is 1 where a pair opens a new batch and 0 where it goes on with the current
// one. Pair 0 stays 0 either way.
TEST_F(FullSyncTest, PairOneJoinsTheDepthClearsBatchOnlyWithTheSwitch) {
    emulator.copyWithGPU = 0;
    makeDepthClearFrame(state(), workload());
    // If the frame itself did not qualify, the switch would not be what decides in the loop below.
    ASSERT_TRUE(workload().canBatchNativeDepth(state().framebufferManager));
    for (const bool on : {true, false}) {
        state().switches.nativeDepthBatch = on;
        markPairBatches(state(), workload(), nativeDepthBatchApplies(state(), workload()));
        EXPECT_EQ(workload().framebufferPairs[0].framebuffersChanged, 0);
        EXPECT_EQ(workload().framebufferPairs[1].framebuffersChanged, on ? 0 : 1) << on;
    }
    // Developer mode keeps every batch apart.
    state().switches.nativeDepthBatch = true;
    user.developerMode = true;
    EXPECT_FALSE(nativeDepthBatchApplies(state(), workload()));
    // A third pair always starts its own batch.
    user.developerMode = false;
    workload().addFramebufferPair(0x180000, 0, 2, 320, 0);
    workload().framebufferPairs[2].drawnRect = IntRect(0, 0, 4, 4);
    // Passing true directly shows that joining a batch is limited to the second pair, even when
    // native depth batching applies.
    markPairBatches(state(), workload(), true);
    EXPECT_EQ(workload().framebufferPairs[2].framebuffersChanged, 1);
}

TEST_F(FullSyncTest, ACpuShadowFrameIsNeverQueuedAndLeavesTheRegistry) {
    emulator.copyWithGPU = 0;
    emulator.renderToRAM = 1;
    Workload& shadow = workload();
    shadow.reset(3);
    // An 8-bit image 64 pixels wide whose drawn area, 256 quarter pixels, is exactly 64 pixels:
    // the largest width that still counts as a CPU shadow.
    shadow.addFramebufferPair(0x300000, 4, 1, 64, 0);
    shadow.framebufferPairs[0].drawnRect = IntRect(0, 0, 256, 256);
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&shadow));
    auto record = std::make_shared<zvk::PresentationHistoryFrame>();
    record->scene = false;
    zvk::presentation_history_registry().publish(key, std::shared_ptr(record));
    ASSERT_TRUE(shadow.isCpuShadowWorkload());
    const std::int32_t cursor = session.queue.writeCursor;
    state().fullSync();
    EXPECT_EQ(session.queue.writeCursor, cursor);
    EXPECT_EQ(state().submissionCounter, 0u);
    // The frame will not be presented, so its history record is dropped during the sync.
    EXPECT_EQ(findTraceRecord(key), nullptr);
    EXPECT_EQ(workload().framebufferPairCount, 0u) << "reset for the next frame in place";

    // Wider than 64 pixels: an ordinary frame.
    workload().addFramebufferPair(0x300000, 4, 1, 64, 0);
    workload().framebufferPairs[0].drawnRect = IntRect(0, 0, 260, 256);
    // 260 quarter pixels are 65 pixels, one too many. The record is published again since the
    // first sync removed it, and the key still fits because the Workload was reset in place.
    zvk::presentation_history_registry().publish(key, std::shared_ptr(record));
    state().fullSync();
    EXPECT_EQ(state().submissionCounter, 1u);
    EXPECT_NE(session.queue.writeCursor, cursor);
    // The registry is not owned by the fixture, so the test removes the key before its Workload
    // goes away.
    zvk::presentation_history_registry().erase(key);
}

TEST(FullSyncSwitchRules, NativePairModeIsOnUnlessZero) {
    using Value = std::optional<std::string>;
    // The test is on the exact text "0": unset, empty and "00" all leave the mode on.
    // switchIsExactlyOne() is as strict the other way, so "01" does not turn a switch on.
    EXPECT_TRUE(switchIsNotZero(std::nullopt));
    EXPECT_TRUE(switchIsNotZero(Value("")));
    EXPECT_TRUE(switchIsNotZero(Value("1")));
    EXPECT_TRUE(switchIsNotZero(Value("00")));
    EXPECT_FALSE(switchIsNotZero(Value("0")));
    EXPECT_TRUE(switchIsExactlyOne(Value("1")));
    EXPECT_FALSE(switchIsExactlyOne(Value("01")));
    EXPECT_FALSE(switchIsExactlyOne(std::nullopt));
}

// Each switch from its own variable, each variable read once.
TEST(FullSyncSwitchRules, EachSwitchReadsItsOwnVariableOnce) {
    // One switch is turned on, one that is on by default is turned off, and the third is left
    // unset, so a mixed-up variable name would change at least one result.
    std::map<std::string, std::string> values = {{"ZVK_DIAGNOSTIC_NATIVE_DEPTH_BATCH", "1"},
                                                 {"ZVK_DIAGNOSTIC_NATIVE_PAIR_MODE", "0"}};
    std::map<std::string, int> reads;
    const FullSyncSwitches switches = readFullSyncSwitches([&](const std::string& name) -> std::optional<std::string> {
        reads[name]++;
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_TRUE(switches.nativeDepthBatch);
    EXPECT_FALSE(switches.presentReadyScene);
    EXPECT_FALSE(switches.nativePairMode);
    // Comparing the whole map also shows that no other variable is asked for.
    EXPECT_EQ(reads, (std::map<std::string, int>{{"ZVK_DIAGNOSTIC_NATIVE_DEPTH_BATCH", 1},
                                                 {"ZVK_DIAGNOSTIC_NATIVE_PAIR_MODE", 1},
                                                 {"ZVK_DIAGNOSTIC_PRESENT_READY_SCENE", 1}}));
}

TEST(FullSyncLights, TheSceneLightWithoutLights) {
    ProjectionLights lights;
    const PointLight light = lights.estimateSceneLight(2.0f, 100.0f);
    EXPECT_EQ(light.direction[0], 0.5f);
    EXPECT_EQ(light.direction[1], 1.0f);
    EXPECT_EQ(light.direction[2], 0.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[0], 1.6f);
    EXPECT_FLOAT_EQ(light.diffuseColor[1], 1.4f);
    EXPECT_FLOAT_EQ(light.diffuseColor[2], 1.2f);
    EXPECT_FLOAT_EQ(light.specularColor[0], 0.8f);
    // The float nearest to 1e11, which is why it can be compared exactly.
    EXPECT_EQ(light.attenuationRadius, 99'999'997'952.0f);
    EXPECT_FLOAT_EQ(light.pointRadius, 1.0f);
    // The direction is stored unnormalised as (0.5, 1, 0), but the position uses its unit vector
    // times the distance: with n about 1.118 and a distance of 100 that is roughly (44.7, 89.4,
    // 0).
    const float n = std::sqrt(1.25f);
    EXPECT_FLOAT_EQ(light.position[0], 0.5f / n * 100.0f);
    EXPECT_FLOAT_EQ(light.position[1], 1.0f / n * 100.0f);
    EXPECT_EQ(light.reservedWordB, 1u);

    // The strongest directional light stands in.
    lights.addDirectional({0, 0, 127}, {255, 0, 0});
    lights.addDirectional({0, 127, 0}, {10, 10, 10});
    const PointLight strongest = lights.estimateSceneLight(1.0f, 10.0f);
    EXPECT_GT(strongest.direction[2], 0.0f);
    // Zero green rules out the weaker light, whose colour is 10, 10, 10, as well as the default
    // light checked above.
    EXPECT_FLOAT_EQ(strongest.diffuseColor[1], 0.0f);
}

TEST_F(FullSyncTest, EnabledLightGroupsAddTheirEnabledLights) {
    LightGroup group;
    LightGroupLight light;
    light.light.position[0] = 5.0f;
    group.lights.push_back(light);
    light.enabled = 0;
    // push_back and the map assignment both copy, so the later changes to light and group do not
    // reach what is already stored. Of four lights in two groups, the enabled one in the enabled
    // group "a" is left.
    group.lights.push_back(light);
    state().lightGroups["a"] = group;
    group.enabled = 0;
    state().lightGroups["b"] = group;
    addDraw(1, 0);
    state().fullSync();
    ASSERT_EQ(submitted().pointLights.size(), 1u);
    EXPECT_EQ(submitted().pointLights[0].position[0], 5.0f);
}

}  // namespace
}  // namespace Kiln
