// The workload queue's ring between the display-list side and its render thread: the writer never
// overwrites a workload the render thread may still read, every workload is rendered once in
// order, and stopping ends every wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/host_device_fixture.h"
#include "render/core/pair_recording.h"
#include "render/core/presentation_history.h"
#include "render/core/testing/render_thread_fixture.h"

namespace Kiln {
namespace {

// What the render thread handed on, and a gate the present wait blocks on.
class FakePresentation : public WorkloadPresentation {
public:
    void waitForPresented(std::uint64_t presentId, const std::function<bool()>& stopped) override {
        std::unique_lock lock(mutex);
        waitedIds.push_back(presentId);
        condition.wait(lock, [&] { return open || stopped(); });
    }
    bool frameParameters(std::uint32_t viWidth, std::uint32_t viHeight, PresentTargetParams& out) override {
        FrameParameterInputs in;
        in.viWidth = viWidth;
        in.viHeight = viHeight;
        out = computeFrameParameters(in);
        return false;
    }
    std::uint32_t presentationFlags() override { return 0; }
    DisplaySlotExchange& displaySlots() override { return exchange; }
    void workloadDone() override {}
    bool idleWorkChanged(bool&) override { return false; }
    void wake() override {
        { const std::lock_guard lock(mutex); }
        condition.notify_all();
    }
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        condition.notify_all();
    }

