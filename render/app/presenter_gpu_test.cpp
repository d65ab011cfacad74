// The presenter thread on lavapipe with a swap chain of our own: skipping while the swap chain is
// empty, following resizes and vsync changes, and drawing a slot's VI image into the image it
// presents.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "render/app/app.h"
#include "render/app/app_test_fixtures.h"
#include "render/app/frame_capture.h"
#include "render/app/presenter.h"
#include "render/app/shared_present_state.h"
#include "render/core/presentation_history.h"
#include "render/core/presentation_log.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "render/core/gbi.h"
#include "render/core/rsp.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/texture_descs.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

using namespace std::chrono_literals;

struct PresenterGpu : testing::Test, GpuRig {
    void SetUp() override {
        if (!openGpu("Present Graphics")) GTEST_SKIP() << "no Vulkan device";
        swapChain = std::make_unique<FakeSwapChain>(*device, 2);
        links = rigPresenterLinks(*this, *swapChain, shared, queue);
        links.presentationFlags = &flags;
    }
    void TearDown() override {
        presenter.reset();
        swapChain.reset();
    }

    // Fills the write slot with the VI and, when given, a solid 16-bit image, and queues it.
    void push(std::uint64_t id, std::uint16_t pixel, bool withImage = true) {
        PresentSlot& slot = queue.writeEntry();
        slot.vi = testVI();
        slot.presentId = id;
        slot.workloadId = id;
        slot.rdramImage.clear();
        if (withImage) {
            const auto d = slot.vi.fbDimensions();
            slot.rdramImage.resize(std::size_t{d[0]} * d[1] * 2);
            for (std::size_t i = 0; i < slot.rdramImage.size(); i += 2) {
                slot.rdramImage[i] = static_cast<std::uint8_t>(pixel >> 8);  // console byte order
                slot.rdramImage[i + 1] = static_cast<std::uint8_t>(pixel);
            }
        }
        queue.advanceWrite();
    }

    PresentQueue queue;
    SharedPresentState shared;
    std::atomic<std::uint32_t> flags{1};
    std::unique_ptr<FakeSwapChain> swapChain;
    PresenterLinks links;
    std::unique_ptr<Presenter> presenter = std::make_unique<Presenter>();
};

TEST_F(PresenterGpu, AnEmptySwapChainSkipsEverySlotAndPresentIdsAdvance) {
    presenter->start(links);
    for (std::uint64_t id = 1; id <= 6; id++) push(id, 0xF801);
    queue.waitForPresented(6);
    EXPECT_EQ(queue.lastPresentedId(), 6u);
    presenter->stop();
    EXPECT_EQ(presenter->skipCount(), 6u);
    EXPECT_EQ(presenter->presentCount(), 0u);
    EXPECT_EQ(swapChain->acquisitions, 0);
    EXPECT_GE(swapChain->resizes, 1);  // a swap chain that is not usable is tried again per slot
    EXPECT_EQ(queue.readSlot, queue.writeSlot);
}

TEST_F(PresenterGpu, ASlotsVIImageIsDrawnIntoThePresentedImage) {
    swapChain->clientWidth = 64;
    swapChain->clientHeight = 48;
    presenter->start(links);
    push(1, 0xF801);  // red, opaque
    queue.waitForPresented(1);
    presenter->stop();
    ASSERT_EQ(swapChain->presented.size(), 1u);
    EXPECT_EQ(presenter->presentCount(), 1u);
    EXPECT_EQ(shared.swapChainWidth, 64u);
    EXPECT_EQ(shared.swapChainHeight, 48u);
    EXPECT_TRUE(shared.sizeChanged);
    EXPECT_EQ(presenter->swapChainFramebuffers.size(), 2u);
    // B8G8R8A8: blue, green, red, alpha; the 4:3 picture fills the 64 x 48 image.
    const std::vector<std::uint8_t> pixels = readRGBA8(swapChain->getTexture(swapChain->presented[0]), 64, 48);
    const std::size_t centre = (24 * 64 + 32) * 4;
    EXPECT_EQ(pixels[centre + 0], 0);
    EXPECT_EQ(pixels[centre + 1], 0);
    EXPECT_EQ(pixels[centre + 2], 255);
    EXPECT_EQ(pixels[centre + 3], 255);
}

