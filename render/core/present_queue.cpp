/*
 * Guards the ring's positions with `mutex` and the presented id with `presentedMutex`, each with
 * its own condition variable. Waiters for an id hold `presentedMutex` and take `mutex` inside it
 * to read `running`, so the two must not be nested the other way round; `stop` takes them one
 * after the other.
 */
#include "render/core/present_queue.h"

namespace Kiln {

void PresentQueue::advanceWrite() {
    std::unique_lock lock(mutex);
    // The mask wraps 3 + 1 to 0 and needs a power-of-two slot count. One slot stays unused, so
    // equal positions mean empty, not full.
    const std::int32_t next = (writeSlot + 1) & (slotCount - 1);
    condition.wait(lock, [&] { return next != readSlot || !running; });
    if (!running) {
        return;
    }
    writeSlot = next;
    lock.unlock();
    condition.notify_all();
}

void PresentQueue::advanceRead() {
    {
        std::lock_guard lock(mutex);
        readSlot = (readSlot + 1) & (slotCount - 1);
    }
    condition.notify_all();
}

void PresentQueue::stop() {
    {
        std::lock_guard lock(mutex);
        running = false;
    }
    condition.notify_all();
    {
        // A waiter holds this lock from testing its condition until it sleeps. Passing through it
        // once keeps the notification from falling into that gap and being lost.
        std::lock_guard lock(presentedMutex);
    }
    presentedCondition.notify_all();
}

bool PresentQueue::takeNext(std::int32_t& index, bool& moreQueued) {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return presentPosition != writeSlot || !running; });
    if (!running) return false;
    index = presentPosition;
    presentPosition = (presentPosition + 1) & (slotCount - 1);
    moreQueued = presentPosition != writeSlot;
    return true;
}

const PresentSlot* PresentQueue::queuedAfterTaken() {
    std::lock_guard lock(mutex);
    if (presentPosition == writeSlot) return nullptr;
    return &slots[static_cast<std::size_t>(presentPosition)];
}

void PresentQueue::presentLatest() {
    {
        std::lock_guard lock(mutex);
        // Moves the position to one before `writeSlot`, so `takeNext` finds exactly one slot
        // queued; older slots not yet taken are skipped.
        presentPosition = lastWritten();
    }
    condition.notify_all();
}

void PresentQueue::syncPresenter() { std::lock_guard lock(presentMutex); }

void PresentQueue::waitForPresented(std::uint64_t id) {
    std::unique_lock lock(presentedMutex);
    presentedCondition.wait(lock, [&] {
        if (presentedId >= id) return true;
        std::lock_guard ring(mutex);
        return !running;
    });
}

void PresentQueue::waitForPresented(std::uint64_t id, const std::function<bool()>& stopped) {
    std::unique_lock lock(presentedMutex);
    presentedCondition.wait(lock, [&] {
        if (presentedId >= id || stopped()) return true;
        std::lock_guard ring(mutex);
        return !running;
    });
}

void PresentQueue::wakePresentWaiters() {
    {
        std::lock_guard lock(presentedMutex);
    }
    presentedCondition.notify_all();
}

void PresentQueue::markPresented(const PresentSlot& slot) {
    {
        std::lock_guard lock(presentedMutex);
        presentedId = slot.presentId;
    }
    presentedCondition.notify_all();
}

std::uint64_t PresentQueue::lastPresentedId() {
    std::lock_guard lock(presentedMutex);
    return presentedId;
}

}  // namespace Kiln