    DisplaySlotExchange exchange;
    std::mutex mutex;
    std::condition_variable condition;
    bool open = true;
    std::vector<std::uint64_t> waitedIds;
};

// The workload render's stand-in: what each display frame drew, where the barrier stood and
// which display slot was open.
struct Rendered {
    std::uint64_t identifier;
    std::int32_t index;
    std::int32_t barrier;
    float weight;
    std::uint32_t slotIndex;
    DisplaySlot slot;
    std::uint32_t rate;
};
std::vector<Rendered> g_rendered;  // written on the render thread only

void recordRender(WorkloadQueue& queue, const PresentRecording& recording) {
    const std::uint32_t index = recording.slot->workloadIndices.at(0);
    const Workload& workload = queue.workloads[index];
    const std::uint64_t before = workload.identifier;
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // give a faulty writer time to overwrite it
    EXPECT_EQ(workload.identifier, before) << "the writer overwrote a workload being rendered";
    std::int32_t barrier = 0;
    {
        const std::lock_guard lock(queue.cursorMutex);
        barrier = queue.barrierCursor;
    }
    DisplaySlotExchange& slots = queue.presentation->displaySlots();
    const std::lock_guard lock(slots.slotMutex);
    g_rendered.push_back({before, static_cast<std::int32_t>(index), barrier, recording.weight, slots.displaySlotIndex,
                          slots.currentSlot(), slots.lastWorkloadRate});
}

void queueWorkload(WorkloadQueue& queue, std::uint64_t id) {
    Workload& workload = queue.current();
    workload.reset(id);
    workload.submissionId = id;
    workload.presentId = id;
    workload.rate = 50;
    queue.advanceToNextWorkload();
}

class WorkloadQueueThread : public ::testing::Test {
protected:
    WorkloadQueueThread() {
        g_rendered.clear();
        queue.workloadRender = recordRender;
        queue.presentation = &presentation;
    }
    FakePresentation presentation;
    WorkloadQueue queue;  // destroyed first: its thread stops before the presentation goes
};

TEST_F(WorkloadQueueThread, WorkloadsQueuedOnOneThreadAreRenderedInOrderOnTheRenderThread) {
    constexpr std::uint64_t frames = 40;
    queue.start();
    std::thread writer([&] {
        for (std::uint64_t id = 1; id <= frames; ++id) queueWorkload(queue, id);
    });
    writer.join();
    queue.waitForProcessed(frames);
    {
        const std::lock_guard lock(queue.processedMutex);
        EXPECT_EQ(queue.processedWorkloadId, frames);
    }
    queue.syncWithRenderThread();
    ASSERT_EQ(g_rendered.size(), frames);
    for (std::uint64_t id = 1; id <= frames; ++id) {
        const Rendered& r = g_rendered[id - 1];
        EXPECT_EQ(r.identifier, id);
        EXPECT_EQ(r.index, static_cast<std::int32_t>((id - 1) % 5));
        // Released in order: while a workload renders, the one before it is the barrier.
        EXPECT_EQ(r.barrier, static_cast<std::int32_t>((id + 3) % 5)) << id;
        EXPECT_EQ(r.weight, 1.0f);
    }
    const std::lock_guard lock(presentation.mutex);
    ASSERT_EQ(presentation.waitedIds.size(), frames);
    for (std::uint64_t id = 1; id <= frames; ++id) {
        EXPECT_EQ(presentation.waitedIds[id - 1], id);
        // Every present id opens the other slot, for one display frame of the workload's own.
        const Rendered& r = g_rendered[id - 1];
        EXPECT_EQ(r.slotIndex, id % 2);
        EXPECT_EQ(r.rate, 50u);
        EXPECT_EQ(r.slot.planned, 1u);
        EXPECT_EQ(r.slot.produced, 0u);
    }
}

// The render thread waits for a present that never comes; the writer fills the ring up to the
// barrier and blocks. Stopping frees both, and nothing was rendered.
TEST_F(WorkloadQueueThread, StoppingFreesABlockedWriterAndARenderThreadWaitingForAPresent) {
    presentation.open = false;
    queue.start();
    std::atomic<int> queued{0};
    std::thread writer([&] {
        for (std::uint64_t id = 1; id <= 5; ++id) {
            queueWorkload(queue, id);
            queued++;
        }
    });
    // Entry 4 is the barrier: three advances succeed, the fourth waits.
    for (int i = 0; i < 2000 && queued < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queued.load(), 3);
    {
        const std::lock_guard lock(queue.cursorMutex);
        EXPECT_EQ(queue.writeCursor, 3);
        EXPECT_EQ(queue.barrierCursor, 4);
    }
    queue.stop();
    writer.join();
    EXPECT_EQ(queued.load(), 5) << "a stopped queue lets the writer move on";
    queue.waitForProcessed(1000);  // returns: the queue stopped
    queue.syncWithRenderThread();
    EXPECT_TRUE(g_rendered.empty());
}

TEST_F(WorkloadQueueThread, StoppingWhileTheRenderThreadWaitsForWorkEndsItWithoutRendering) {
    queue.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.stop();
    queue.syncWithRenderThread();
    EXPECT_TRUE(g_rendered.empty());
    const std::lock_guard lock(presentation.mutex);
    EXPECT_TRUE(presentation.waitedIds.empty());
}

// The repeat path re-stamps the last written workload and has the render thread take it again: it
// is rendered once more, keeps the frame states and releases no ring entry.
TEST_F(WorkloadQueueThread, ARepresentationIsRenderedAgainWithoutReleasingAnEntry) {
    queue.start();
    queueWorkload(queue, 1);
    queue.waitForProcessed(1);
    queue.syncWithRenderThread();
    EXPECT_EQ(queue.lastWrittenIndex(), 0);
    const std::uint32_t shownState = queue.currentState;
    {
        Workload& last = queue.workloads[static_cast<std::size_t>(queue.lastWrittenIndex())];
        last.submissionId = 2;
        last.presentFlag = 1;
    }
    queue.skipToLatest();
    queue.waitForProcessed(2);
    queue.syncWithRenderThread();
    ASSERT_EQ(g_rendered.size(), 2u);
    EXPECT_EQ(g_rendered[1].index, 0);
    EXPECT_EQ(queue.currentState, shownState) << "the frame shown is shown again: the frame states stay";
    // Same present id: the display slot in use is reopened, not the other one.
    EXPECT_EQ(g_rendered[0].slotIndex, 1u);
    EXPECT_EQ(g_rendered[1].slotIndex, 1u);
    const std::lock_guard lock(queue.cursorMutex);
    EXPECT_EQ(queue.barrierCursor, 0) << "only the first rendering released its entry";
    EXPECT_EQ(queue.threadCursor, 1);
}

// The interpolated display frames of game frames published with their history records (scene,
// 1/30 s, tracked transforms), rendered on the test's thread with a clock the test decides.
std::atomic<std::int64_t> g_clockNs{0};
std::atomic<std::int64_t> g_clockStepNs{1000};
std::int64_t testClock() { return g_clockNs.fetch_add(g_clockStepNs.load()) + g_clockStepNs.load(); }

// What each display frame was drawn with.
struct DisplayFrame {
    std::uint64_t workloadId;
    float weight;
    float previousWeight;
    std::uint32_t number;  // 0: the workload's own targets
    bool extraTarget;
    std::int32_t lastDraw;
};
std::vector<DisplayFrame> g_frames;  // written by the thread that renders

void recordDisplayFrame(WorkloadQueue& queue, const PresentRecording& recording) {
    const std::uint32_t index = recording.slot->workloadIndices.back();
    g_frames.push_back({queue.workloads[index].submissionId, recording.weight, recording.secondWeight,
                        recording.overrideVariant, recording.overrideTarget != nullptr, recording.limits.lastDraw});
}

class InterpolatedFrames : public ::testing::Test {
protected:
    InterpolatedFrames() {
        g_frames.clear();
        g_clockNs = 0;
        g_clockStepNs = 1000;
        queue.workloadRender = recordDisplayFrame;
        queue.presentation = &presentation;
        queue.clock = testClock;
        queue.sharedRenderState = &shared;
        queue.running = true;  // no threads: the test renders each workload itself
    }
    ~InterpolatedFrames() override {
        queue.running = false;
        for (const Workload& w : queue.workloads)
            zvk::presentation_history_registry().erase(reinterpret_cast<std::uintptr_t>(&w));
    }

