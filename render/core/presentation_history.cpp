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

}  // namespace Kiln
