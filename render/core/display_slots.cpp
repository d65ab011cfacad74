/*
 * Hands display frames from the render thread to the presenter through two slots that share one
 * mutex and condition variable. The render thread opens a slot, publishes each frame into it and
 * closes it with the last publish or with finish. Slot changes are made under the mutex and
 * announced after its release. The `ready` and `stopped` callbacks run with the mutex held, so
 * they must not lock it again.
 */
#include "render/core/display_slots.h"

namespace Kiln {

DisplaySlot& DisplaySlotExchange::open(bool newPresent, std::uint32_t workloadRate, std::uint32_t planned,
                                       bool interpolating, const std::function<bool()>& stopped,
                                       DisplaySlot*& previous) {
    DisplaySlot* slot = nullptr;
    {
        std::unique_lock lock(slotMutex);
        lastWorkloadRate = workloadRate;
        previous = nullptr;
        if (newPresent) {
            // Taken before the flip: with index 0, `previous` is slot 0 and the new frames go to
            // slot 1.
            previous = &displaySlots[displaySlotIndex];
            displaySlotIndex ^= 1;
        } else if (interpolating) {
            // The presenter may still be showing this slot's frames: they are redrawn only after.
            slotCondition.wait(lock, [&] {
                const DisplaySlot& current = displaySlots[displaySlotIndex];
                // With 3 frames produced, the wait ends at 0 or 3 consumed but holds at 1 or 2.
                return current.consumed == 0 || current.consumed >= current.produced || stopped();
            });
        }
        slot = &displaySlots[displaySlotIndex];
        *slot = {0, 0, planned, false};
    }
    slotCondition.notify_all();
    return *slot;
}

void DisplaySlotExchange::publish(DisplaySlot& slot, bool stop) {
    {
        const std::lock_guard lock(slotMutex);
        slot.done = stop;
        slot.produced += 1;
    }
    slotCondition.notify_all();
}

void DisplaySlotExchange::finish(DisplaySlot& slot) {
    {
        const std::lock_guard lock(slotMutex);
        slot.done = true;
    }
    slotCondition.notify_all();
}

bool DisplaySlotExchange::waitForDisplayDeadline(std::chrono::steady_clock::time_point deadline,
                                                 const std::function<bool()>& ready,
                                                 const std::function<bool()>& stopped) {
    std::unique_lock lock(slotMutex);
    return slotCondition.wait_until(lock, deadline, [&] { return ready() || stopped(); }) && !stopped();
}

RenderTarget& DisplaySlotExchange::interpolationTarget(std::size_t index, std::size_t count, std::uint32_t address,
                                                       bool highPrecision) {
    const std::lock_guard lock(slotMutex);
    // The list holds pointers, so growing it leaves targets handed out earlier where they are.
    if (interpolationTargets.size() < count) interpolationTargets.resize(count);
    if (interpolationTargets.size() <= index) interpolationTargets.resize(index + 1);
    std::unique_ptr<RenderTarget>& target = interpolationTargets[index];
    if (target == nullptr) {
        target = std::make_unique<RenderTarget>(address, RenderTarget::colorUsage, rhi::RenderMultisampling{},
                                                highPrecision);
    }
    return *target;
}

// Taking the mutex once ensures a waiter is either before its predicate test or already blocked,
// so the notification cannot fall between the two.
void DisplaySlotExchange::wake() {
    { const std::lock_guard lock(slotMutex); }
    slotCondition.notify_all();
}

}  // namespace Kiln