// A displayed frame's copy: the swap-chain image read back at the capture's row pitch, written
// as a PPM in red, green, blue order, and the image left in the colour-write layout.
TEST_F(PresenterGpu, AFrameCaptureCopiesTheDisplayedImageIntoItsPPM) {
    swapChain->clientWidth = 3;
    swapChain->clientHeight = 2;
    ASSERT_TRUE(swapChain->resize());
    rhi::RenderTexture* image = swapChain->getTexture(0);
    const rhi::RenderTexture* attachment = image;
    rhi::RenderFramebufferDesc desc;
    desc.colorAttachments = &attachment;
    desc.colorAttachmentsCount = 1;
    const std::unique_ptr<rhi::RenderFramebuffer> framebuffer = device->createFramebuffer(desc);
    std::unique_ptr<FrameCapture> capture;
    {
        const WorkerCommandScope scope(*worker);
        rhi::RenderCommandList& list = *worker->commandList;
        const rhi::RenderTextureBarrier toWrite{image, rhi::RenderTextureLayout::COLOR_WRITE};
        list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, rhi::RenderColor{30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1.0f});
        capture = FrameCapture::copy(*device, list, image, 3, 2);
        ASSERT_NE(capture, nullptr);
        list.clearColor(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});  // drawable again after the copy
    }
    EXPECT_EQ(capture->rowPitch, 256u);
    const zvk::test_support::TempFolder folder;
    capture->path = (folder / "1-0.ppm").string();
    FrameCapture::write(*capture);
    std::string expected = "P6\n3 2\n255\n";
    for (int i = 0; i < 6; ++i) expected += "\x1e\x14\x0a";
    EXPECT_EQ(zvk::test_support::read_file(folder / "1-0.ppm"), expected);
}

TEST_F(PresenterGpu, ASlotWithoutAnImageIsPresentedBlack) {
    swapChain->clientWidth = 32;
    swapChain->clientHeight = 24;
    presenter->start(links);
    push(1, 0, false);
    queue.waitForPresented(1);
    presenter->stop();
    ASSERT_EQ(swapChain->presented.size(), 1u);
    const std::vector<std::uint8_t> pixels = readRGBA8(swapChain->getTexture(swapChain->presented[0]), 32, 24);
    EXPECT_EQ(pixels[(12 * 32 + 16) * 4 + 2], 0);
    EXPECT_EQ(pixels[(12 * 32 + 16) * 4 + 3], 255);
}

TEST_F(PresenterGpu, AnOlderSlotIsDroppedWhenANewerOneIsQueued) {
    swapChain->clientWidth = 32;
    swapChain->clientHeight = 24;
    struct Case {
        const char* name;
        std::uint32_t planned;
        std::uint64_t secondWorkload;
    };
    // One planned frame: skipped, and its display frames count as consumed. Two planned frames of
    // the same workload and VI: superseded by the next slot.
    for (const Case c : {Case{"skipped", 1, 2}, Case{"superseded", 2, 1}}) {
        SCOPED_TRACE(c.name);
        PresentQueue ring;
        SharedPresentState state;
        state.displaySlots[0].planned = c.planned;
        PresenterLinks l = links;
        l.queue = &ring;
        l.sharedState = &state;
        for (std::uint64_t id = 1; id <= 2; id++) {
            PresentSlot& slot = ring.writeEntry();
            slot.vi = testVI();
            slot.presentId = id;
            slot.workloadId = id == 1 ? 1 : c.secondWorkload;
            ring.advanceWrite();
        }
        Presenter local;
        local.start(l);
        ring.waitForPresented(2);
        local.stop();
        EXPECT_EQ(local.skipCount(), 1u);
        EXPECT_EQ(local.presentCount(), 1u);
        EXPECT_EQ(state.displaySlots[0].consumed, c.planned);  // the presented slot releases all
    }
}

// The display frames of one game frame: the VI's framebuffer is the render thread's candidate,
// its own target red, the interpolation targets of display slot 0 green, blue and white.
struct DisplayFrameLoop : PresenterGpu {
    static constexpr std::uint32_t address = 0x100000, width = 320, height = 240;  // the VI origin less a line
    static constexpr std::uint16_t own = 0xF801;
    static constexpr std::array<std::uint16_t, 3> extras{0x07C1, 0x003F, 0xFFFF};

