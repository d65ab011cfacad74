// The workload queue's hand-over: the display-list side never writes an entry still being read.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/core/draw_data.h"

namespace Kiln {
namespace {

TEST(WorkloadQueue, TheWriterWaitsForTheReaderAndNeverOvertakesIt) {
    WorkloadQueue queue;
    constexpr int frames = 40;
    std::vector<std::uint64_t> read;
    std::thread reader([&] {
        for (int i = 0; i < frames; i++) {
            std::unique_lock lock(queue.mutex);
            const std::int32_t next = (queue.readCursor + 1) % WorkloadQueue::workloadCount;
            queue.writeCondition.wait(lock, [&] { return next != queue.writeCursor; });
            queue.readCursor = next;
            read.push_back(queue.workloads[static_cast<std::size_t>(next)].identifier);
            lock.unlock();
            queue.readCondition.notify_all();
        }
    });
    for (int i = 0; i < frames; i++) {
        {
            const std::lock_guard lock(queue.mutex);
            queue.current().identifier = static_cast<std::uint64_t>(i);
        }
        queue.advanceWrite();
    }
    reader.join();
    ASSERT_EQ(read.size(), static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; i++) EXPECT_EQ(read[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i));
}

TEST(WorkloadQueue, StoppedItMovesOnWithoutAReader) {
    WorkloadQueue queue;
    queue.running = false;
    for (int i = 0; i < 12; i++) queue.advanceWrite();
    EXPECT_EQ(queue.writeCursor, 12 % WorkloadQueue::workloadCount);
}

}  // namespace
}  // namespace Kiln
