// The device-free parts of the presentation side's pair recording: how a pair's targets are
// sized, the interpolated scissor edges, the blur mode and the target-size switch.

#include "render/core/pair_recording.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "render/core/presentation_history.h"

namespace Kiln {
namespace {

// One pair, 320 wide, whose drawn rect is 480 lines high against 240 lines in `viDimensions`. That
// two-to-one ratio is what makes it tall for the scale tests; a test that needs a short pair
// overwrites `drawnRect`.
class PairTargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        workload = std::make_unique<Workload>();
        workload->reset(1);
        workload->framebufferPairCount = 1;
        FramebufferPair& pair = workload->framebufferPairs[0];
        pair.colorAddress = 0x100000;
        pair.colorSize = 2;
        pair.colorWidth = 320;
        pair.depthAddress = 0x200000;
        // The rect counts in quarter pixels, so 480 * 4 = 1920 stands for the 480 lines expected
        // below as `framebufferHeight`.
        pair.drawnRect = IntRect(0, 0, 320 * 4, 480 * 4);
        workload->viDimensions = {320, 240, 0, 0};
    }

    std::unique_ptr<Workload> workload;
    // A test that loops over cases passes these same objects to each call, so a case starts from
    // what the one before it left and must set the inputs it depends on.
    SharedRenderState shared;
    PresentRecording recording;
    PairRecordingTargets targets;
};

// The tall pair's scale is halved from 2 upwards and kept at 1.5. The downsample factor is halved
// along with it but does not fall below 1: scale 3 with factor 4 gives 1.5 and 2, while scale 2
// with factor 1 gives 1 and 1.
TEST_F(PairTargetsTest, ATallPairAtVerticalScaleThreeDrawsAtHalfScaleWithHalfTheDownsampleFactor) {
    struct Case {
        float scale;
        std::uint32_t downsample;
        float expectedScale;
        std::uint32_t expectedDownsample;
    };
    for (const Case test : {Case{3.0f, 4, 1.5f, 2}, Case{1.5f, 4, 1.5f, 4}, Case{2.0f, 1, 1.0f, 1}}) {
        SCOPED_TRACE(test.scale);
        recording.target.resolutionScale = {test.scale, test.scale, 0.0f, 0.0f};
        recording.target.downsampleFactor = test.downsample;
        ASSERT_TRUE(preparePairRecordingTargets(*workload, 0, shared, recording, targets));
        EXPECT_FLOAT_EQ(targets.resolutionScale[1], test.expectedScale);
        EXPECT_EQ(targets.downsampleFactor, test.expectedDownsample);
        EXPECT_EQ(targets.colorTarget->downsampleFactor, test.expectedDownsample);
        EXPECT_EQ(targets.framebufferHeight, 480u);
        // The target heights come to 720, 720 and 480 lines: at scale 3 the halved scale still
        // yields 480 * 1.5 = 720, as many lines as 240 at full scale.
        EXPECT_EQ(targets.targetHeight, static_cast<std::uint32_t>(480 * test.expectedScale));
    }
}

// With 240 lines the pair is no longer tall, so scale 3 stays and the target is 320 * 3 = 960
// wide.
TEST_F(PairTargetsTest, AShortPairKeepsItsScaleAndANullDrawnRectIsNotDrawn) {
    workload->framebufferPairs[0].drawnRect = IntRect(0, 0, 320 * 4, 240 * 4);
    recording.target.resolutionScale = {3.0f, 3.0f, 0.0f, 0.0f};
    ASSERT_TRUE(preparePairRecordingTargets(*workload, 0, shared, recording, targets));
    EXPECT_FLOAT_EQ(targets.resolutionScale[1], 3.0f);
    EXPECT_EQ(targets.targetWidth, 960u);
    // Only the width is zero here; the height is still 960 quarter pixels, or 240 lines. One empty
    // dimension is enough for the call to return false.
    workload->framebufferPairs[0].drawnRect = IntRect(0, 0, 0, 960);
    EXPECT_FALSE(preparePairRecordingTargets(*workload, 0, shared, recording, targets));
}

// Bit 0 of `flags` makes colour and depth one image. The pair then has no colour framebuffer or
// target, and its depth framebuffer lies at the colour address whether or not depth is written.
// With the bit clear, colour is present and the depth framebuffer exists only if `depthWrite` is
// set.
TEST_F(PairTargetsTest, TheDepthFramebufferFollowsTheDepthUseOfThePair) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint8_t depthWrite;
        bool color;
        std::uint32_t depthAddress;  // 0: none
    };
    const Case cases[] = {
        {"no depth use", 0, 0, true, 0},
        {"depth written", 0, 1, true, 0x200000},
        {"one image, no depth use", 1, 0, false, 0x100000},
        {"one image, depth written", 1, 1, false, 0x100000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FramebufferPair& pair = workload->framebufferPairs[0];
        pair.flags = test.flags;
        pair.depthWrite = test.depthWrite;
        ASSERT_TRUE(preparePairRecordingTargets(*workload, 0, shared, recording, targets));
        EXPECT_EQ(targets.colorFramebuffer != nullptr, test.color);
        EXPECT_EQ(targets.colorTarget != nullptr, test.color);
        // A missing framebuffer is compared as address 0, which neither of the fixture's images
        // uses.
        EXPECT_EQ(targets.depthFramebuffer != nullptr ? targets.depthFramebuffer->address : 0, test.depthAddress);
        if (targets.depthFramebuffer != nullptr) {
            EXPECT_EQ(targets.depthFramebuffer->usedAsDepth, 1);
        }
    }
}