    void SetUp() override {
        PresenterGpu::SetUp();
        if (IsSkipped()) return;
        // An image per display frame, so that each can be read once the slot is done.
        swapChain = std::make_unique<FakeSwapChain>(*device, 4);
        links = rigPresenterLinks(*this, *swapChain, shared, queue);
        links.presentationFlags = &flags;
        swapChain->clientWidth = 32;
        swapChain->clientHeight = 24;
        Framebuffer& fb = shared.framebufferManager.get(address, 2, width, height);
        fb.lastDrawUsage = RenderTarget::colorUsage;
        shared.candidateAddresses = {address};
        fill(shared.renderTargetManager.get({address, width, 2, RenderTarget::colorUsage}), own);
    }
    // Interpolation target `entry` (entries 0, 2, 4 belong to display slot 0) in one colour.
    void fillExtra(std::size_t entry, std::uint16_t pixel) {
        fill(shared.interpolationTarget(entry, 6, address, false), pixel);
    }
    void fill(RenderTarget& target, std::uint16_t pixel) {
        Framebuffer image;
        image.width = width;
        image.height = height;
        image.siz = 2;
        std::vector<std::uint8_t> bytes(std::size_t{width} * height * 2);
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = static_cast<std::uint8_t>(pixel >> 8);
            bytes[i + 1] = static_cast<std::uint8_t>(pixel);
        }
        const WorkerCommandScope scope(*worker);
        target.resize(*worker, width, height);
        TemporaryTexture* texture =
            image.uploadRAMImage(*worker, pool, RenderTarget::colorUsage, 0, bytes, height, *library);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
    }
    // The centre pixel of each presented image as 16-bit colours that `fill` took.
    std::vector<std::uint16_t> presentedColours() {
        std::vector<std::uint16_t> colours;
        for (const std::uint32_t index : swapChain->presented) {
            const std::vector<std::uint8_t> p = readRGBA8(swapChain->getTexture(index), 32, 24);
            const std::size_t centre = (12 * 32 + 16) * 4;
            const auto bit = [&](std::size_t c, std::uint16_t value) { return p[centre + c] > 127 ? value : 0; };
            colours.push_back(static_cast<std::uint16_t>(bit(2, 0xF800) | bit(1, 0x07C0) | bit(0, 0x003E) | 1));
        }
        return colours;
    }
    void queueSlot(std::uint64_t id, const VI& vi, std::uint8_t repeatRequest = 0,
                   std::vector<FramebufferOperation> operations = {}) {
        PresentSlot& slot = queue.writeEntry();
        slot.vi = vi;
        slot.presentId = id;
        slot.workloadId = id;
        slot.repeatRequest = repeatRequest;
        slot.rdramImage.clear();
        slot.framebufferOperations = std::move(operations);
        queue.advanceWrite();
    }
    // The screen update's record of a CPU write that made the whole framebuffer white: its image
    // in a texture of the queue's pool.
    std::vector<FramebufferOperation> whiteWrite(TemporaryTexture*& texture) {
        Framebuffer image;
        image.width = width;
        image.height = height;
        image.siz = 2;
        const std::vector<std::uint8_t> white(std::size_t{width} * height * 2, 0xFF);
        {
            const WorkerCommandScope scope(*worker);
            texture = image.uploadRAMImage(*worker, queue.cpuWriteTexturePool, RenderTarget::colorUsage, 0, white,
                                           height, *library);
        }
        EXPECT_NE(texture, nullptr);
        FramebufferOperation write;
        write.kind = FramebufferOperation::RamWrite;
        write.address = address;
        write.textureId = texture != nullptr ? texture->identifier : 0;
        return {write};
    }

    TemporaryTexturePool pool;
};

TEST_F(DisplayFrameLoop, EachFrameShowsItsTargetByTheSampleCount) {
    struct Case {
        std::uint32_t samples;
        std::uint32_t produced;
        std::vector<std::uint16_t> expected;
    };
    // One sample: frame 0 the game's own target, frames 1 and 2 interpolation targets 0 and 1.
    // Four samples: frame c interpolation target c.
    for (const Case& c : {Case{1, 2, {own, extras[0], extras[1]}}, Case{4, 3, {extras[0], extras[1], extras[2]}}}) {
        SCOPED_TRACE(c.samples);
        swapChain->presented.clear();
        for (std::size_t t = 0; t < 3; ++t) fillExtra(2 * t, extras[t]);
        shared.renderTargetManager.multisampling.sampleCount = c.samples;
        shared.displaySlots[0] = {0, c.produced, 3, true};
        presenter = std::make_unique<Presenter>();
        presenter->start(links);
        queueSlot(c.samples, testVI());
        queue.waitForPresented(c.samples);
        presenter->stop();
        EXPECT_EQ(presentedColours(), c.expected);
        EXPECT_EQ(shared.displaySlots[0].consumed, 3u) << "the last frame releases the display slot";
    }
}

