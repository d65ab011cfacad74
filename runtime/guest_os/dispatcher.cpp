/*
 * Takes one guest call through fixed stages: hooks, per-call checks, steps, bookkeeping, and a
 * binding cache that separates OS routines from game functions. A hook or step that answers
 * call_performed ends the call there, so the later stages and their counters do not see it. The
 * stages share one DispatchCall, while modes, counters and the cache live in the session. A
 * translated function's own calls come back in through dispatch, so session state can change while
 * an outer call is still running.
 */
#include "runtime/guest_os/dispatcher.h"

#include <cstring>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/native_replacements.h"
#include "runtime/guest_os/internal/translated_os_observers.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// Charges time before due work is delivered, so the host sees the new clock: at 64 ticks a call,
// 1000 becomes 1064. Neither happens when the OS is translated.
void bookkeeping(DispatchCall& call) {
    DispatchSession& s = call.session;
    if (!s.translated_os) {
        if (s.timing != nullptr) s.timing->clock += native_os_call_ticks;
        if (s.host != nullptr) s.host->deliver_due_guest_work(call.guest_address);
    }
    s.recent_dispatch.push(call.guest_address);
    // The per-call checks have already counted this call, so 1023 earlier calls make 1024 and
    // trigger the snapshot. Only the low 32 bits are tested; 2^32 is a multiple of 1024, so
    // wrapping keeps the interval.
    if (s.progress().vi_retraces >= dispatch_snapshot_retraces && static_cast<std::uint32_t>(s.dispatches) % 1024 == 0 &&
        s.host != nullptr)
        s.host->write_progress_snapshot("dispatch");
}

// While the translated osInitialize runs under the leaf checks, only these may be called, and
// they run their translated routine.
bool initialize_closure_routine(SdkRoutine routine) noexcept {
    return routine == SdkRoutine::writeback_dcache || routine == SdkRoutine::inval_icache ||
           routine == SdkRoutine::internal_set_sr || routine == SdkRoutine::internal_get_sr;
}

void serve_native_call(DispatchCall& call, std::size_t row) {
    DispatchSession& s = call.session;
    const SdkRoutine routine = s.bindings.routine(row);
    if (s.initialize_closure) {
        // A routine outside the closure gets null without a lookup, and so ends in the same trap
        // as a permitted leaf that has no translated function.
        const GuestFunction f = initialize_closure_routine(routine) ? ::lookup_guest_function(call.guest_address) : nullptr;
        if (f == nullptr) s.fail(category::guest_leaf, "initialize-closure", call.guest_address);
        f(call.rdram, call.ctx);
        return;
    }
    const NativeService* service = s.native_services.select(routine, s.guest_leaf_checks);
    if (service == nullptr) s.fail(category::hle, sdk_routine_name(routine), call.guest_address);
    service->run(service->data, call);
}

void run_translated_function(DispatchCall& call) {
    DispatchSession& s = call.session;
    if (s.translated_calls != nullptr) {
        s.translated_calls->run(call);
        return;
    }
    const GuestFunction f = ::lookup_guest_function(call.guest_address);
    if (f == nullptr) s.fail(category::generated, "unresolved", call.guest_address);
    trace_guest_call(s, call.guest_address, *call.ctx);
    if (s.cpu_costs_enabled) {
        // Measured just before the function or its replacement runs, so the sum holds dispatch
        // overhead and no game time.
        s.dispatch_prefix_ns += static_cast<std::uint64_t>(s.clock().now_ns() - call.entry_ns);
        s.dispatch_prefix_count += 1;
    }
    // Guest register 0 must read as zero, but the context stores it like the others and may hold a
    // stray value.
    call.ctx->gpr[0] = 0;
    // Counted before a replacement is tried, so calls it takes over are included; the address must
    // still have a translated function.
    s.generated_calls += 1;
    if (replace_translated_call(call, call_section_of(call.guest_address))) return;
    f(call.rdram, call.ctx);
}

}  // namespace

// Profiling is off without a context, because the profiler takes it by reference. Keeping the
// pointer here sends leave to the profiler that got enter, even if the session's pointer changes
// during the call.
FunctionProfileScope::FunctionProfileScope(DispatchSession& session, std::uint32_t guest_address,
                                           const zadezo_context* ctx) noexcept
    : m_profiler(ctx != nullptr ? session.function_profiler : nullptr), m_guest_address(guest_address), m_ctx(ctx) {
    if (m_profiler != nullptr) m_profiler->enter(m_guest_address, *m_ctx);
}

