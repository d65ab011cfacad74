/*
 * Decides, for a translated guest call about to run, whether native code performs it instead.
 * `replace_on_path` turns the path's metadata into a `CallSection` and hands over to
 * `replace_translated_call`, which tries the candidates in a fixed order and stops at the first
 * that takes the call; false leaves it to the translation. The smoothing, collision and cache-walk
 * bodies must first pass `native_budget_gate` and, once run, are followed by `end_native_body`.
 * `replace_os_routine_body` offers a shorter list for OS routines.
 */
#include "runtime/guest_os/native_replacements.h"

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/hook_chain.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::guest_os {
namespace {

bool replace_on_path(void*, TranslatedCall& call) {
    const SectionMetadata& metadata = *call.metadata;
    // With a negative section index this stays unknown, and then no candidate takes the call,
    // since they all require `known`.
    CallSection section;
    if (metadata.section_index >= 0)
        section = {true, static_cast<std::uint32_t>(metadata.section_index), metadata.section.kind};
    return replace_translated_call(call.dispatch, section, call.function);
}

constexpr std::uint32_t late_yield_variant_address = 0x8005'07F8;
constexpr std::uint32_t native_smoothing_section = 4;

/// The monitor serves `mmio_access`: installed, in shadow mode, with its direct path on.
bool set_a_admitted(const NativeReplacements& r) noexcept {
    return r.monitor != nullptr && r.monitor->installed() && r.monitor->shadow_mode() && r.monitor->direct_mode();
}

/// The running guest thread (os.current_thread) is the one recorded for the native asset path.
bool on_native_asset_thread(const NativeReplacements& r, const std::uint8_t* rdram) noexcept {
    constexpr std::uint32_t current_thread_word = 0x800A'9E90;
    // A recorded 0 means no thread; without that test a zero current-thread word would match it.
    if (r.native_asset_thread == nullptr || *r.native_asset_thread == 0 || rdram == nullptr) return false;
    return execution::load_u32(rdram, current_thread_word) == *r.native_asset_thread;
}

/// Section `index` is overlay segment 3, resident at a base of its own.
bool collision_segment_resident(std::uint32_t index) noexcept {
    execution::SectionRecord record{};
    const std::uint32_t* live = execution::live_section_addresses();
    return live != nullptr && get_section_record(index, &record) == 1 && record.kind == 1 &&
           record.vram == collision_segment_vram && live[index] != 0;
}

}  // namespace

CallSection call_section_of(std::uint32_t guest_address) noexcept {
    const std::uint32_t* live = execution::live_section_addresses();
    if (live == nullptr) return {};
    const std::uint32_t count = ::section_count();
    for (std::uint32_t i = 0; i < count; ++i) {
        execution::SectionRecord record{};
        // A live address of 0 marks a section that is not loaded; matching it would claim low
        // guest addresses.
        if (get_section_record(i, &record) != 1 || live[i] == 0) continue;
        // The unsigned subtraction tests both ends at once: with a base of 0x80050000, 0x800507F8
        // gives 0x7F8, while 0x8004FFFC wraps to 0xFFFFFFFC and fails.
        if (guest_address - live[i] < record.text_size) return {true, i, record.kind};
    }
    return {};
}

void add_native_replacements(GameCallPath& path) { path.replacements.push_back({&replace_on_path, nullptr}); }

bool in_budget_state(const DispatchSession& s, const zadezo_context& ctx) noexcept {
    const execution::CpuTimingState* t = s.timing;
    if (t == nullptr || t->budget_mode == 0 || t->inline_blocks == 0 || t->budget_armed == 0) return false;
    if (ctx.status != t->expected_status || t->epoch_source == nullptr || t->epoch != *t->epoch_source) return false;
    return !s.cpu_costs_enabled && s.focus_window.first == 0 && s.os_clock_trace == nullptr &&
           !s.replacements.instruction_traces_open;
}

bool native_budget_gate(const DispatchSession& s, const zadezo_context& ctx, bool native_switch) noexcept {
    return native_switch && s.replacements.native_spans && in_budget_state(s, ctx);
}

void end_native_body(DispatchSession& s) noexcept {
    // The slow path re-arms the budget.
    if (s.timing == nullptr) return;
    s.timing->budget_armed = 0;
    s.timing->budget = 0;
}

// A candidate that returns false must have left the call undone, because the next candidate or the
// translation then performs it in full.
bool replace_translated_call(DispatchCall& call, const CallSection& section, GuestFunction translated) {
    DispatchSession& s = call.session;
    NativeReplacements& r = s.replacements;
    const bool resident = section.known && section.kind == 0;
    if (r.bug_fixes_enabled && resident && call.guest_address == late_yield_variant_address) {
        if (const GuestFunction variant = execution::generated_variant(call.guest_address)) {
            variant(call.rdram, call.ctx);
            return true;
        }
    }
    if (resident && on_native_asset_thread(r, call.rdram)) {
        if (const GuestFunction pool_routine = execution::dispatch_fastpath_d(call.guest_address)) {
            pool_routine(call.rdram, call.ctx);
            return true;
        }
    }
    if (resident && r.monitor != nullptr) {
        // The admission tests stand to the left of `&&`, so a set whose switch is off is not
        // entered at all. B and C depend on their own switches and not on set A's conditions.
        if (set_a_admitted(r) && execution::try_fastpath_a(call.guest_address, call.rdram, call.ctx)) return true;
        if (r.monitor->direct_mi_mask_access() && execution::dispatch_fastpath_b(call.guest_address, call.rdram, call.ctx))
            return true;
        if (r.monitor->direct_sp_access() && execution::dispatch_fastpath_c(call.guest_address, call.rdram, call.ctx))
            return true;
    }
    // The native attempt is the last operand: it runs once the address, section and budget gate
    // have all passed, and its refusal falls through without counting a run.
    if (call.guest_address == execution::native_smoothing_address && section.known &&
        section.index == native_smoothing_section && section.kind == 1 &&
        native_budget_gate(s, *call.ctx, r.native_shadow_filter) && execution::try_native_smoothing(call.rdram, call.ctx)) {
        r.native_shadow_filter_runs += 1;
        end_native_body(s);
        return true;
    }
    // `translated` is required because the run may have to fall back on it. While a fallback is
    // under way the call goes to the translation instead of starting a second run.
    if (call.guest_address == collision_accessor_address && translated != nullptr && r.native_collision &&
        r.collision != nullptr && section.known && section.kind == 1 && collision_segment_resident(section.index) &&
        !r.collision->in_fallback() && native_budget_gate(s, *call.ctx, true)) {
        // Counted before the run, so attempts minus runs gives the calls that the translation
        // performed entirely; for those the budget is not cleared either.
        r.native_collision_attempts += 1;
        if (r.collision->run(call, section.index, execution::live_section_addresses()[section.index], translated)) {
            r.native_collision_runs += 1;
            end_native_body(s);
        }
        // Either way the call is done: a run whose entries were all refused ran the translation.
        return true;
    }
    return false;
}

bool replace_os_routine_body(DispatchCall& call, bool cache_walk_routine) {
    DispatchSession& s = call.session;
    NativeReplacements& r = s.replacements;
    // A closed gate or a refusal still leaves set A to be tried, which needs neither native spans
    // nor the budget state.
    if (cache_walk_routine && native_budget_gate(s, *call.ctx, r.native_cache_all) &&
        execution::try_native_cache_walk(call.rdram, call.ctx)) {
        r.native_cache_walks += 1;
        end_native_body(s);
        return true;
    }
    return set_a_admitted(r) && execution::try_fastpath_a(call.guest_address, call.rdram, call.ctx);
}

}  // namespace zvk::guest_os