// The history entry moves the bottom edge from 200 to 240, so weight 0.5 draws it at 200 + 40 *
// 0.5 = 220 and weight 0 at 200. A weight outside 0 to 1 is not extrapolated: 1.5 and -0.5 both
// leave the recorded 240.
TEST(ScissorInterpolationTest, TheDrawnBottomMovesWithTheWeightAndTheRecordsKeepTheEnd) {
    auto workload = std::make_unique<Workload>();
    workload->reset(1);
    workload->framebufferPairCount = 1;
    FramebufferPair& pair = workload->framebufferPairs[0];
    pair.addProjection(0, 1);
    DrawCall draw;
    draw.initialize();
    pair.projections[0].addDrawCall(draw);
    pair.projections[0].scissorUnion = IntRect(0, 0, 1280, 240);
    pair.projections[0].drawCalls[0].scissor = IntRect(0, 0, 1280, 240);
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->hudSlotChanges.push_back({0, 0, {}, 200, 240});
    frame->hudSlotChanges.push_back({1, 0, {}, 0, 10});  // another pair: untouched
    struct Case {
        float weight;
        std::int32_t bottom;
    };
    for (const Case test : {Case{0.5f, 220}, Case{1.5f, 240}, Case{-0.5f, 240}, Case{0.0f, 200}}) {
        SCOPED_TRACE(test.weight);
        {
            // The inner block ends this object's life before the last two checks: the edited edges
            // are put back when it is destroyed, so both records read 240 again and the next
            // weight starts from unchanged data.
            ScissorInterpolation scissors(*workload, 0, frame);
            scissors.apply(test.weight);
            EXPECT_EQ(pair.projections[0].scissorUnion.bottom, test.bottom);
            EXPECT_EQ(pair.projections[0].drawCalls[0].scissor.bottom, test.bottom);
        }
        EXPECT_EQ(pair.projections[0].scissorUnion.bottom, 240);
        EXPECT_EQ(pair.projections[0].drawCalls[0].scissor.bottom, 240);
    }
}

// A diagnostic mode of 0 means none is chosen. Setting 0 then gives mode 5 and settings 1 and 2
// both give 4, while diagnostic mode 2 is returned as it is.
TEST(BlurModeTest, TheDiagnosticModeWinsElseTheSettingDecides) {
    EXPECT_EQ(effectiveBlurMode(0, 0), 5);
    EXPECT_EQ(effectiveBlurMode(0, 1), 4);
    EXPECT_EQ(effectiveBlurMode(0, 2), 4);
    EXPECT_EQ(effectiveBlurMode(2, 0), 2);
    // "6" and "12" are no mode: the setting decides.
    EXPECT_EQ(effectiveBlurMode(zvk::diagnostics::parse_blur_mode("6"), 0), 5);
    EXPECT_EQ(effectiveBlurMode(zvk::diagnostics::parse_blur_mode("12"), 1), 4);
    EXPECT_EQ(zvk::diagnostics::blur_setting().load(), 1u);  // reduced until the host stores the settings'
}

