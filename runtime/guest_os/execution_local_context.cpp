/*
 * Picks the context a thread's lookups go to and keeps each context's values in heap boxes keyed
 * by address. Rehashing the map moves the owning pointers but not the boxes, so references from
 * `value<T>()` stay good while the context lives. Both variables are per thread, so setting a
 * context leaves other host threads unaffected.
 */
#include "runtime/guest_os/execution_local_context.h"

namespace zvk::guest_os {

namespace {

thread_local ExecutionLocalContext* t_current_context = nullptr;
// Starts above the 0 in a fresh `Cache`, so a thread's first lookup cannot match and must fetch
// its pointer.
thread_local std::uint64_t t_context_generation = 1;

}  // namespace

ExecutionLocalContext::ExecutionLocalContext() : m_values(8) { m_values.max_load_factor(1.0f); }

ExecutionLocalContext::BoxBase* ExecutionLocalContext::find(const void* key) const {
    const auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : found->second.get();
}

void ExecutionLocalContext::insert(const void* key, std::unique_ptr<BoxBase> box) {
    m_values.emplace(key, std::move(box));
}

void set_current_execution_context(ExecutionLocalContext* context) noexcept {
    t_current_context = context;
    ++t_context_generation;
}

ExecutionLocalContext* current_execution_context() noexcept { return t_current_context; }

std::uint64_t execution_context_generation() noexcept { return t_context_generation; }

ExecutionLocalContext& effective_execution_context() {
    if (t_current_context != nullptr) {
        return *t_current_context;
    }
    thread_local ExecutionLocalContext own;
    return own;
}

}  // namespace zvk::guest_os
