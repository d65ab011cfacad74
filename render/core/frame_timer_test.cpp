#include "render/core/frame_timer.h"

#include <gtest/gtest.h>

namespace {

std::int64_t now = 1;
std::int64_t testClock() { return now; }

TEST(FrameTimer, PushWrapsAround) {
    Kiln::FrameTimer timer(120, testClock);
    EXPECT_EQ(timer.length(), 120u);
    for (int i = 1; i <= 121; i++) {
        timer.push(i);
    }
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
    EXPECT_EQ(timer.history()[2], 4.0);
    EXPECT_EQ(timer.total(), 0.0);
    EXPECT_EQ(timer.average(), (3.0 + 0.0 + 4.0 + 0.0) / 4);
}

}  // namespace
