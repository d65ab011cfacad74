// What the graphics bridge relies on when it presents a VI field itself.

#include <gtest/gtest.h>

#include "render/core/present_queue.h"

namespace {

// Without a presenter the ring is stopped: the game thread's screen updates and capture waits
// never block.
TEST(PresentQueueBridge, AStoppedRingNeverBlocksTheBridge) {
    Kiln::PresentQueue queue;
    queue.stop();
    for (int i = 0; i < 10; i++) queue.advanceWrite();
    EXPECT_EQ(queue.writeSlot, 0);
    EXPECT_EQ(queue.lastWritten(), 3);
    queue.waitForPresented(5);
    queue.syncPresenter();
    queue.presentLatest();
    EXPECT_EQ(queue.presentPosition, 3);
}

}  // namespace