    // Game frame `id` (1/30 s, frame ids one apart) as the interpreter hands it over.
    Workload& queueFrame(std::uint64_t id, bool scene = true, std::uint64_t presentId = 0) {
        Workload& workload = queue.current();
        workload.reset(id);
        workload.submissionId = id;
        workload.presentId = presentId != 0 ? presentId : id;
        workload.rate = 30;
        publishGameFrame(workload, 100 + id, scene);
        queue.advanceToNextWorkload();
        return workload;
    }
    // The render thread's next step over the ring.
    void renderNext() {
        std::int32_t index = 0;
        {
            const std::lock_guard lock(queue.cursorMutex);
            index = queue.threadCursor;
            queue.threadCursor = (index + 1) % WorkloadQueue::workloadCount;
        }
        queue.renderWorkload(index);
    }
    std::vector<std::uint32_t> framesPerWorkload() const {
        std::vector<std::uint32_t> out;
        std::uint64_t last = 0;
        for (const DisplayFrame& f : g_frames) {
            if (out.empty() || f.workloadId != last) out.push_back(0);
            out.back() += 1;
            last = f.workloadId;
        }
        return out;
    }
    DisplaySlot slot(std::size_t i) {
        const std::lock_guard lock(presentation.exchange.slotMutex);
        return presentation.exchange.displaySlots[i];
    }

