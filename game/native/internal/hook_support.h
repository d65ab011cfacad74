#pragma once
// What every native's hook entry needs of its call: the natives it was entered with, guest RAM as
// game memory, and a gameplay-trace record when the session records one.

#include <cstdint>
#include <initializer_list>

#include "game/bindings/bindings.h"
#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::game::detail {

inline NativeRoutines& natives_of(void* data) noexcept { return *static_cast<NativeRoutines*>(data); }

inline GameMemoryContext memory_of(const guest_os::DispatchCall& call) {
    return GameMemoryContext({call.rdram, execution::rdram_size}, true);
}

inline void trace(const guest_os::DispatchCall& call, const char* event, std::initializer_list<std::uint64_t> values) {
    diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    if (t != nullptr && t->recording()) t->record(event, values);
}

}  // namespace zvk::game::detail
