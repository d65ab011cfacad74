#include "render/core/present_queue.h"

namespace Kiln {

void PresentQueue::advanceWrite() {
    std::unique_lock lock(ringMutex);
    const std::int32_t next = (writePosition + 1) & (slotCount - 1);
    ringCondition.wait(lock, [&] { return next != releasePosition || !running.load(); });
    if (!running.load()) {
        return;
    }
    writePosition = next;
    lock.unlock();
    ringCondition.notify_all();
}

void PresentQueue::advanceRelease() {
    {
        std::lock_guard lock(ringMutex);
        releasePosition = (releasePosition + 1) & (slotCount - 1);
    }
    ringCondition.notify_all();
}

void PresentQueue::stop() {
    {
        // Under both locks, so that no waiter misses the change between its test and its wait.
        std::scoped_lock lock(ringMutex, presentedMutex);
        running.store(false);
    }
    ringCondition.notify_all();
    presentedCondition.notify_all();
}

void PresentQueue::presentLatest() {
    {
        std::lock_guard lock(ringMutex);
        presentPosition = lastWritten();
    }
    ringCondition.notify_all();
}

void PresentQueue::syncPresenter() { std::lock_guard lock(presentMutex); }

void PresentQueue::waitForPresented(std::uint64_t presentId) {
    std::unique_lock lock(presentedMutex);
    presentedCondition.wait(lock, [&] { return presentedId >= presentId || !running.load(); });
}

void PresentQueue::markPresented(const PresentSlot& slot) {
    {
        std::lock_guard lock(presentedMutex);
        presentedId = slot.presentId;
    }
    presentedCondition.notify_all();
}

}  // namespace Kiln