    FixedRatePresentation presentation{60};
    SharedRenderState shared;
    WorkloadQueue queue;  // destroyed first
};

TEST_F(InterpolatedFrames, EachGameFrameGetsTheDisplayFramesOfTheTargetRate) {
    struct Case {
        std::uint32_t rate;
        std::vector<std::uint32_t> counts;
    };
    for (const Case& c : {Case{60, {2, 2, 2}}, Case{144, {4, 5, 5, 5, 5, 4}}}) {
        SCOPED_TRACE(c.rate);
        g_frames.clear();
        queue.cadence.reset();
        presentation.targetRate = c.rate;
        for (std::size_t f = 0; f < c.counts.size(); ++f) {
            queueFrame(f + 1);
            renderNext();
        }
        EXPECT_EQ(framesPerWorkload(), c.counts);
        // Each display frame goes on from the one before; at 60 Hz the halfway frame and the game
        // frame itself, at 144 Hz steps of 30/144 carried over from game frame to game frame.
        const float step = 30.0f / static_cast<float>(c.rate);
        EXPECT_FLOAT_EQ(g_frames[0].previousWeight, 0.0f);
        EXPECT_FLOAT_EQ(g_frames[0].weight, step);
        EXPECT_FLOAT_EQ(g_frames[1].previousWeight, step);
        if (c.rate == 60) {
            EXPECT_FLOAT_EQ(g_frames[1].weight, 1.0f);
        }
    }
}

TEST_F(InterpolatedFrames, WithOneSampleTheFirstFrameIsTheWorkloadsOwnAndWithFourEveryFrameIsPublished) {
    presentation.targetRate = 120;
    for (const std::uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        g_frames.clear();
        shared.renderTargetManager.multisampling.sampleCount = samples;
        const Workload& workload = queueFrame(samples);
        renderNext();
        ASSERT_EQ(g_frames.size(), 4u);
        const std::size_t current = presentation.exchange.displaySlotIndex;
        const DisplaySlot produced = slot(current);
        EXPECT_EQ(produced.planned, 4u);
        EXPECT_EQ(produced.produced, samples == 1 ? 3u : 4u);
        EXPECT_FALSE(produced.done);
        // Targets of this slot: entries slot index + 2 j.
        EXPECT_EQ(g_frames[0].extraTarget, samples > 1);
        for (std::uint32_t u = 1; u < 4; ++u) {
            const std::uint32_t j = samples == 1 ? u - 1 : u;
            EXPECT_EQ(g_frames[u].number, current + 2 * j + 1) << u;
        }
        // The presenter finds what each display frame showed.
        const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&presentation.exchange.displaySlots[current]));
        const std::optional<InterpolatedFrameRecord> own = findInterpolatedFrame(key, -1);
        if (samples == 1) {
            ASSERT_TRUE(own.has_value());
            EXPECT_EQ(*own, (InterpolatedFrameRecord{100 + workload.submissionId, 30, 0, 4, 0.25f}));
        }
        const std::optional<InterpolatedFrameRecord> last =
            findInterpolatedFrame(key, static_cast<std::int32_t>(g_frames[3].number) - 1);
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(*last, (InterpolatedFrameRecord{100 + workload.submissionId, 30, 3, 4, 1.0f}));
        EXPECT_EQ(zvk::presentation_history_registry().displaySlotTiming(key),
                  (zvk::DisplaySlotTiming{100 + workload.submissionId, 1, 30, 0, 0}));
        const std::lock_guard lock(presentation.exchange.slotMutex);
        EXPECT_EQ(presentation.exchange.interpolationTargets.size(), samples == 1 ? 6u : 8u);
    }
}

// The debugger's values as the frame submission stamps them: a weight below 1 holds each display
// frame of an interpolated frame there (a frame shown once keeps its own), the draw-call view
// limits what each one draws.
TEST_F(InterpolatedFrames, TheDebuggersWeightHoldsTheInBetweenFramesAndItsDrawCallLimitsThem) {
    presentation.targetRate = 60;
    struct Case {
        bool scene;
        float weight;
        std::int32_t viewDrawCall;
        std::vector<float> weights;
    };
    std::uint64_t id = 0;
    for (const Case& c : {Case{true, 0.25f, 2, {0.25f, 0.25f}}, Case{true, 1.0f, -1, {0.5f, 1.0f}},
                          Case{false, 0.25f, 0, {1.0f}}}) {
        SCOPED_TRACE(c.weight);
        g_frames.clear();
        queue.cadence.reset();
        Workload& workload = queueFrame(++id, c.scene);
        workload.interpolationWeight = c.weight;
        workload.viewDrawCall = c.viewDrawCall;
        renderNext();
        ASSERT_EQ(g_frames.size(), c.weights.size());
        for (std::size_t u = 0; u < g_frames.size(); ++u) {
            EXPECT_FLOAT_EQ(g_frames[u].weight, c.weights[u]) << u;
            EXPECT_EQ(g_frames[u].lastDraw, c.viewDrawCall) << u;
        }
        if (c.weight < 1.0f && c.scene) {
            EXPECT_FLOAT_EQ(g_frames[1].previousWeight, c.weight);
        }
    }
}

