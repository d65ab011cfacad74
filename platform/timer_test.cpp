/*
 * Waits for a deadline 2 ms ahead, then for deadlines already past, and checks that the clock
 * behind them never steps back.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

namespace zvk::platform {
namespace {

TEST(AbsoluteTimer, WaitsUntilTheDeadlineAndNotBeyondIt) {
    auto timer = AbsoluteTimer::create();
    ASSERT_NE(timer, nullptr);
    const std::int64_t start = steady_now_ns();
    const std::int64_t deadline = start + 2'000'000;
    ASSERT_TRUE(timer->wait_until(deadline));
    const std::int64_t woke = steady_now_ns();
    EXPECT_GE(woke, deadline);
    // The 500 ms allowance leaves room for a busy machine to schedule the thread late.
    EXPECT_LT(woke - deadline, 500'000'000) << "an absolute wait does not oversleep by much";
    EXPECT_TRUE(timer->wait_until(start)) << "a deadline in the past returns at once";
    EXPECT_TRUE(timer->wait_until(-1));
}

TEST(SteadyClock, NeverGoesBack) {
    std::int64_t last = steady_now_ns();
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = steady_now_ns();
        // Equal readings pass, as two calls may fall within one clock step.
        ASSERT_GE(now, last);
        last = now;
    }
}

}  // namespace
}  // namespace zvk::platform
