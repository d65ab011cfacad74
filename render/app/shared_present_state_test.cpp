/*
 * Checks the flags that the setters leave behind, on a single thread and therefore without taking
 * the mutex. Each test builds its own state, puts the flags into a known position where the
 * defaults would hide a change, calls the setters and reads the fields directly.
 */
#include "render/app/shared_present_state.h"

#include <gtest/gtest.h>

namespace Kiln {
namespace {

// A fresh state must already request an apply and a discard, because the render thread acts on
// these flags even if no setter has run.
TEST(SharedPresentState, StartsAskingTheRenderThreadToApplyAndDiscard) {
    SharedPresentState shared;
    EXPECT_EQ(shared.swapChainWidth, 0u);
    EXPECT_EQ(shared.swapChainRate, 0u);
    EXPECT_EQ(shared.outputScale, (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(shared.configurationChanged);
    EXPECT_TRUE(shared.discardFramebuffers);
    EXPECT_FALSE(shared.configurationApplied);
    EXPECT_FALSE(shared.sizeChanged);
    EXPECT_EQ(shared.candidateSet.max_load_factor(), 1.0f);
    EXPECT_EQ(shared.displaySlots[0].planned, 0u);
    EXPECT_FALSE(shared.displaySlots[1].done);
}

TEST(SharedPresentState, TheSecondUserConfigurationWinsWithItsDiscardFlag) {
    SharedPresentState shared;
    // Set by hand, since it starts false and the final check would otherwise pass without the
    // setter clearing it.
    shared.configurationApplied = true;
    UserConfiguration first;
    first.refreshRateTarget = 90;
    UserConfiguration second;
    second.refreshRateTarget = 144;
    shared.setUserConfiguration(first, true);
    // The second call's false has to override the first call's true; the flags are not
    // accumulated.
    shared.setUserConfiguration(second, false);
    EXPECT_EQ(shared.userConfiguration.refreshRateTarget, 144);
    EXPECT_TRUE(shared.configurationChanged);
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_FALSE(shared.configurationApplied);
}

TEST(SharedPresentState, EnhancementAndEmulatorCopiesChangeNoFlag) {
    SharedPresentState shared;
    // All three flags are moved away from their defaults, so a setter that wrote any of them to
    // its starting value would be caught.
    shared.configurationChanged = false;
    shared.discardFramebuffers = false;
    shared.configurationApplied = true;
    EnhancementConfiguration enhancement;
    enhancement.presentationMode = PresentationMode::PresentEarly;
    EmulatorConfiguration emulator;
    emulator.copyWithGPU = false;
    shared.setEnhancementConfiguration(enhancement);
    shared.setEmulatorConfiguration(emulator);
    EXPECT_EQ(shared.enhancementConfiguration.presentationMode, PresentationMode::PresentEarly);
    EXPECT_FALSE(shared.emulatorConfiguration.copyWithGPU);
    EXPECT_FALSE(shared.configurationChanged);
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_TRUE(shared.configurationApplied);
}

TEST(SharedPresentState, TheSizeMarksAChangeOnlyWhenItDiffers) {
    SharedPresentState shared;
    EXPECT_TRUE(shared.storeSwapChainSize(1280, 720));
    EXPECT_TRUE(shared.sizeChanged);
    // Stands in for the render thread taking the change, so the repeated 1280x720 can be seen to
    // leave the flag down.
    shared.sizeChanged = false;
    EXPECT_FALSE(shared.storeSwapChainSize(1280, 720));
    EXPECT_FALSE(shared.sizeChanged);
    // Only the height differs here: one changed dimension is enough.
    EXPECT_TRUE(shared.storeSwapChainSize(1280, 800));
    EXPECT_EQ(shared.swapChainHeight, 800u);
    EXPECT_TRUE(shared.sizeChanged);
}

}  // namespace
}  // namespace Kiln
