// The render thread's hand-over through the application: present-id waits that end on either
// side's stop, the frame parameters read from the shared present state's copies, and the display
// slots it shares with the presenter.

#include "render/app/workload_presentation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Kiln {
namespace {

struct Rig {
    SharedPresentState shared;
    PresentQueue presentQueue;
    std::atomic<std::uint32_t> flags{0};
    ApplicationPresentation presentation{shared, presentQueue, &flags};
};

TEST(ApplicationPresentation, APresentWaitEndsWhenPresentedWhenPresentationStopsAndWhenTheRenderThreadStops) {
    {
        Rig rig;
        rig.presentQueue.presentedId = 3;
        rig.presentation.waitForPresented(3, [] { return false; });  // already presented
        std::thread presenter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            PresentSlot slot;
            slot.presentId = 4;
            rig.presentQueue.markPresented(slot);
        });
        rig.presentation.waitForPresented(4, [] { return false; });
        presenter.join();
        EXPECT_EQ(rig.presentQueue.lastPresentedId(), 4u);
    }
    {
        Rig rig;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            rig.presentQueue.stop();
        });
        rig.presentation.waitForPresented(9, [] { return false; });
        stopper.join();
    }
    {
        Rig rig;
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stopped = true;
            rig.presentation.wake();
        });
        rig.presentation.waitForPresented(9, [&] { return stopped.load(); });
        stopper.join();
        EXPECT_EQ(rig.presentQueue.lastPresentedId(), 0u);
    }
}

TEST(ApplicationPresentation, FrameParametersComeFromTheSharedCopiesAndArePublished) {
    Rig rig;
    UserConfiguration user;
    user.refreshRate = RefreshRate::Manual;
    user.refreshRateTarget = 120;
    rig.shared.setUserConfiguration(user, false);
    EmulatorConfiguration emulator;
    emulator.postBlendNoise = false;
    rig.shared.setEmulatorConfiguration(emulator);
    rig.shared.storeSwapChainSize(1280, 960);
    rig.shared.swapChainRate = 60;
    rig.flags = 1;  // vsync: the display's lower rate wins

    PresentTargetParams out;
    // The size just stored (and the set-up's pending discard) ask for a discard once.
    EXPECT_TRUE(rig.presentation.frameParameters(320, 240, out));
    // Window integer scale: 960 lines over 240.
    EXPECT_FLOAT_EQ(out.resolutionScale[0], 4.0f);
    EXPECT_FLOAT_EQ(out.resolutionScale[1], 4.0f);
    EXPECT_EQ(out.targetRate, 60u);
    EXPECT_EQ(out.noisePasses, 0);
    {
        const std::lock_guard lock(rig.shared.configurationMutex);
        EXPECT_FALSE(rig.shared.sizeChanged);
        EXPECT_FALSE(rig.shared.discardFramebuffers);
        EXPECT_FLOAT_EQ(rig.shared.outputScale[1], 4.0f);
        EXPECT_EQ(rig.shared.targetRate, 60u);
    }
    EXPECT_FALSE(rig.presentation.frameParameters(320, 240, out));
    rig.shared.setUserConfiguration(user, true);
    EXPECT_TRUE(rig.presentation.frameParameters(320, 240, out));

    // A changed configuration brings its idle-work switch to the render thread once.
    user.idleWorkActive = false;
    rig.shared.setUserConfiguration(user, false);
    bool idleWork = true;
    EXPECT_TRUE(rig.presentation.idleWorkChanged(idleWork));
    EXPECT_FALSE(idleWork);

    // Done, the configuration the workload read counts as applied.
    rig.presentation.workloadDone();
    EXPECT_FALSE(rig.presentation.idleWorkChanged(idleWork));
    const std::lock_guard lock(rig.shared.configurationMutex);
    EXPECT_TRUE(rig.shared.configurationApplied);
    EXPECT_FALSE(rig.shared.configurationChanged);
}

// The render thread's scale and aspect follow the user configuration's copy.
TEST(ApplicationPresentation, ResolutionAndAspectComeFromTheUserConfiguration) {
    struct Case {
        const char* name;
        Resolution resolution;
        AspectRatio aspect;
        float scaleX, scaleY, targetAspect;
    };
    constexpr float wide = 1920.0f / 1080.0f;
    const Case cases[] = {
        {"original", Resolution::Original, AspectRatio::Original, 1.0f, 1.0f, 4.0f / 3.0f},
        // 1,080 lines over 240: 4.5, rounded up.
        {"window integer scale", Resolution::WindowIntegerScale, AspectRatio::Original, 5.0f, 5.0f, 4.0f / 3.0f},
        {"manual", Resolution::Manual, AspectRatio::Original, 2.5f, 2.5f, 4.0f / 3.0f},
        {"expand", Resolution::WindowIntegerScale, AspectRatio::Expand, 5.0f * wide / (4.0f / 3.0f), 5.0f, wide},
        {"manual aspect", Resolution::Original, AspectRatio::Manual, 2.0f / (4.0f / 3.0f), 1.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        UserConfiguration user;
        user.resolution = c.resolution;
        user.resolutionMultiplier = 2.5;
        user.aspectRatio = c.aspect;
        user.aspectTarget = 2.0;
        user.downsampleMultiplier = 2;
        rig.shared.setUserConfiguration(user, false);
        rig.shared.storeSwapChainSize(1920, 1080);
        PresentTargetParams out;
        rig.presentation.frameParameters(320, 240, out);
        EXPECT_FLOAT_EQ(out.resolutionScale[0], c.scaleX);
        EXPECT_FLOAT_EQ(out.resolutionScale[1], c.scaleY);
        EXPECT_FLOAT_EQ(out.targetAspect, c.targetAspect);
        EXPECT_EQ(out.downsampleFactor, 2u);
    }
    // The extended aspect: Expand extends fully, Manual by the share of its target.
    Rig rig;
    UserConfiguration user;
    user.aspectRatio = AspectRatio::Manual;
    user.aspectTarget = 2.0;
    user.extAspectRatio = AspectRatio::Manual;
    user.extAspectTarget = (4.0 / 3.0 + 2.0) / 2.0;
    rig.shared.setUserConfiguration(user, false);
    rig.shared.storeSwapChainSize(1920, 1080);
    PresentTargetParams out;
    rig.presentation.frameParameters(320, 240, out);
    EXPECT_FLOAT_EQ(out.extension, 0.5f);
}

// The render thread reaches the shared present state's slots and the renderer host's flags.
TEST(ApplicationPresentation, TheDisplaySlotsAreTheSharedStatesAndTheFlagsTheHosts) {
    Rig rig;
    EXPECT_EQ(&rig.presentation.displaySlots(), static_cast<DisplaySlotExchange*>(&rig.shared));
    rig.flags = 2;
    EXPECT_EQ(rig.presentation.presentationFlags(), 2u);
    SharedPresentState shared;
    PresentQueue queue;
    ApplicationPresentation withoutFlags{shared, queue, nullptr};
    EXPECT_EQ(withoutFlags.presentationFlags(), 0u);
}

}  // namespace
}  // namespace Kiln
