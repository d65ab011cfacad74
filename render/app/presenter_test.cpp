/*
 * Checks the presenter's decisions and arithmetic with fixed inputs, handing over no window or GPU
 * device. The slot table gives decideSlot() a slot, an optional newer one and a display plan. The
 * viewport and constants tests share ntscVI(), varying the active-area ranges and the vertical
 * sync, and compare the resulting numbers. The remaining tests cover pipeline lookup, refresh
 * rates, the window glue with no window set, and the sleep and timer helpers, where only the last
 * test depends on the real clock.
 */
#include "render/app/presenter.h"

#include <gtest/gtest.h>

#include "render/app/application_window.h"
#include "render/app/frame_pacing.h"
#include "render/app/shared_present_state.h"
#include "render/core/shader_library.h"

namespace Kiln {
namespace {

// An empty swap chain skips the slot whatever is queued, and a slot with nothing newer behind it
// is presented even when it is a repeat. With a newer slot queued, a repeat, a plan of at most one
// frame or an open-ended plan is skipped. Otherwise the slot is superseded only if workload and VI
// both match and it carries no framebuffer operations.
TEST(Presenter, SlotDecisions) {
    struct Case {
        const char* name;
        bool next;
        bool empty;
        std::uint8_t repeat;
        std::uint32_t planned;
        bool sameWorkload;
        bool sameVI;
        bool operations;
        SlotDecision decision;
    };
    const Case cases[] = {
        {"alone, empty swap chain", false, true, 0, 3, true, true, false, SlotDecision::skipped},
        {"alone", false, false, 1, 1, false, false, true, SlotDecision::present},
        {"newer queued, empty swap chain", true, true, 0, 3, true, true, false, SlotDecision::skipped},
        {"newer queued behind a repeat", true, false, 1, 3, false, false, false, SlotDecision::skipped},
        {"newer queued, one frame planned", true, false, 0, 1, false, false, false, SlotDecision::skipped},
        {"newer queued, nothing planned", true, false, 0, 0, false, false, false, SlotDecision::skipped},
        {"newer queued, open-ended", true, false, 0, DisplaySlot::openEnded, true, true, false, SlotDecision::skipped},
        {"same workload and VI", true, false, 0, 2, true, true, false, SlotDecision::superseded},
        {"same workload and VI, last planned", true, false, 0, 0x7FFFFFFE, true, true, false,
         SlotDecision::superseded},
        {"same workload and VI with CPU writes", true, false, 0, 2, true, true, true, SlotDecision::present},
        {"another workload", true, false, 0, 2, false, true, false, SlotDecision::present},
        {"another VI", true, false, 0, 2, true, false, false, SlotDecision::present},
    };
    for (const Case& c : cases) {
        PresentSlot slot;
        slot.workloadId = 7;
        slot.vi.registers[1] = 0x1000;
        slot.repeatRequest = c.repeat;
        // One default entry is enough to stand for CPU writes, as its content is never filled in.
        if (c.operations) slot.framebufferOperations.emplace_back();
        PresentSlot next;
        next.workloadId = c.sameWorkload ? 7 : 8;
        next.vi.registers[1] = c.sameVI ? 0x1000 : 0x2000;
        DisplaySlot ds;
        ds.planned = c.planned;
        // A null pointer tells decideSlot() that nothing newer is queued, so the values set in
        // next do not count for those rows.
        EXPECT_EQ(decideSlot(slot, c.next ? &next : nullptr, c.empty, ds), c.decision) << c.name;
    }
}

// hStart and vStart hold the start in the high 16 bits and the end in the low 16: 0x006C02EC runs
// from 108 to 748, 640 wide, and 0x002501FF from 37 to 511, 474 half-lines. Despite the function's
// name, vSync picks the standard: 525 (0x20D) for NTSC, 625 for PAL.
VI ntscVI(std::uint32_t hStart, std::uint32_t vStart, std::uint32_t vSync) {
    VI vi;
    vi.registers = {0x3206, 0x100000, 0x140, 2, 0, 0x03E52239, vSync, 0xC15, 0x0C150C15, hStart, vStart, 0x000E0204,
                    0x200, 0x400};
    return vi;
}

TEST(PresentRenderer, APictureWithoutBorderCorrectionFillsTheHeightCentred) {
    const VI vi = ntscVI(0x006C02EC, 0x002501FF, 0x20D);
    const PresentViewport area = PresentRenderer::computeViewport(1920, 1080, vi, {1.0f, 1.0f, 0, 0}, 1, false);
    // The height is the limit: 1080 * 4 / 3 = 1440 wide, which leaves (1920 - 1440) / 2 = 240 on
    // each side, so the scissor ends at 240 + 1440 = 1680.
    EXPECT_FLOAT_EQ(area.viewport.height, 1080.0f);
    EXPECT_FLOAT_EQ(area.viewport.width, 1440.0f);
    EXPECT_FLOAT_EQ(area.viewport.x, 240.0f);
    EXPECT_FLOAT_EQ(area.viewport.y, 0.0f);
    EXPECT_EQ(area.scissor.left, 240);
    EXPECT_EQ(area.scissor.right, 1680);
    EXPECT_EQ(area.scissor.bottom, 1080);
    // Twice the resolution keeps the proportions.
    const PresentViewport scaled = PresentRenderer::computeViewport(1920, 1080, vi, {2.0f, 2.0f, 0, 0}, 1, false);
    EXPECT_FLOAT_EQ(scaled.viewport.width, 1440.0f);
}

TEST(PresentRenderer, TheActiveAreaSetsTheAspectWithBorderCorrection) {
    // NTSC: 640 x 474 half-lines give an active area of 320 x 240, a 4:3 picture.
    const VI ntsc = ntscVI((100u << 16) | 740u, (30u << 16) | 504u, 525);
    const auto dimensions = ntsc.fbDimensions();
    const PresentViewport area = PresentRenderer::computeViewport(1920, 1080, ntsc, {1.0f, 1.0f, 0, 0}, 1, true);
    ASSERT_GT(dimensions[1], 0u);
    EXPECT_NEAR(area.viewport.width / area.viewport.height, 320.0f / 240.0f, 1e-4);
    // PAL uses 6:5 proportions of the half-lines: 6 * 320 : 5 * 240.
    const VI pal = ntscVI((100u << 16) | 740u, (30u << 16) | 504u, 625);
    const PresentViewport palArea = PresentRenderer::computeViewport(1920, 1080, pal, {1.0f, 1.0f, 0, 0}, 1, true);
    // The ranges are those of the NTSC case and only the vertical sync differs, yet the ratio
    // moves from 1.333 to 1.6.
    EXPECT_NEAR(palArea.viewport.width / palArea.viewport.height, 1920.0f / 1200.0f, 1e-4);
    // A zero start or inverted ranges leave the framebuffer's own proportions.
    for (const VI& vi : {ntscVI(0x000002EC, 0x002501FF, 525), ntscVI(0x02EC006C, 0x002501FF, 525),
                         ntscVI(0x006C02EC, 0x01FF0025, 525)}) {
        // Unusable ranges may give a height of zero, which has no ratio to compare, so such a case
        // is passed over before the division.
        const auto d = vi.fbDimensions();
        const PresentViewport plain = PresentRenderer::computeViewport(1920, 1080, vi, {1.0f, 1.0f, 0, 0}, 1, true);
        if (d[1] == 0) continue;
        EXPECT_NEAR(plain.viewport.width / plain.viewport.height,
                    static_cast<float>(d[0]) / static_cast<float>(d[1]), 1e-4);
    }
}

TEST(PresentRenderer, ConstantsCarryTheScaledVideoSizeAndTheGamma) {
    PresentDrawParameters parameters;
    parameters.vi = ntscVI(0x006C02EC, 0x002501FF, 0x20D);
    parameters.resolutionScale = {2.0f, 2.0f, 0, 0};
    parameters.downsampleFactor = 2;
    parameters.textureWidth = 640;
    parameters.textureHeight = 480;
    const auto dimensions = parameters.vi.fbDimensions();
    auto values = PresentRenderer::constants(parameters);
    // Values 0 and 1 are the unscaled framebuffer size, 2 and 3 come out as 640 x 480 for this
    // input, and 4 is the gamma, where 1.0 leaves colours unchanged.
    EXPECT_FLOAT_EQ(values[0], static_cast<float>(dimensions[0]));
    EXPECT_FLOAT_EQ(values[1], static_cast<float>(dimensions[1]));
    EXPECT_FLOAT_EQ(values[2], 640.0f);
    EXPECT_FLOAT_EQ(values[3], 480.0f);
    EXPECT_FLOAT_EQ(values[4], 1.0f);
    // The base value 0x3206 has bit 3 clear. Setting it turns gamma on, and the last constant
    // becomes 1 / 2.2, about 0.4545.
    parameters.vi.registers[0] |= 0x8;
    values = PresentRenderer::constants(parameters);
    EXPECT_FLOAT_EQ(values[4], 0.45454544f);
}

TEST(PresentRenderer, EachFilterHasItsVideoInterfacePipeline) {
    const ShaderLibrary library(false, true);
    // Addresses are compared, so the lookup has to return a reference to the library's own member
    // and not a copy.
    EXPECT_EQ(&PresentRenderer::pipeline(library, Filtering::Nearest), &library.videoInterfaceNearest);
    EXPECT_EQ(&PresentRenderer::pipeline(library, Filtering::Linear), &library.videoInterfaceLinear);
    EXPECT_EQ(&PresentRenderer::pipeline(library, Filtering::AntiAliasedPixelScaling),
              &library.videoInterfacePixelScaling);
    // A filter value made from a bare integer still has to yield a pipeline, and that one is the
    // linear pipeline.
    EXPECT_EQ(&PresentRenderer::pipeline(library, static_cast<Filtering>(5)), &library.videoInterfaceLinear);
    // Without a setting the final draw takes the configuration's default.
    EXPECT_EQ(PresentDrawParameters{}.filtering, UserConfiguration{}.filtering);
}

// 59 and 119 move up by one, while 143 is left alone. With the flag set 30 gives 60, and 0 stays 0
// instead of becoming a made-up rate.
TEST(ApplicationWindow, DisplayRatesEndingInNineAreRounded) {
    EXPECT_EQ(displayRefreshRate(59, false), 60u);
    EXPECT_EQ(displayRefreshRate(60, false), 60u);
    EXPECT_EQ(displayRefreshRate(143, false), 143u);
    EXPECT_EQ(displayRefreshRate(119, false), 120u);
    EXPECT_EQ(displayRefreshRate(30, true), 60u);
    EXPECT_EQ(displayRefreshRate(0, false), 0u);
}

TEST(ApplicationWindow, WithoutAWindowNothingIsDetectedOrFiltered) {
    ApplicationWindow glue;
    // A preset rate shows that detection without a window keeps the old value instead of clearing
    // it.
    glue.refreshRate = 75;
    glue.detectRefreshRate();
    EXPECT_EQ(glue.getRefreshRate(), 75u);
    EXPECT_FALSE(glue.detectWindowMove());
    glue.installSdlEventFilter();
    EXPECT_FALSE(glue.eventFilterInstalled);
}

TEST(FramePacing, SleepStatisticsAndTheTimerMargin) {
    SleepStatistics statistics;
    statistics.record(0.003);  // an outlier
    // The outlier is counted like any other sample, and after two unequal samples the estimate has
    // to lie above the mean.
    EXPECT_EQ(statistics.count, 1u);
    statistics.record(0.0002);
    EXPECT_EQ(statistics.count, 2u);
    EXPECT_GT(statistics.estimateSeconds, statistics.meanSeconds);
    // The margin shrinks slowly and grows at once: 750000 loses just 1000 when 400000 is reported,
    // but 500000 jumps to 550000. It stays at 500000 when 0 is reported, and a report of 5000000
    // raises it no further than 2000000.
    EXPECT_EQ(adaptSpinMargin(750000, 400000), 750000 - 1000);
    EXPECT_EQ(adaptSpinMargin(500000, 400000), 550000);
    EXPECT_EQ(adaptSpinMargin(500000, 0), 500000);
    EXPECT_EQ(adaptSpinMargin(1000000, 5000000), 2000000);
    // 1999 nanoseconds have passed, and the part below a whole microsecond is cut off, not
    // rounded.
    EXPECT_EQ(elapsedMicroseconds(1000, 2999), 1);
}

TEST(FramePacing, SleepsUntilTheDeadline) {
    // The deadline lies 3 ms ahead in nanoseconds. Waking late is allowed here, waking early is
    // not.
    const std::int64_t deadline = steadyNanoseconds() + 3000000;
    preciseSleepUntil(deadline);
    EXPECT_GE(steadyNanoseconds(), deadline);
    const std::int64_t before = steadyNanoseconds();
    preciseSleepUntil(before - 1000000);  // passed: at once
    EXPECT_LT(steadyNanoseconds() - before, 1000000);
}

}  // namespace
}  // namespace Kiln
