/*
 * Keeps three keyed tables behind two mutexes: history frames and display-slot timings share the
 * registry's, while interpolated-frame records have their own. Writers replace whatever sits under
 * a key. Lookups return a copy or a shared pointer taken under the lock, so they hand out no
 * reference into a map.
 */
#include "render/core/presentation_history.h"

#include <utility>

namespace zvk {

void PresentationHistoryRegistry::publish(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame>&& frame) {
    if (frame == nullptr) {
        // erase locks the mutex itself, and std::mutex is not recursive, so this branch must come
        // before the lock below.
        erase(key);
        return;
    }
    // The replaced record is released outside the lock.
    std::shared_ptr<PresentationHistoryFrame> replaced;
    {
        std::lock_guard lock(mutex);
        std::shared_ptr<PresentationHistoryFrame>& slot = frames[key];
        replaced = std::exchange(slot, std::move(frame));
    }
    frame.reset();
}

void PresentationHistoryRegistry::erase(std::uint64_t key) {
    bool erased = false, emptied = false;
    // Outlives the locked block, so a record whose last reference this is gets destroyed after the
    // mutex is free.
    std::shared_ptr<PresentationHistoryFrame> removed;
    {
        std::lock_guard lock(mutex);
        const auto found = frames.find(key);
        if (found != frames.end()) {
            removed = std::move(found->second);
            frames.erase(found);
            erased = true;
        }
        // With no record left, presentation's own entries go too.
        emptied = frames.empty();
        if (emptied) displaySlotTimings.clear();
    }
    // Notifies only when this call removed the last record: with two records, the first erase
    // leaves emptied false and the second wakes the waiters; repeating it finds nothing and wakes
    // nobody.
    if (erased && emptied) condition.notify_all();
}

void PresentationHistoryRegistry::recordDisplaySlotTiming(std::uint64_t slotKey, const DisplaySlotTiming& timing) {
    std::lock_guard lock(mutex);
    displaySlotTimings[slotKey] = timing;
}

std::optional<DisplaySlotTiming> PresentationHistoryRegistry::displaySlotTiming(std::uint64_t slotKey) {
    std::lock_guard lock(mutex);
    const auto found = displaySlotTimings.find(slotKey);
    if (found == displaySlotTimings.end()) return std::nullopt;
    return found->second;
}

PresentationHistoryRegistry& presentation_history_registry() {
    static PresentationHistoryRegistry registry;
    return registry;
}

void publish_presentation_history(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame>&& frame) {
    presentation_history_registry().publish(key, std::move(frame));
}

}  // namespace zvk

namespace Kiln {

std::shared_ptr<zvk::PresentationHistoryFrame> findTraceRecord(std::uint64_t key) {
    zvk::PresentationHistoryRegistry& registry = zvk::presentation_history_registry();
    // Covers the lookup and the pointer copy, not the record's fields, which the caller reads
    // after the unlock.
    std::lock_guard lock(registry.mutex);
    auto found = registry.frames.find(key);
    return found != registry.frames.end() ? found->second : nullptr;
}

namespace {

struct InterpolatedFrameRegistry {
    std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::int32_t>, InterpolatedFrameRecord> records;
};

InterpolatedFrameRegistry& interpolatedFrames() {
    static InterpolatedFrameRegistry registry;
    return registry;
}

}  // namespace

void recordInterpolatedFrame(std::uint64_t slotKey, std::int32_t target, const InterpolatedFrameRecord& record) {
    InterpolatedFrameRegistry& registry = interpolatedFrames();
    std::lock_guard lock(registry.mutex);
    // Targets -1 and 0 of one slot are separate entries; a repeated pair overwrites the earlier
    // record.
    registry.records[{slotKey, target}] = record;
}

std::optional<InterpolatedFrameRecord> findInterpolatedFrame(std::uint64_t slotKey, std::int32_t target) {
    InterpolatedFrameRegistry& registry = interpolatedFrames();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.records.find({slotKey, target});
    if (found == registry.records.end()) return std::nullopt;
    return found->second;
}

}  // namespace Kiln