TEST_F(DisplayFrameLoop, ACompletedSlotIsDroppedUnlessItIsARepeatRequest) {
    for (std::size_t t = 0; t < 2; ++t) fillExtra(2 * t, extras[t]);
    TemporaryTexture* texture = nullptr;
    std::vector<FramebufferOperation> write = whiteWrite(texture);
    shared.displaySlots[0] = {3, 2, 3, true};  // every display frame was shown already
    presenter->start(links);
    queueSlot(1, testVI());
    queue.waitForPresented(1);
    EXPECT_EQ(presenter->dropCount(), 1u);
    EXPECT_TRUE(swapChain->presented.empty());
    // A repeat request shows the last interpolated frame again, once per planned frame.
    queueSlot(2, testVI(), 1);
    queue.waitForPresented(2);
    queue.syncPresenter();  // its last frames are presented after the first
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{extras[1], extras[1], extras[1]}));
    // CPU writes are shown on top of the last interpolated frame.
    swapChain->presented.clear();
    queueSlot(3, testVI(), 0, std::move(write));
    queue.waitForPresented(3);
    presenter->stop();
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{0xFFFF}));
    EXPECT_EQ(presenter->dropCount(), 1u);
}

TEST_F(DisplayFrameLoop, TheCPUsWriteOverTheShownFramebufferIsInThePresentedImage) {
    shared.displaySlots[0] = {0, 0, 1, false};
    TemporaryTexture* texture = nullptr;
    queueSlot(1, testVI(), 0, whiteWrite(texture));
    presenter->start(links);
    queue.waitForPresented(1);
    presenter->stop();
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{0xFFFF}));
    EXPECT_FALSE(texture->inUse) << "the released slot gives its texture back";
}

// A producer standing in for the render thread and the screen update, the presenter, and a
// caller waiting for the last present id, all at once (also under ThreadSanitizer).
TEST_F(DisplayFrameLoop, AProducerThePresenterAndAWaiterAgreeOnEveryDisplayFrame) {
    constexpr std::uint64_t slots = 6;
    constexpr std::uint32_t frames = 3;
    for (std::size_t t = 0; t < 2; ++t) fillExtra(2 * t, extras[t]);
    shared.displaySlots[0] = {frames, frames, frames, true};  // nothing open yet
    swapChain = std::make_unique<FakeSwapChain>(*device, static_cast<std::uint32_t>(slots * frames));
    swapChain->clientWidth = 32;
    swapChain->clientHeight = 24;
    links = rigPresenterLinks(*this, *swapChain, shared, queue);
    links.presentationFlags = &flags;
    presenter->start(links);
    std::thread waiter([&] { queue.waitForPresented(slots); });
    std::thread producer([&] {
        for (std::uint64_t id = 1; id <= slots; ++id) {
            {
                // The targets are reused once the presenter released the previous frames.
                std::unique_lock lock(shared.slotMutex);
                shared.slotCondition.wait(lock, [&] { return shared.displaySlots[0].consumed >= frames; });
                shared.displaySlots[0] = {0, 0, frames, false};
            }
            queueSlot(id, testVI());
            for (std::uint32_t u = 1; u < frames; ++u) shared.publish(shared.displaySlots[0], u + 1 == frames);
        }
    });
    producer.join();
    waiter.join();
    {
        std::unique_lock lock(shared.slotMutex);
        shared.slotCondition.wait(lock, [&] { return shared.displaySlots[0].consumed >= frames; });
    }
    presenter->stop();
    EXPECT_EQ(queue.lastPresentedId(), slots);
    EXPECT_EQ(presenter->presentCount(), slots * frames);
    const std::vector<std::uint16_t> colours = presentedColours();
    ASSERT_EQ(colours.size(), slots * frames);
    for (std::size_t i = 0; i < colours.size(); ++i)
        EXPECT_EQ(colours[i], i % frames == 0 ? own : extras[i % frames - 1]) << i;
}

// The bridge's record as a test sets it.
struct ScriptedReadBudget final : ReadBudgetPacing {
    void update(const std::function<void(ReadBudgetFields&)>& use) override {
        std::lock_guard lock(mutex);
        use(fields);
    }
    std::mutex mutex;
    ReadBudgetFields fields;
};

// Counts the presents it is told of, with the rate and vsync of the last.
struct PresentObserver final : zvk::diagnostics::FramePresentationObserver {
    std::int32_t finish() override { return 0; }
    void on_frame_presented(std::uint64_t nowUs, std::uint32_t target, std::uint8_t vsync) override {
        presents += 1;
        lastUs = nowUs;
        lastTarget = target;
        lastVsync = vsync;
    }
    std::atomic<std::uint64_t> presents{0};
    std::uint64_t lastUs = 0;
    std::uint32_t lastTarget = 0;
    std::uint8_t lastVsync = 0;
};

