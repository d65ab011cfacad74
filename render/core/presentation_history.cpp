#include "render/core/presentation_history.h"

namespace zvk {

void PresentationHistoryRegistry::publish(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame> frame) {
    std::lock_guard lock(mutex);
    frames[key] = std::move(frame);
}

void PresentationHistoryRegistry::erase(std::uint64_t key) {
    bool emptied = false;
    {
        std::lock_guard lock(mutex);
        emptied = frames.erase(key) != 0 && frames.empty();
    }
    if (emptied) {
        condition.notify_all();
    }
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

}  // namespace zvk

namespace Kiln {

std::shared_ptr<zvk::PresentationHistoryFrame> findTraceRecord(std::uint64_t key) {
    zvk::PresentationHistoryRegistry& registry = zvk::presentation_history_registry();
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
