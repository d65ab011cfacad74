/*
 * Measures known amounts of work with the processor-time clocks. `burn` spends at least a given
 * time on whichever thread calls it, and the tests compare readings taken before and after. One
 * runs it on a second thread, the other on its own.
 */
#include "platform/thread_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zvk::platform {
namespace {

// Spins until the calling thread's own processor time has grown by `ns`.
void burn(std::uint64_t ns) {
    const CpuTimes start = current_thread_times();
    // A failure here leaves only `burn`; the calling test goes on.
    ASSERT_TRUE(start.valid);
    // Volatile keeps the compiler from dropping the loop.
    volatile std::uint64_t sink = 0;
    for (;;) {
        for (int i = 0; i < 10'000; ++i) sink = sink + static_cast<std::uint64_t>(i);
        const CpuTimes now = current_thread_times();
        if (now.cycles - start.cycles >= ns) return;
    }
}

TEST(ProcessTimes, CountTheWorkOfEveryThread) {
    const CpuTimes before = process_times();
    ASSERT_TRUE(before.valid);
    // Another thread's work shows in the process's time, never in this thread's.
    const CpuTimes own_before = current_thread_times();
    std::thread worker([] { burn(20'000'000); });
    // Joining first puts the worker's whole 20 ms into the second process reading.
    worker.join();
    const CpuTimes after = process_times();
    const CpuTimes own_after = current_thread_times();
    ASSERT_TRUE(after.valid);
    EXPECT_GE(after.cycles - before.cycles, 20'000'000u);
    EXPECT_LT(own_after.cycles - own_before.cycles, after.cycles - before.cycles);
    EXPECT_GE(after.user_100ns + after.kernel_100ns, before.user_100ns + before.kernel_100ns);
}

TEST(ThreadTimes, AreMonotonicPerThread) {
    std::uint64_t first = 0, second = 0;
    ASSERT_TRUE(thread_time(first));
    burn(1'000'000);
    ASSERT_TRUE(thread_time(second));
    EXPECT_GE(second - first, 1'000'000u);
    const ThreadCycles reading = thread_cycle_time();
    EXPECT_TRUE(reading.valid);
    // Read later from the same clock as `second`, so it cannot be smaller.
    EXPECT_GE(reading.cycles, second);
}

}  // namespace
}  // namespace zvk::platform