// Timings the test records for display slot 0, taken out of the process's registry again.
struct TimedDisplayFrameLoop : DisplayFrameLoop {
    void SetUp() override {
        DisplayFrameLoop::SetUp();
        if (IsSkipped()) return;
        for (std::size_t t = 0; t < 3; ++t) fillExtra(2 * t, extras[t]);
        shared.displaySlots[0] = {0, 3, 4, true};
        shared.targetRate = 60;
        links.readBudget = &budget;
    }
    void TearDown() override {
        presenter.reset();
        zvk::PresentationHistoryRegistry& registry = zvk::presentation_history_registry();
        {
            std::lock_guard lock(registry.mutex);
            registry.displaySlotTimings.erase(slotKey());
        }
        for (const std::uint64_t key : published) registry.erase(key);
        DisplayFrameLoop::TearDown();
    }
    std::uint64_t slotKey() { return reinterpret_cast<std::uintptr_t>(&shared.displaySlots[0]); }
    void publishScene(std::uint64_t key, std::uint64_t id) {
        auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
        frame->frame = id;
        frame->rate = 60;
        frame->scene = true;
        zvk::presentation_history_registry().publish(key, std::shared_ptr(frame));
        published.push_back(key);
    }

    ScriptedReadBudget budget;
    std::vector<std::uint64_t> published;
};

TEST_F(TimedDisplayFrameLoop, AFieldTwoIdsNewerSkipsTheRemainingFramesAtOnce) {
    zvk::presentation_history_registry().recordDisplaySlotTiming(slotKey(), {100, 1, 30, 0, 0});
    budget.fields.runStartId = 1;
    budget.fields.lastPublishedId = 3;  // the slot's field is 1
    presenter->start(links);
    queueSlot(1, testVI());
    queue.waitForPresented(1);
    presenter->stop();
    // Frame 0, then frames 1 and 2 expire and the last one (target 2) is shown.
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{own, extras[2]}));
    EXPECT_EQ(shared.displaySlots[0].consumed, 4u);
}

TEST_F(TimedDisplayFrameLoop, ANewerSceneSupersedesTheRestAndReleasesTheSlot) {
    zvk::presentation_history_registry().recordDisplaySlotTiming(slotKey(), {100, 0, 0, 0, 0});
    publishScene(0x5CE4E1, 101);  // one game frame on: within one display frame at 60 Hz
    presenter->start(links);
    queueSlot(1, testVI());
    queue.waitForPresented(1);
    presenter->stop();
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{own}));
    EXPECT_EQ(shared.displaySlots[0].consumed, 4u);
}

TEST_F(TimedDisplayFrameLoop, TheObserverHearsOfEveryPresent) {
    PresentObserver observer;
    zvk::diagnostics::FramePresentationObserver* none = nullptr;
    ASSERT_TRUE(zvk::diagnostics::active_frame_diagnostics().compare_exchange_strong(none, &observer))
        << "another observer holds the slot";
    flags = 0;
    presenter->start(links);
    queueSlot(1, testVI());
    queue.waitForPresented(1);
    presenter->stop();
    zvk::diagnostics::active_frame_diagnostics().store(nullptr);
    EXPECT_EQ(presenter->presentCount(), 4u);
    EXPECT_EQ(observer.presents.load(), presenter->presentCount());
    EXPECT_EQ(observer.lastTarget, 60u);
    EXPECT_NE(observer.lastUs, 0u);
    EXPECT_EQ(observer.lastVsync, 0u);
}

// A clock that never blocks: each reading is 1 ms on, and a sleep jumps to its deadline.
struct ScriptedClock final : PresentClock {
    std::int64_t nowNanoseconds() override { return now += 1'000'000; }
    void sleepUntil(std::int64_t deadlineNs) override {
        sleeps.push_back(deadlineNs);
        now = std::max(now, deadlineNs);
    }
    std::int64_t now = 1'000'000'000;
    std::vector<std::int64_t> sleeps;
};