// A workload's frame parameters: aspect, scale and target rate from its VI size, the swap chain
// and the configuration's modes.
TEST(FrameParametersTest, ScaleAspectAndRateFollowTheModes) {
    struct Case {
        const char* name;
        FrameParameterInputs in;
        float scaleX, scaleY, gameAspect, targetAspect, extension;
        std::uint32_t rate;
    };
    // Modes not set here keep the defaults of `FrameParameterInputs`. The swap chain's rate is 144
    // even so, and the cases in the default refresh mode expect a target rate of 0.
    const auto inputs = [](std::uint32_t viWidth, std::uint32_t viHeight, std::uint32_t swapWidth,
                           std::uint32_t swapHeight) {
        FrameParameterInputs in;
        in.viWidth = viWidth;
        in.viHeight = viHeight;
        in.swapChainWidth = swapWidth;
        in.swapChainHeight = swapHeight;
        in.swapChainRate = 144;
        return in;
    };
    std::vector<Case> cases;
    // VI height 0: aspect 4/3 and divisor 240, so 720 lines give scale 3.
    cases.push_back({"no VI height", inputs(0, 0, 960, 720), 3.0f, 3.0f, 4.0f / 3.0f, 4.0f / 3.0f, 0.0f, 0});
    // A short VI image still divides by 60 at least.
    cases.push_back({"short VI", inputs(320, 30, 960, 120), 2.0f, 2.0f, 320.0f / 30.0f, 320.0f / 30.0f, 0.0f, 0});
    // Without a swap chain there is no size to derive a scale from, so it is 1, while the aspect
    // still comes from the VI size.
    cases.push_back({"no swap chain", inputs(320, 240, 0, 0), 1.0f, 1.0f, 4.0f / 3.0f, 4.0f / 3.0f, 0.0f, 0});
    // 1080 / 240 is 4.5, yet the expected vertical scale is the whole number 5. The horizontal
    // scale is that times the widening from 4/3 to 16/9, about 6.67.
    Case expand{"expand", inputs(320, 240, 1920, 1080), 0, 5.0f, 4.0f / 3.0f, 16.0f / 9.0f, 1.0f, 0};
    expand.in.aspectRatioMode = 1;
    expand.in.extendedAspectRatioMode = 1;
    expand.scaleX = (16.0f / 9.0f) / (4.0f / 3.0f) * 5.0f;
    cases.push_back(expand);
    // The multiplier 3 replaces the scale derived from the window, and the aspect target 2 widens
    // it to 2 / (4/3) * 3 = 4.5 horizontally.
    Case manual{"manual", inputs(320, 240, 1920, 1080), 0, 3.0f, 4.0f / 3.0f, 2.0f, 0.5f, 0};
    manual.in.resolutionMode = 2;
    manual.in.resolutionMultiplier = 3.0;
    manual.in.aspectRatioMode = 2;
    manual.in.aspectRatioTarget = 2.0;
    manual.in.extendedAspectRatioMode = 2;
    // Halfway between the game's 4/3 and the target's 2, which is why the expected extension is
    // 0.5.
    manual.in.extendedAspectRatioTarget = 4.0 / 3.0 + (2.0 - 4.0 / 3.0) / 2.0;
    manual.scaleX = 2.0f / (4.0f / 3.0f) * 3.0f;
    cases.push_back(manual);
    Case display{"display rate", inputs(320, 240, 0, 0), 1.0f, 1.0f, 4.0f / 3.0f, 4.0f / 3.0f, 0.0f, 144};
    display.in.refreshRateMode = 1;
    cases.push_back(display);
    // Each row holds flags, swap-chain rate and expected rate, for a target of 120. Bit 1 lifts
    // the target to the largest signed 32-bit value; bit 0 caps the result at the swap chain's
    // rate, so 3 with 144 gives 144 and 1 with 60 gives 60. With no known swap rate, 1 leaves 120,
    // but 3 falls back to 60.
    for (const auto& [flags, swapRate, rate] : std::vector<std::array<std::uint32_t, 3>>{
             {2, 144, 0x7FFFFFFF}, {3, 144, 144}, {3, 0, 60}, {1, 60, 60}, {1, 0, 120}, {0, 60, 120}}) {
        Case manualRate{"manual rate", inputs(320, 240, 0, 0), 1.0f, 1.0f, 4.0f / 3.0f, 4.0f / 3.0f, 0.0f, rate};
        manualRate.in.refreshRateMode = 2;
        manualRate.in.refreshRateTarget = 120;
        manualRate.in.presentationFlags = flags;
        manualRate.in.swapChainRate = swapRate;
        cases.push_back(manualRate);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PresentTargetParams p = computeFrameParameters(c.in);
        EXPECT_FLOAT_EQ(p.resolutionScale[0], c.scaleX);
        EXPECT_FLOAT_EQ(p.resolutionScale[1], c.scaleY);
        EXPECT_FLOAT_EQ(p.sourceAspect, c.gameAspect);
        EXPECT_FLOAT_EQ(p.targetAspect, c.targetAspect);
        EXPECT_FLOAT_EQ(p.aspectScale, c.targetAspect / c.gameAspect);
        EXPECT_FLOAT_EQ(p.extension, c.extension);
        EXPECT_EQ(p.targetRate, c.rate) << c.in.presentationFlags << " " << c.in.swapChainRate;
        EXPECT_EQ(p.downsampleFactor, 1u);
        EXPECT_EQ(p.noisePasses, 1);
        EXPECT_EQ(p.singleNoisePipeline, 0);
    }
}

// The whole string has to match, so a trailing space already turns it off, and null is accepted as
// off.
TEST(TargetSizeTraceTest, OnlyExactlyOneSwitchesItOn) {
    EXPECT_TRUE(renderTargetSizeTraceValue("1"));
    EXPECT_FALSE(renderTargetSizeTraceValue("1 "));
    EXPECT_FALSE(renderTargetSizeTraceValue("yes"));
    EXPECT_FALSE(renderTargetSizeTraceValue(""));
    EXPECT_FALSE(renderTargetSizeTraceValue(nullptr));
}

}  // namespace
}  // namespace Kiln
