#pragma once
// The four-slot ring between the display-list thread, which fills the slot under the write slot,
// and the presenter, which shows the slot under the read slot.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "render/core/present_transforms.h"

namespace Kiln {

struct PresentQueue {
    static constexpr std::int32_t slotCount = 4;

    /// Publishes the slot just filled. Blocks while the ring is full (the next write slot is the
    /// read slot) and presentation runs; once it has stopped, returns at once and changes nothing.
    void advanceWrite();
    /// The presenter's side: moves the read slot on and wakes a blocked producer.
    void advanceRead();
    /// Presentation stopped: a blocked producer returns.
    void stop();

    /// The slot the producer fills next.
    PresentSlot& writeEntry() { return slots[static_cast<std::size_t>(writeSlot)]; }

    std::array<PresentSlot, slotCount> slots{};
    std::uint8_t inspectorOpen = 0;
    std::int32_t writeSlot = 0;
    std::int32_t readSlot = 0;
    std::mutex mutex;
    std::condition_variable condition;
    bool running = true;
};

}  // namespace Kiln
