#pragma once
// The four-slot ring between the display-list thread, which fills the slot under the write slot,
// and the presenter, which takes the slot under the present position and hands it back by moving
// the read slot (the oldest slot not yet released) on. At most three slots are written but not
// yet released. The presenter also publishes the present id of the last slot it showed.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "render/core/present_transforms.h"
#include "render/core/temporary_texture_pool.h"

namespace Kiln {

class InspectorOverlay;

struct PresentQueue {
    static constexpr std::int32_t slotCount = 4;

    /// Publishes the slot just filled. Blocks while the ring is full (the next write slot is the
    /// read slot) and presentation runs; once it has stopped, returns at once and changes nothing.
    void advanceWrite();
    /// The presenter's side: releases the oldest taken slot and wakes a blocked producer.
    void advanceRead();
    /// Presentation stopped: a blocked producer and every waiter for a present id return.
    void stop();

    /// The presenter's wait for the next queued slot: false once presentation stopped. Else the
    /// slot's index, and whether a newer slot is queued behind it.
    bool takeNext(std::int32_t& index, bool& moreQueued);
    /// The slot queued behind the one just taken (at the present position), or null.
    const PresentSlot* queuedAfterTaken();
    /// The slot written last.
    std::int32_t lastWritten() const { return writeSlot == 0 ? slotCount - 1 : writeSlot - 1; }
    /// Makes the presenter show the last written slot once more.
    void presentLatest();
    /// Returns between two slots of the presenter.
    void syncPresenter();
    /// Blocks while the last presented id is below `id` and presentation runs.
    void waitForPresented(std::uint64_t id);
    /// As above, and also ends once `stopped()` holds (checked whenever the waiters are woken).
    void waitForPresented(std::uint64_t id, const std::function<bool()>& stopped);
    void wakePresentWaiters();
    void markPresented(const PresentSlot& slot);
    std::uint64_t lastPresentedId();

    /// The slot the producer fills next.
    PresentSlot& writeEntry() { return slots[static_cast<std::size_t>(writeSlot)]; }

    std::array<PresentSlot, slotCount> slots{};
    /// Set while `inspector` is held.
    std::atomic<std::uint8_t> inspectorOpen{0};
    /// The developer overlay while it is open (render/app makes it), and the lock of the threads
    /// that reach it: the window's input filter, the screen update's frame and the presenter.
    std::mutex overlayMutex;
    std::shared_ptr<InspectorOverlay> inspector;
    /// Where the presenter drew the game's image last (x, y, width, height in swap-chain pixels,
    /// letterbox bars outside), under `overlayMutex`; zero before the first image.
    std::array<float, 4> presentedArea{};
    std::int32_t writeSlot = 0;
    std::int32_t readSlot = 0;
    std::int32_t presentPosition = 0;
    std::mutex mutex;
    std::condition_variable condition;
    bool running = true;

    std::uint64_t presentedId = 0;
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;
    /// Held by the presenter for the whole handling of one slot.
    std::mutex presentMutex;
    /// Guards both pools and the slots' framebuffer operations while they are applied.
    std::mutex poolMutex;
    TemporaryTexturePool cpuWriteTexturePool;  // CPU writes to framebuffers, by texture id
    /// The developer switch that makes presentation ignore the framebuffers at the VI address.
    std::atomic<std::uint8_t> skipFramebufferLookup{0};
};

}  // namespace Kiln
