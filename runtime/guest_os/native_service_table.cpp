/*
 * Keeps at most one native service per SDK routine, in an array indexed by the routine's enum
 * value. Registration resolves a name to a slot and fills it; selection later returns a pointer
 * into the same array, where a null run marks an empty slot.
 */
#include "runtime/guest_os/internal/native_service_table.h"

namespace zvk::guest_os {

bool NativeServiceTable::servable(SdkRoutine routine) noexcept {
    switch (routine) {
    case SdkRoutine::internal_enqueue_thread:
    case SdkRoutine::internal_pop_thread:
    case SdkRoutine::internal_dispatch_thread:
    case SdkRoutine::internal_dequeue_thread:
    case SdkRoutine::stop_thread:
    case SdkRoutine::destroy_thread:
    case SdkRoutine::yield_thread:
    case SdkRoutine::epi_start_dma:
    case SdkRoutine::internal_set_sr:
    case SdkRoutine::internal_get_sr:
        return false;
    default:
        return true;
    }
}

bool NativeServiceTable::register_service(std::string_view name, NativeService service) noexcept {
    SdkRoutine routine{};
    // The order matters: find_sdk_routine fills in routine, which servable then reads.
    if (service.run == nullptr || !find_sdk_routine(name, routine) || !servable(routine)) return false;
    NativeService& slot = m_services[static_cast<std::size_t>(routine)];
    if (slot.run != nullptr) return false;
    slot = service;
    return true;
}

const NativeService* NativeServiceTable::select(SdkRoutine routine, bool guest_leaf_checks) const noexcept {
    // While the leaf checks are on, these two yield null even if a service is registered for them.
    if (guest_leaf_checks && (routine == SdkRoutine::sp_task_yield || routine == SdkRoutine::sp_task_yielded))
        return nullptr;
    const NativeService& slot = m_services[static_cast<std::size_t>(routine)];
    return slot.run != nullptr ? &slot : nullptr;
}

}  // namespace zvk::guest_os
