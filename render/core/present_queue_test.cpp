/*
 * Exercises the ring with positions set by hand and with real threads as producer and presenter,
 * then the VI history's rate and the lifetime of a shared trace record. A call counts as blocked
 * if its flag or counter is still unset after a 20 ms sleep; the thread is then released and
 * joined, so a lost wake-up shows as a hanging test, not as a failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "render/core/present_queue.h"
#include "render/core/presentation_history.h"
#include "render/core/vi_history.h"

namespace {

using namespace std::chrono_literals;

// The write slot wraps from 3 to 0, which is free because the oldest unreleased slot is 1.
TEST(PresentQueue, AdvancesAtOnceWhenNotFull) {
    Kiln::PresentQueue queue;
    queue.writeSlot = 3;
    queue.readSlot = 1;
    queue.advanceWrite();
    EXPECT_EQ(queue.writeSlot, 0);
}

// The slot after 3 is 0, still held by the presenter, so the producer waits. Releasing slot 0 lets
// the write slot move on to 0; stopping lets the call return with the write slot still at 3.
TEST(PresentQueue, FullRingWaitsForThePresenter) {
    for (const bool presenterStops : {false, true}) {
        Kiln::PresentQueue queue;
        queue.writeSlot = 3;
        queue.readSlot = 0;
        std::atomic<bool> returned{false};
        std::thread producer([&] {
            queue.advanceWrite();
            returned = true;
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(returned);
        {
            std::lock_guard lock(queue.mutex);
            EXPECT_EQ(queue.writeSlot, 3);
        }
        if (presenterStops) {
            queue.stop();
        } else {
            queue.advanceRead();
        }
        producer.join();
        EXPECT_EQ(queue.writeSlot, presenterStops ? 3 : 0);
    }
}

TEST(PresentQueue, StoppedPresentationNeverBlocks) {
    Kiln::PresentQueue queue;
    queue.writeSlot = 3;
    queue.readSlot = 0;
    queue.stop();
    queue.advanceWrite();
    EXPECT_EQ(queue.writeSlot, 3);
}

// The presenter releases a slot only after seeing the positions differ, and the producer waits
// whenever the ring is full, so neither overtakes the other. After 2000 steps each, both stand at
// 2000 % 4 = 0.
TEST(PresentQueue, ProducerAndPresenterKeepTheRingInOrder) {
    Kiln::PresentQueue queue;
    constexpr int frames = 2000;
    std::thread presenter([&] {
        for (int shown = 0; shown < frames;) {
            std::unique_lock lock(queue.mutex);
            queue.condition.wait(lock, [&] { return queue.readSlot != queue.writeSlot; });
            // `advanceRead` locks the same mutex, so it has to be free before that call.
            lock.unlock();
            queue.advanceRead();
            shown++;
        }
    });
    for (int i = 0; i < frames; i++) {
        queue.advanceWrite();
    }
    presenter.join();
    EXPECT_EQ(queue.writeSlot, frames % 4);
    EXPECT_EQ(queue.readSlot, queue.writeSlot);
}

TEST(PresentQueue, ThePresenterTakesSlotsInOrderAndSeesWhatIsQueuedBehind) {
    Kiln::PresentQueue queue;
    queue.slots[0].presentId = 1;
    queue.slots[1].presentId = 2;
    queue.advanceWrite();
    queue.advanceWrite();
    std::int32_t index = -1;
    bool more = false;
    ASSERT_TRUE(queue.takeNext(index, more));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(more);
    ASSERT_NE(queue.queuedAfterTaken(), nullptr);
    EXPECT_EQ(queue.queuedAfterTaken()->presentId, 2u);
    ASSERT_TRUE(queue.takeNext(index, more));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(more);
    EXPECT_EQ(queue.queuedAfterTaken(), nullptr);
    // Taking is not releasing: the producer still counts both slots as pending.
    EXPECT_EQ(queue.readSlot, 0);
    queue.advanceRead();
    queue.advanceRead();
    EXPECT_EQ(queue.readSlot, 2);
}

// A fresh ring reports slot 3 as the last written, purely from wrapping. After one write and one
// take, `presentLatest` moves the position from 1 back to 0, and the second take finds nothing
// behind the slot.
TEST(PresentQueue, LastWrittenWrapsAndPresentLatestShowsItAgain) {
    Kiln::PresentQueue queue;
    EXPECT_EQ(queue.lastWritten(), 3);
    queue.advanceWrite();
    EXPECT_EQ(queue.lastWritten(), 0);
    std::int32_t index = -1;
    bool more = true;
    ASSERT_TRUE(queue.takeNext(index, more));
    EXPECT_EQ(index, 0);
    queue.presentLatest();
    ASSERT_TRUE(queue.takeNext(index, more));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(more);
}

// Nothing is queued and the presented id is still 0, so both threads sleep until `stop`, which has
// to signal two separate condition variables.
TEST(PresentQueue, StoppingWakesThePresenterAndEveryWaiterForAPresent) {
    Kiln::PresentQueue queue;
    std::atomic<int> returned{0};
    std::thread presenter([&] {
        std::int32_t index = 0;
        bool more = false;
        EXPECT_FALSE(queue.takeNext(index, more));
        returned++;
    });
    std::thread waiter([&] {
        queue.waitForPresented(5);
        returned++;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(returned, 0);
    queue.stop();
    presenter.join();
    waiter.join();
    EXPECT_EQ(returned, 2);
}

TEST(PresentQueue, WaitingForAPresentEndsWithItsId) {
    Kiln::PresentQueue queue;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        queue.waitForPresented(2);
        returned = true;
    });
    Kiln::PresentSlot slot;
    // Id 1 wakes the waiter, but its condition asks for at least 2, so it sleeps again.
    slot.presentId = 1;
    queue.markPresented(slot);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    slot.presentId = 2;
    queue.markPresented(slot);
    waiter.join();
    EXPECT_EQ(queue.lastPresentedId(), 2u);
}

TEST(VIHistory, RefreshRate) {
    struct Case {
        std::array<std::uint32_t, 3> counts;
        std::uint32_t rate;
    };
    // Three equal counts n give 60 / n in whole numbers, so 7 gives 8. Counts that differ, or are
    // zero, give 0.
    const Case cases[] = {{{1, 1, 1}, 60}, {{2, 2, 2}, 30}, {{3, 3, 3}, 20},
                          {{7, 7, 7}, 8},  {{2, 2, 1}, 0},  {{0, 0, 0}, 0}};
    for (const Case& c : cases) {
        Kiln::VIHistory history;
        for (std::uint32_t count : c.counts) {
            history.recordFieldsPerFrame(count);
        }
        EXPECT_EQ(history.refreshRate(), c.rate) << c.counts[0] << c.counts[1] << c.counts[2];
    }
    Kiln::VIHistory history;
    Kiln::VI vi;
    for (std::uint32_t i = 0; i < 4; i++) {
        vi.registers[0] = i;
        history.recordSnapshot(vi, i * 10);
    }
    EXPECT_EQ(history.current().vi.registers[0], 3u);
    EXPECT_EQ(history.current().value, 30u);
}

TEST(FindTraceRecord, SharedRecordOutlivesTheRegistry) {
    int workload = 0;
    // The local's address serves only as a unique number; nothing is read through it.
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));
    EXPECT_EQ(Kiln::findTraceRecord(key), nullptr);
    auto frame = std::make_shared<zvk::PresentationHistoryFrame>();
    frame->frame = 42;
    zvk::presentation_history_registry().publish(key, std::shared_ptr(frame));
    // Drops the test's own reference, so that after the erase `found` alone keeps the frame alive.
    frame.reset();
    auto found = Kiln::findTraceRecord(key);
    ASSERT_NE(found, nullptr);
    zvk::presentation_history_registry().erase(key);
    EXPECT_EQ(found->frame, 42u);
    EXPECT_EQ(Kiln::findTraceRecord(key), nullptr);
}

}  // namespace