// 30 game frames a second shown at 60 Hz: slower than the display, so each display frame after
// the first waits one refresh past the last present, unless the frame rate is unlimited without
// vsync (flags exactly 2).
TEST_F(TimedDisplayFrameLoop, DisplayFramesWaitARefreshApartUnlessFlagsAreExactlyTwo) {
    struct Case {
        std::uint32_t flags;
        std::size_t sleeps;
    };
    for (const Case c : {Case{2, 0}, Case{0, 3}}) {
        SCOPED_TRACE(c.flags);
        ScriptedClock clock;
        links.clock = &clock;
        flags = c.flags;
        shared.displaySlots[0] = {0, 3, 4, true};
        zvk::presentation_history_registry().recordDisplaySlotTiming(slotKey(), {100, 1, 30, 0, 0});
        Presenter local;
        local.start(links);
        const std::uint64_t id = queue.lastPresentedId() + 1;
        queueSlot(id, testVI());
        queue.waitForPresented(id);
        local.stop();
        EXPECT_EQ(local.presentCount(), 4u);
        ASSERT_EQ(clock.sleeps.size(), c.sleeps);
        for (std::size_t i = 1; i < clock.sleeps.size(); ++i)
            EXPECT_EQ(clock.sleeps[i] - clock.sleeps[i - 1], 1'000'000'000 / 60);
        EXPECT_EQ(local.lastPresentTime, c.sleeps != 0 ? clock.sleeps.back() : clock.now);
    }
}

// A retained CPU overlay the graphics thread published is shown where the slot brought no CPU
// write: the newest of the VI's image within two frames of the one shown, none newer.
TEST_F(DisplayFrameLoop, TheNewestRetainedOverlayWithinTwoFramesIsShown) {
    struct Case {
        std::vector<std::pair<std::uint64_t, std::uint16_t>> overlays;  // frame, colour
        std::uint16_t shown;
    };
    const std::vector<Case> cases = {
        {{{97, 0x003F}, {99, 0xFFFF}, {101, 0x07C1}}, 0xFFFF},
        {{{98, 0x07C1}, {100, 0xFFFF}}, 0xFFFF},
        {{{97, 0xFFFF}}, own},  // three frames old
    };
    const auto slotKey = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&shared.displaySlots[0]));
    recordInterpolatedFrame(slotKey, -1, {100, 60, 0, 1, 1.0f});
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        swapChain->presented.clear();
        {
            zvk::PresentationLog& log = zvk::presentation_log();
            std::lock_guard lock(log.mutex);
            log.overlays.fill(nullptr);
            for (std::size_t i = 0; i < c.overlays.size(); ++i) {
                auto overlay = std::make_shared<zvk::CpuOverlayFrame>();
                Framebuffer image;
                image.width = width;
                image.height = height;
                image.siz = 2;
                std::vector<std::uint8_t> bytes(std::size_t{width} * height * 2);
                for (std::size_t b = 0; b < bytes.size(); b += 2) {
                    bytes[b] = static_cast<std::uint8_t>(c.overlays[i].second >> 8);
                    bytes[b + 1] = static_cast<std::uint8_t>(c.overlays[i].second);
                }
                const WorkerCommandScope scope(*worker);
                overlay->texture = image.uploadRAMImage(*worker, overlay->textures, RenderTarget::colorUsage, 0, bytes,
                                                        height, *library);
                overlay->frameNumber = c.overlays[i].first;
                overlay->presentationSequence = ++log.sequence;
                overlay->address = address;
                overlay->width = width;
                overlay->height = height;
                overlay->published = true;
                log.overlays[i] = std::move(overlay);
            }
        }
        fill(shared.renderTargetManager.get({address, width, 2, RenderTarget::colorUsage}), own);
        shared.displaySlots[0] = {0, 0, 1, false};
        presenter = std::make_unique<Presenter>();
        presenter->start(links);
        queueSlot(++id, testVI());
        queue.waitForPresented(id);
        presenter->stop();
        EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{c.shown}));
    }
    recordInterpolatedFrame(slotKey, -1, {});
    zvk::PresentationLog& log = zvk::presentation_log();
    std::lock_guard lock(log.mutex);
    log.overlays.fill(nullptr);
}