FunctionProfileScope::~FunctionProfileScope() {
    if (m_profiler != nullptr) m_profiler->leave(m_guest_address, *m_ctx);
}

// Addresses without a binding are cached too, so repeated game calls can skip the table search. A
// refill replaces the whole entry, section metadata included, and references handed out earlier
// then describe the new address.
SdkBindingCacheEntry& lookup_sdk_binding(DispatchSession& s, std::uint32_t address) noexcept {
    SdkBindingCacheEntry& entry = s.binding_cache[binding_cache_slot(address)];
    if (!entry.valid || entry.key != address) entry = {address, s.bindings.find(address), nullptr, true};
    return entry;
}

bool register_dispatch(DispatchSession& session) noexcept {
    return register_one_shot_handler(&dispatch, &session) == 1;
}

bool unregister_dispatch(DispatchSession& session) noexcept {
    return unregister_one_shot_handler(&dispatch, &session) == 1;
}

// Native OS takes a single character other than "1": "0" and "x" choose it, "10" and the empty
// string do not. Only then are the probes read, and just "1" turns one on.
std::optional<DispatchModes> choose_dispatch_modes(const char* original_timing, const char* guest_os_probe,
                                                   const char* guest_leaf_probe) noexcept {
    const bool native_os = original_timing != nullptr && std::strlen(original_timing) == 1 &&
                           std::strcmp(original_timing, "1") != 0;
    if (!native_os) return DispatchModes{true, true};
    const auto on = [](const char* v) { return v != nullptr && std::strcmp(v, "1") == 0; };
    DispatchModes modes{on(guest_os_probe), on(guest_leaf_probe)};
    if (modes.translated_os && !modes.guest_leaf_checks) return std::nullopt;
    return modes;
}

std::string format_hle_counts(const DispatchSession& s) {
    std::string out;
    const auto names = s.bindings.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (s.hle_counts[i] == 0) continue;
        if (!out.empty()) out += ',';
        out.append(names[i]).append("=").append(std::to_string(s.hle_counts[i]));
    }
    return out;
}

void DispatchSession::fail(std::string_view category_text, std::string_view operation,
                           std::uint32_t guest_target) noexcept {
    diagnostics::fail_closed_trap(trap != nullptr ? *trap : m_own_trap, category_text, operation, guest_target);
}

int dispatch(void* data, std::int32_t guest_address, std::uint8_t* rdram, zadezo_context* ctx) {
    zvk::guest_os::DispatchSession& s = *static_cast<zvk::guest_os::DispatchSession*>(data);
    zvk::guest_os::DispatchCall call{s, static_cast<std::uint32_t>(guest_address), rdram, ctx};
    if (s.cpu_costs_enabled) call.entry_ns = s.clock().now_ns();
    const zvk::guest_os::FunctionProfileScope profile(s, call.guest_address, ctx);

    if (s.hooks.run_before_checks(call) == zvk::guest_os::HookOutcome::call_performed) return 1;
    zvk::guest_os::run_per_call_checks(call);
    if (s.hooks.run_after_checks(call) == zvk::guest_os::HookOutcome::call_performed) return 1;
    if (s.steps.before_bookkeeping.run(call) == zvk::guest_os::HookOutcome::call_performed) return 1;
    zvk::guest_os::bookkeeping(call);
    const zvk::guest_os::CallScopeGuard scopes(call);
    if (s.steps.before_binding_lookup.run(call) == zvk::guest_os::HookOutcome::call_performed) return 1;

    zvk::guest_os::SdkBindingCacheEntry& entry = zvk::guest_os::lookup_sdk_binding(s, call.guest_address);
    call.cache_entry = &entry;
    const std::uint64_t index = entry.binding_index;
    if (index == zvk::guest_os::no_sdk_binding) {
        zvk::guest_os::run_translated_function(call);
        return 1;
    }
    s.mapped_calls += 1;
    s.hle_counts[index] += 1;
    // Copied before the routine runs, since it may overwrite the argument registers.
    for (unsigned i = 0; i < 4; ++i) call.args[i] = call.a(i);
    if (s.translated_os) {
        zvk::guest_os::serve_translated_os_call(call, s.bindings.routine(index));
    } else {
        zvk::guest_os::serve_native_call(call, index);
    }
    return 1;
}

}  // namespace zvk::guest_os
