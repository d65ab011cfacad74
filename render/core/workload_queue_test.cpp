// The workload queue's ring between the display-list side and its render thread: the writer never
// overwrites a workload the render thread may still read, every workload is rendered once in
// order, and stopping ends every wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/pair_recording.h"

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

TEST(WorkloadQueue, WithoutARenderThreadTheWriterMovesOnAtOnce) {
    WorkloadQueue queue;
    EXPECT_EQ(queue.lastWrittenIndex(), 4);
    for (int i = 0; i < 12; i++) queue.advanceToNextWorkload();
    EXPECT_EQ(queue.writeCursor, 12 % WorkloadQueue::workloadCount);
    EXPECT_EQ(queue.lastWrittenIndex(), 1);
}

}  // namespace
}  // namespace Kiln