TEST_F(InterpolatedFrames, AFrameThatIsNotAWholeGameFrameIsShownOnceInAPrivateSlot) {
    presentation.targetRate = 120;
    queueFrame(1, false);
    renderNext();
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_FLOAT_EQ(g_frames[0].weight, 1.0f);
    EXPECT_FALSE(g_frames[0].extraTarget);
    EXPECT_EQ(slot(0).planned, 0u);
    EXPECT_EQ(slot(1).planned, 0u);
    EXPECT_EQ(queue.localSlot.planned, 1u);
}

// Unlimited presentation (manual rate, vsync off): open-ended slots whose frames alternate
// between the two extra targets while a presenter takes them, until the source time is up.
TEST_F(InterpolatedFrames, UnlimitedPresentationFillsAnOpenEndedSlotThroughTwoTargets) {
    presentation.flags = 2;
    g_clockStepNs = 500'000;
    std::atomic<bool> done{false};
    DisplaySlotExchange& x = presentation.exchange;
    std::thread presenter([&] {
        std::unique_lock lock(x.slotMutex);
        while (!done) {
            x.slotCondition.wait_for(lock, std::chrono::milliseconds(5));
            DisplaySlot& s = x.currentSlot();
            s.consumed = s.produced;
            x.slotCondition.notify_all();
        }
    });
    queueFrame(1);
    renderNext();
    done = true;
    presenter.join();
    ASSERT_GE(g_frames.size(), 4u);
    EXPECT_FALSE(g_frames[0].extraTarget);
    for (std::size_t u = 1; u < g_frames.size(); ++u) {
        EXPECT_EQ(g_frames[u].number - 1, (u - 1) % 2) << u;
        EXPECT_GE(g_frames[u].weight, g_frames[u - 1].weight);
        EXPECT_EQ(g_frames[u].previousWeight, g_frames[u - 1].weight);
    }
    const DisplaySlot s = slot(x.displaySlotIndex);
    EXPECT_EQ(s.planned, DisplaySlot::openEnded);
    EXPECT_EQ(s.produced, g_frames.size() - 1);
    EXPECT_TRUE(s.done) << "an open-ended slot says when it is complete";
}

// The second half of a blurred frame whose first half is not the frame shown before: shown once,
// at rate 0 and without a source interval.
TEST_F(InterpolatedFrames, ABlurHalfWithoutItsFirstHalfIsShownOnceWithoutARate) {
    presentation.targetRate = 120;
    // The frame shown before has no history frame, or one that is not a blur source.
    for (const bool previousHistory : {false, true}) {
        SCOPED_TRACE(previousHistory);
        const std::uint64_t id = previousHistory ? 10 : 1;
        Workload& before = queueFrame(id, false);
        if (!previousHistory) zvk::presentation_history_registry().erase(reinterpret_cast<std::uintptr_t>(&before));
        renderNext();
        g_frames.clear();
        Workload& half = queueFrame(id + 1);
        auto history = findTraceRecord(reinterpret_cast<std::uintptr_t>(&half));
        history->blendWords[0] = 0x100000;
        history->heldSequence = 5;
        renderNext();
        ASSERT_EQ(g_frames.size(), 1u);
        EXPECT_EQ(half.rate, 0u);
        EXPECT_FLOAT_EQ(g_frames[0].weight, 1.0f);
        const std::size_t current = presentation.exchange.displaySlotIndex;
        EXPECT_EQ(slot(current).planned, 1u);
        const auto key =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&presentation.exchange.displaySlots[current]));
        EXPECT_EQ(zvk::presentation_history_registry().displaySlotTiming(key),
                  (zvk::DisplaySlotTiming{100 + id + 1, 0, 0, 0, 0}));
    }
}

