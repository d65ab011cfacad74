#pragma once
// The four-slot ring between the display-list thread, which fills the slot at the write position,
// and the presenter, which shows the slot at the present position and releases it afterwards.
// Until the presenter starts (and after it stopped) presentation is not running: nothing waits,
// a filled slot is not published and every wait returns at once.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "render/core/present_transforms.h"

namespace Kiln {

struct PresentQueue {
    static constexpr std::int32_t slotCount = 4;

    /// Publishes the slot just filled. Blocks while the ring is full (the next write position is
    /// the release position) and presentation runs; not running, returns at once and changes nothing.
    void advanceWrite();
    /// The presenter's release of its oldest slot: moves the release position on and wakes a
    /// blocked producer.
    void advanceRelease();
    /// Presentation stopped: blocked producers and waiters return.
    void stop();

    /// The slot written last: writePosition - 1, or 3 when writePosition is 0.
    std::int32_t lastWritten() const { return (writePosition + slotCount - 1) & (slotCount - 1); }
    /// Makes the presenter show the last written slot once more.
    void presentLatest();
    /// Returns once the slot the presenter is handling (if any) is finished.
    void syncPresenter();
    /// Waits until the slot with `presentId` was presented (or skipped); not running, returns at once.
    void waitForPresented(std::uint64_t presentId);
    /// The presenter published `slot` as presented.
    void markPresented(const PresentSlot& slot);

    /// The slot the producer fills next.
    PresentSlot& writeEntry() { return slots[static_cast<std::size_t>(writePosition)]; }

    std::array<PresentSlot, slotCount> slots{};
    std::uint8_t inspectorOpen = 0;
    /// The developer key's switch: the present step shows RDRAM without the framebuffer lookup.
    std::uint8_t skipFramebufferLookup = 0;
    std::int32_t presentPosition = 0;
    std::int32_t writePosition = 0;
    std::int32_t releasePosition = 0;
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    std::uint64_t presentedId = 0;
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;
    std::mutex presentMutex;  // held by the presenter for the whole handling of one slot
    std::atomic<bool> running{false};
};

}  // namespace Kiln