// The last display frame of a slot shows the CPU write of the slot queued behind it from the
// same workload; that slot, its display frames all shown, is then dropped.
TEST_F(DisplayFrameLoop, TheLastDisplayFrameTakesTheNextSlotsCpuWrite) {
    for (std::size_t t = 0; t < 2; ++t) fillExtra(2 * t, extras[t]);
    shared.displaySlots[0] = {0, 2, 3, true};
    const auto slotKey = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&shared.displaySlots[0]));
    recordInterpolatedFrame(slotKey, 2, {0, 60, 2, 3, 0.5f});  // the third display frame: the last
    TemporaryTexture* texture = nullptr;
    std::vector<FramebufferOperation> write = whiteWrite(texture);
    const auto queueOf = [&](std::uint64_t id, const VI& vi, std::vector<FramebufferOperation> operations) {
        PresentSlot& slot = queue.writeEntry();
        slot.vi = vi;
        slot.presentId = id;
        slot.workloadId = 7;  // both from one workload
        slot.repeatRequest = 0;
        slot.rdramImage.clear();
        slot.framebufferOperations = std::move(operations);
        queue.advanceWrite();
    };
    VI next = testVI();
    next.registers[4] = 1;  // another line of the same image
    queueOf(1, testVI(), {});
    queueOf(2, next, std::move(write));
    presenter->start(links);
    queue.waitForPresented(2);
    presenter->stop();
    recordInterpolatedFrame(slotKey, 2, {});
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{own, extras[0], 0xFFFF}));
    EXPECT_EQ(presenter->dropCount(), 1u) << "the next slot showed nothing more";
}

TEST_F(DisplayFrameLoop, AnInvisibleVIPresentsBlack) {
    shared.displaySlots[0] = {0, 2, 3, true};
    VI blank = testVI();
    blank.registers[0] &= ~3u;
    presenter->start(links);
    queueSlot(1, blank);
    queue.waitForPresented(1);
    presenter->stop();
    EXPECT_EQ(presentedColours(), (std::vector<std::uint16_t>{1}));
    const std::vector<std::uint8_t> p = readRGBA8(swapChain->getTexture(swapChain->presented[0]), 32, 24);
    EXPECT_EQ(p[(12 * 32 + 16) * 4 + 3], 255) << "opaque";
}

// The final draw filters by the user configuration's copy in the shared state. A picture of
// eight-pixel red and black stripes at 3.3 times its size: nearest sampling keeps every pixel pure,
// pixel scaling blends about one pixel at each stripe edge, linear sampling the width of a texel
// (3.3 pixels): mid-tones, a quarter to three quarters red, tell the two apart.
TEST_F(PresenterGpu, TheFinalDrawFiltersAsTheUserConfigurationSays) {
    constexpr std::uint32_t width = 1056;
    constexpr std::uint32_t height = 792;
    constexpr std::uint32_t edges = 320 / 8 - 1;
    swapChain->clientWidth = width;
    swapChain->clientHeight = height;
    struct Case {
        const char* name;
        std::optional<Filtering> filtering;  // none: the configuration's default
        std::uint32_t fewestBlended, mostBlended, fewestMidTones, mostMidTones;
    };
    const Case cases[] = {
        {"nearest", Filtering::Nearest, 0, 0, 0, 0},
        {"default", std::nullopt, 1, width, 0, edges + edges / 4},
        {"linear", Filtering::Linear, 1, width, edges + edges / 2, width},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentQueue ring;
        SharedPresentState state;
        UserConfiguration user;
        if (c.filtering) user.filtering = *c.filtering;
        state.setUserConfiguration(user, false);
        PresenterLinks l = links;
        l.queue = &ring;
        l.sharedState = &state;
        PresentSlot& slot = ring.writeEntry();
        slot.vi = testVI();
        slot.presentId = 1;
        slot.workloadId = 1;
        const auto d = slot.vi.fbDimensions();
        slot.rdramImage.resize(std::size_t{d[0]} * d[1] * 2);
        for (std::size_t i = 0; i < slot.rdramImage.size(); i += 2) {
            const std::uint16_t pixel = ((i / 2) % d[0] / 8) % 2 != 0 ? 0xF801 : 0x0001;
            slot.rdramImage[i] = static_cast<std::uint8_t>(pixel >> 8);
            slot.rdramImage[i + 1] = static_cast<std::uint8_t>(pixel);
        }
        ring.advanceWrite();
        Presenter local;
        local.start(l);
        ring.waitForPresented(1);
        local.stop();
        EXPECT_EQ(local.lastFiltering(), c.filtering.value_or(Filtering::AntiAliasedPixelScaling));
        ASSERT_FALSE(swapChain->presented.empty());
        const std::vector<std::uint8_t> pixels =
            readRGBA8(swapChain->getTexture(swapChain->presented.back()), width, height);
        std::uint32_t blended = 0;
        std::uint32_t midTones = 0;
        for (std::uint32_t x = 0; x < width; x++) {
            const std::uint8_t red = pixels[(std::size_t{height / 2} * width + x) * 4 + 2];
            if (red != 0 && red != 255) blended++;
            if (red >= 64 && red <= 191) midTones++;
        }
        EXPECT_GE(blended, c.fewestBlended);
        EXPECT_LE(blended, c.mostBlended);
        EXPECT_GE(midTones, c.fewestMidTones);
        EXPECT_LE(midTones, c.mostMidTones);
    }
}

