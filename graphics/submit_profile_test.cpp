#include "graphics/internal/submit_profile.h"

#include <gtest/gtest.h>

#include "graphics/renderer_host.h"

namespace zvk::graphics {
namespace {

// The samples are given as the clocks would have read them.
TEST(SubmitProfile, FourSamplesOfOneThreadWithGrowingClocksGiveTheirDeltas) {
    const std::array<HostSample, 4> samples{{{7, 100, 10, true}, {7, 150, 12, true}, {7, 400, 40, true}, {7, 401, 40, true}}};
    const SubmitThreadValues values = submit_thread_values(samples);
    EXPECT_TRUE(values.valid);
    EXPECT_EQ(values.cycles, (std::array<std::uint64_t, 3>{50, 250, 1}));
    EXPECT_EQ(values.cpu_100ns, (std::array<std::uint64_t, 3>{2, 28, 0}));
}

TEST(SubmitProfile, AnotherThreadAClockGoingBackOrAFailedReadingGiveNothing) {
    const std::array<HostSample, 4> good{{{7, 100, 10, true}, {7, 150, 12, true}, {7, 400, 40, true}, {7, 401, 40, true}}};
    std::array<HostSample, 4> other_thread = good, cycles_back = good, time_back = good, failed = good;
    other_thread[2].thread = 8;
    cycles_back[3].cycles = 399;
    time_back[1].cpu_100ns = 9;
    failed[0].valid = false;
    for (const auto& samples : {other_thread, cycles_back, time_back, failed}) {
        const SubmitThreadValues values = submit_thread_values(samples);
        EXPECT_FALSE(values.valid);
        EXPECT_EQ(values.cycles, (std::array<std::uint64_t, 3>{}));
        EXPECT_EQ(values.cpu_100ns, (std::array<std::uint64_t, 3>{}));
    }
}

// A profiled record arms this thread's wait totals and puts back what it found, whether an outer
// record had armed them or nothing had.
TEST(SubmitProfile, ArmingTheWaitTotalsGivesBackTheStateItReplaced) {
    for (const bool outer : {false, true}) {
        SCOPED_TRACE(outer ? "armed before" : "unarmed before");
        arm_sync_wait_totals(outer);
        const bool was = arm_sync_wait_totals(true);
        EXPECT_EQ(was, outer);
        EXPECT_TRUE(arm_sync_wait_totals(was)) << "armed during the record";
        EXPECT_EQ(arm_sync_wait_totals(false), outer) << "restored afterwards";
    }
}

}  // namespace
}  // namespace zvk::graphics
