// The display-frame cadence: counts per game frame at common target rates without drift, the
// weights each display frame is drawn at, and when a newer game frame takes over.

#include "render/core/display_cadence.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Kiln {
namespace {

// Runs `frames` game frames through the cadence as the render thread does: every display frame
// advances the phase by one step.
std::vector<std::uint32_t> counts(CadenceState& cadence, const SourceInterval& interval, std::uint32_t rate,
                                  int frames) {
    std::vector<std::uint32_t> out;
    for (int f = 0; f < frames; ++f) {
        const std::uint32_t n = cadence.step(interval, rate);
        out.push_back(n);
        cadence.phase += std::uint64_t{n} * cadence.frameStep();
    }
    return out;
}

TEST(DisplayCadence, CountsPerGameFrameFollowTheTargetRateWithoutDrift) {
    struct Case {
        const char* name;
        SourceInterval interval;
        std::uint32_t rate;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"1/30 at 60 Hz", {1, 30, 0, 0}, 60, {2, 2, 2, 2}},
        {"1/30 at 120 Hz", {1, 30, 0, 0}, 120, {4, 4, 4, 4}},
        {"1/30 at 144 Hz", {1, 30, 0, 0}, 144, {4, 5, 5, 5, 5, 4, 5}},
        {"1/20 at 60 Hz", {1, 20, 0, 0}, 60, {3, 3, 3}},
        // The alternative interval wins when its denominator is set: 1/30 again.
        {"2/60 as C/D at 144 Hz", {1, 50, 2, 60}, 144, {4, 5, 5, 5, 5, 4}},
    };
    for (const Case& c : cases) {
        CadenceState cadence;
        EXPECT_EQ(counts(cadence, c.interval, c.rate, static_cast<int>(c.expected.size())), c.expected) << c.name;
    }
    // 144 display frames in 30 game frames at 144 Hz: a second of each.
    CadenceState cadence;
    std::uint32_t total = 0;
    for (const std::uint32_t n : counts(cadence, {1, 30, 0, 0}, 144, 30)) total += n;
    EXPECT_EQ(total, 144u);
}

TEST(DisplayCadence, AChangedIntervalOrRateStartsOverAndAnAuthoredRateAboveTheTargetIsRefused) {
    CadenceState cadence;
    counts(cadence, {1, 30, 0, 0}, 144, 2);
    EXPECT_NE(cadence.phase, 0u);
    EXPECT_EQ(cadence.step({1, 30, 0, 0}, 120), 4u);
    EXPECT_EQ(cadence.startPhase, 0u);
    EXPECT_EQ(cadence.cachedTargetRate, 120u);
    try {
        cadence.step({1, 60, 0, 0}, 60);
        FAIL() << "a target no faster than the source was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Presentation target must exceed the authored rate");
    }
}

TEST(DisplayCadence, EachDisplayFrameIsWeightedByHowFarItIsIntoTheGameFrame) {
    // 1/30 at 60 Hz: the halfway frame and the game frame itself, each drawn from the one before.
    CadenceState cadence;
    ASSERT_EQ(cadence.step({1, 30, 0, 0}, 60), 2u);
    std::vector<std::pair<float, float>> weights;
    for (int u = 0; u < 2; ++u) {
        const float before = cadence.weightAt(cadence.phase);
        cadence.phase += cadence.frameStep();
        weights.emplace_back(before, cadence.weightAt(cadence.phase));
    }
    EXPECT_EQ(weights, (std::vector<std::pair<float, float>>{{0.0f, 0.5f}, {0.5f, 1.0f}}));

    // With an alternative interval the weights run over the span of whole display frames.
    CadenceState alternative;
    ASSERT_EQ(alternative.step({0, 0, 1, 30}, 120), 4u);
    EXPECT_EQ(alternative.span, 4u * 30u);
    EXPECT_FLOAT_EQ(alternative.weightAt(alternative.startPhase + 30), 0.25f);
    EXPECT_FLOAT_EQ(alternative.weightAt(alternative.startPhase + 200), 1.0f);

    // No increment: every display frame shows the game frame itself.
    EXPECT_FLOAT_EQ(CadenceState{}.weightAt(7), 1.0f);
}

TEST(DisplayCadence, OnlyTheNextConsecutiveGameFrameThatFitsLetsTheRestOfTheFramesGoOn) {
    StopInputs fits;
    fits.historyPresent = true;
    fits.historyFrameId = 10;
    fits.historyA = 1;
    fits.historyB = 30;
    fits.sourceDenominator = 30;
    fits.nextPresent = true;
    fits.nextFrameId = 11;
    fits.nextA = 1;
    fits.nextB = 30;
    fits.renderTotalMicroseconds = 2000;
    fits.framesRendered = 2;
    fits.elapsedMicroseconds = 3000;
    fits.sourceMicroseconds = 33333;
    fits.remainingFrames = 2;
    EXPECT_FALSE(stopForNextFrame(fits));

    struct Case {
        const char* name;
        void (*change)(StopInputs&);
    };
    const Case stops[] = {
        {"unlimited", [](StopInputs& in) { in.unlimited = true; }},
        {"not a game frame", [](StopInputs& in) { in.useLocal = true; }},
        {"no history", [](StopInputs& in) { in.historyPresent = false; }},
        {"no next history", [](StopInputs& in) { in.nextPresent = false; }},
        {"no interval", [](StopInputs& in) { in.historyB = 0; }},
        {"next is a blur source", [](StopInputs& in) { in.nextBlurSource = true; }},
        {"next at another rate", [](StopInputs& in) { in.nextB = 20; }},
        {"a frame was dropped", [](StopInputs& in) { in.nextFrameId = 12; }},
        {"an older frame", [](StopInputs& in) { in.nextFrameId = 9; }},
        {"nothing rendered yet", [](StopInputs& in) { in.renderTotalMicroseconds = 0; }},
        {"the source time is up", [](StopInputs& in) { in.elapsedMicroseconds = 33333; }},
        // 1,000 us a frame, 3 frames left, 2,999 us left.
        {"the rest does not fit", [](StopInputs& in) {
             in.remainingFrames = 3;
             in.elapsedMicroseconds = 30334;
         }},
    };
    for (const Case& c : stops) {
        StopInputs in = fits;
        c.change(in);
        EXPECT_TRUE(stopForNextFrame(in)) << c.name;
    }
    StopInputs exact = fits;
    exact.remainingFrames = 3;
    exact.elapsedMicroseconds = 30333;  // 3,000 us left for three frames of 1,000
    EXPECT_FALSE(stopForNextFrame(exact));
}

}  // namespace
}  // namespace Kiln