TEST_F(PresenterGpu, ResizesVsyncAndSizeFollowTheWindow) {
    swapChain->clientWidth = 32;
    swapChain->clientHeight = 24;
    presenter->start(links);
    push(1, 0xF801);
    queue.waitForPresented(1);
    {
        std::lock_guard lock(queue.presentMutex);
        shared.sizeChanged = false;
        swapChain->clientWidth = 40;
        flags = 0;
    }
    push(2, 0xF801);
    queue.waitForPresented(2);
    {
        std::lock_guard lock(queue.presentMutex);
        shared.sizeChanged = false;
    }
    push(3, 0xF801);
    queue.waitForPresented(3);
    presenter->stop();
    EXPECT_EQ(swapChain->resizes, 2);
    EXPECT_EQ(shared.swapChainWidth, 40u);
    EXPECT_FALSE(shared.sizeChanged);  // the third slot changed no size
    ASSERT_EQ(swapChain->vsyncCalls.size(), 2u);
    EXPECT_TRUE(swapChain->vsyncCalls[0]);
    EXPECT_FALSE(swapChain->vsyncCalls[1]);
    EXPECT_EQ(presenter->presentCount(), 3u);
}

// The whole road of a frame the game does not render to RAM: the application's render thread
// draws it into the shared present state's targets, and a presenter over that state shows the
// target of the VI's framebuffer: the fill colour, green.
TEST(PresenterApplication, TheRenderThreadsTargetIsWhatAPresenterShows) {
    constexpr std::uint32_t listAddress = 0x1000;
    constexpr std::uint32_t imageAddress = 0x140000;
    std::vector<std::uint8_t> ram(Application::rdramSize, 0);
    std::uint32_t miIntr = 0;
    ConsoleLinks consoleLinks;
    consoleLinks.rdram = ram.data();
    consoleLinks.miIntr = &miIntr;
    auto app = std::make_unique<Application>(consoleLinks, ApplicationOptions{L"zvk-native", L"", false, false});
    app->userConfiguration.graphicsAPI = GraphicsAPI::Vulkan;
    app->emulatorConfiguration.renderToRAM = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::int32_t result = app->setup(0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (result == Application::deviceUnavailable || result == Application::apiUnavailable)
        GTEST_SKIP() << "no Vulkan device";
    ASSERT_EQ(result, Application::ready);
    GBI record = GBI::f3dRecord();
    app->state->rsp->setGBIConstants(record);
    app->interpreter->setActiveGBI(&record);
    writeFillList(ram.data(), listAddress, imageAddress);
    app->processDisplayLists(ram.data(), listAddress, 0, true);
    app->workloadQueue->waitForProcessed(1);
    app->workloadQueue->syncWithRenderThread();

    {  // everything made here goes before the application's device
        FakeSwapChain swapChain(*app->device, 2);
        swapChain.clientWidth = 64;
        swapChain.clientHeight = 48;
        RenderWorker worker(app->device.get(), "Present Graphics", rhi::RenderCommandListType::DIRECT);
        PresentQueue ring;
        PresenterLinks links;
        links.device = app->device.get();
        links.swapChain = &swapChain;
        links.presentWorker = &worker;
        links.sharedState = app->sharedState.get();
        links.shaderLibrary = app->shaderLibrary.get();
        links.queue = &ring;
        {
            PresentSlot& slot = ring.writeEntry();
            slot.vi = testVI();
            slot.vi.registers[1] = imageAddress + 640;  // the origin: one 320-pixel line below the image
            slot.presentId = 1;
            ring.advanceWrite();
        }
        {
            Presenter presenter;
            presenter.start(links);
            ring.waitForPresented(1);
            presenter.stop();
            EXPECT_EQ(presenter.presentCount(), 1u);
        }
        ASSERT_EQ(swapChain.presented.size(), 1u);
        const std::vector<std::uint8_t> pixels =
            readTextureRGBA8(*app->device, worker, swapChain.getTexture(swapChain.presented[0]), 64, 48);
        const std::size_t centre = (24 * 64 + 32) * 4;
        EXPECT_EQ(pixels[centre + 0], 0);    // blue
        EXPECT_EQ(pixels[centre + 1], 255);  // green
        EXPECT_EQ(pixels[centre + 2], 0);    // red
    }
    app->end();
}

}  // namespace
}  // namespace Kiln