// The interpreter fills the ring up to the barrier while the render thread is held in the
// reopening of a display slot the presenter has not finished, and a presenter waits for frames
// that are not produced: stopping the queue ends all three waits.
TEST_F(InterpolatedFrames, StoppingEndsTheWritersTheRenderThreadsAndAPresentersWaits) {
    queue.running = false;
    presentation.targetRate = 120;
    shared.renderTargetManager.multisampling.sampleCount = 4;
    DisplaySlotExchange& x = presentation.exchange;
    queue.start();
    queueFrame(1);
    queue.waitForProcessed(1);
    queue.syncWithRenderThread();
    {
        // The presenter took one of the four display frames and shows it.
        const std::lock_guard lock(x.slotMutex);
        ASSERT_EQ(x.currentSlot().produced, 4u);
        x.currentSlot().consumed = 1;
    }
    std::atomic<bool> presenterReturned{false};
    std::thread presenter([&] {
        std::unique_lock lock(x.slotMutex);
        x.slotCondition.wait(lock, [&] { return x.currentSlot().produced > 4 || !queue.running; });
        presenterReturned = true;
    });
    // The same present id again: its slot is reopened only once the presenter took every frame.
    std::atomic<int> queued{0};
    std::thread interpreter([&] {
        // Stopped, the interpreter writes nothing more: the ring no longer protects what the
        // render thread may still read.
        for (std::uint64_t id = 2; id <= 8 && queue.running; ++id) {
            queueFrame(id, true, 1);
            queued++;
        }
    });
    for (int i = 0; i < 2000 && queued < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(presenterReturned.load());
    {
        const std::lock_guard lock(queue.processedMutex);
        EXPECT_EQ(queue.processedWorkloadId, 1u) << "the second workload waits for the presenter";
    }
    queue.stop();
    interpreter.join();
    presenter.join();
    queue.syncWithRenderThread();
    EXPECT_TRUE(presenterReturned.load());
    // Entries 1 to 4 take frames 2 to 5 at most; an advance onto the barrier returned once stopped.
    EXPECT_GE(queued.load(), 3);
    EXPECT_LE(queued.load(), 4);
}

TEST(WorkloadQueue, WithoutARenderThreadTheWriterMovesOnAtOnce) {
    WorkloadQueue queue;
    EXPECT_EQ(queue.lastWrittenIndex(), 4);
    for (int i = 0; i < 12; i++) queue.advanceToNextWorkload();
    EXPECT_EQ(queue.writeCursor, 12 % WorkloadQueue::workloadCount);
    EXPECT_EQ(queue.lastWrittenIndex(), 1);
}

TEST(WorkloadQueue, IdleWorkKeepsAGraphicsProcessorBusyButNeverOneThatRendersOnTheProcessor) {
    struct Case { rhi::RenderDeviceType type; bool configured, wanted; };
    const Case cases[] = {
        {rhi::RenderDeviceType::DISCRETE, true, true},   {rhi::RenderDeviceType::INTEGRATED, true, true},
        {rhi::RenderDeviceType::VIRTUAL, true, true},    {rhi::RenderDeviceType::UNKNOWN, true, true},
        {rhi::RenderDeviceType::CPU, true, false},       {rhi::RenderDeviceType::DISCRETE, false, false},
        {rhi::RenderDeviceType::CPU, false, false},
    };
    for (const Case& c : cases) {
        test::HostDevice device;
        device.description.type = c.type;
        EXPECT_EQ(WorkloadQueue::idleWorkWanted(c.configured, &device), c.wanted)
            << static_cast<int>(c.type) << " " << c.configured;
    }
    EXPECT_TRUE(WorkloadQueue::idleWorkWanted(true, nullptr));
}

}  // namespace
}  // namespace Kiln
