/*
 * Checks the frame timer against a hand-moved clock, so that totals can be compared exactly, and
 * then checks the conversion to microseconds with fixed and real steady-clock stamps.
 */
#include "render/core/frame_timer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "render/core/thread_utilities.h"

namespace {

// Begins at 1 because a start stamp of 0 would read as not running.
std::int64_t now = 1;
std::int64_t testClock() { return now; }

TEST(FrameTimer, PushWrapsAround) {
    Kiln::FrameTimer timer(120, testClock);
    EXPECT_EQ(timer.length(), 120u);
    for (int i = 1; i <= 121; i++) {
        timer.push(i);
    }
    // With 120 slots, value 121 lands on slot 0 again and replaces 1.
    EXPECT_EQ(timer.history()[0], 121.0);
    EXPECT_EQ(timer.history()[1], 2.0);
    EXPECT_EQ(timer.cursor(), 1u);
}

TEST(FrameTimer, StartStopLapAndAverage) {
    Kiln::FrameTimer timer(4, testClock);
    now = 1'000'000;
    timer.start();
    now += 2'500'999;  // whole microseconds only
    timer.stop();
    EXPECT_EQ(timer.total(), 2.5);
    EXPECT_FALSE(timer.running());
    timer.start();
    now += 500'000;
    timer.stop();
    EXPECT_EQ(timer.total(), 3.0);
    timer.pushTotal();
    EXPECT_EQ(timer.total(), 3.0);
    timer.clear();
    EXPECT_EQ(timer.total(), 0.0);

    timer.lap();  // not running: starts, then closes an empty measurement
    EXPECT_TRUE(timer.running());
    now += 4'000'000;
    timer.lap();
    // Slot 0 holds the pushed 3.0 and slot 1 the empty lap's 0.0, so this lap lands in slot 2.
    EXPECT_EQ(timer.history()[2], 4.0);
    EXPECT_EQ(timer.total(), 0.0);
    EXPECT_EQ(timer.average(), (3.0 + 0.0 + 4.0 + 0.0) / 4);
}

TEST(FrameTimer, MicrosecondsAreTruncatedTowardZero) {
    EXPECT_EQ(Kiln::elapsedMicroseconds(1000, 2999), 1);
    EXPECT_EQ(Kiln::elapsedMicroseconds(2999, 1000), -1);
    EXPECT_EQ(Kiln::elapsedMicroseconds(0, 999), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_GE(Kiln::microsecondsSince(start - std::chrono::milliseconds(5)), 5000);
    const std::int64_t ahead = Kiln::microsecondsSince(start + std::chrono::seconds(10));
    EXPECT_LT(ahead, 0);
    // Time passing since start only moves the result up from -10,000,000.
    EXPECT_GT(ahead, -10'000'001);
}

}  // namespace
