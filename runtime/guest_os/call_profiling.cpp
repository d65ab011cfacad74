/*
 * Measures what the guest program costs the host and writes the figures to the session's gameplay
 * trace. Hooks on the translated call path drive it: one pair brackets the game's main update,
 * taking a counter snapshot before it and recording the growth after it, and another brackets the
 * frame sync call. An optional third pair times translated calls and gathers costs per guest
 * address, which are emptied when an update begins and written out when it ends. Records are plain
 * lists of numbers, so the order of the values is their format.
 */
#include "runtime/guest_os/call_profiling.h"

#include <algorithm>
#include <vector>

#include "platform/fault_handler.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::guest_os {
namespace {

// Unsigned subtraction stays right when a counter wraps once between the snapshots: from 2^64 - 2
// to 3 gives 5. A counter set back in between would show as a huge value instead.
std::uint64_t grown(std::uint64_t after, std::uint64_t before) noexcept { return after - before; }

// Ten units of 100 ns make a microsecond and the remainder is dropped, so a growth of 12,345 units
// gives 1,234.
std::uint64_t us_of_100ns(std::uint64_t after, std::uint64_t before) noexcept { return (after - before) / 10; }

// The call path stores a plain function and an untyped pointer. These adapters cast it back, so
// the pointer registered with them must be a CallProfiling.
void cost_start(void* data, TranslatedCall& call) { static_cast<CallProfiling*>(data)->start_call(call); }
void cost_account(void* data, TranslatedCall& call) { static_cast<CallProfiling*>(data)->account_call(call); }

void update_note(void* data, TranslatedCall&) { static_cast<CallProfiling*>(data)->note_update(); }
void update_records(void* data, TranslatedCall&) { static_cast<CallProfiling*>(data)->record_update(); }

void vi_sync_enter(void* data, TranslatedCall&) { static_cast<CallProfiling*>(data)->record_vi_sync_enter(); }
void vi_sync_return(void* data, TranslatedCall& call) { static_cast<CallProfiling*>(data)->record_vi_sync_return(call); }

}  // namespace

// Two samples can be subtracted only when both are valid and belong to the same thread or fiber.
// The last check keeps a counter that went backwards from wrapping into an enormous difference.
ThreadCycles thread_cycles_between(const CycleSample& before, const CycleSample& after) noexcept {
    if (!before.valid || !after.valid || before.owner != after.owner || after.cycles < before.cycles) return {};
    return {true, after.cycles - before.cycles};
}

// The path keeps the bare `this`, and m_overlays points into the path, so neither object may move
// or go away while the other still uses it. The frame sync and main update hooks come in
// before/after pairs that share state through members.
void CallProfiling::attach(GameCallPath& path) {
    m_overlays = &path.overlays();
    path.before(BeforeCall::call_observers).add({&vi_sync_enter, this, game_vi_frame_sync});
    path.before(BeforeCall::call_observers).add({&update_note, this, game_main_update});
    path.after(AfterCall::vi_sync_return).add({&vi_sync_return, this, game_vi_frame_sync});
    path.after(AfterCall::update_cost_records).add({&update_records, this, game_main_update});
}

// The two hooks belong together: account_call subtracts the baselines that start_call left in the
// call. They are registered without a guest address, unlike those in attach.
void CallProfiling::attach_costs(GameCallPath& path) {
    path.before(BeforeCall::call_start).add({&cost_start, this});
    path.after(AfterCall::function_costs).add({&cost_account, this});
}

// Stores three baselines in the call itself, so nested calls each keep their own. The enabled flag
// has to read the same at both ends of a call, because account_call relies on these fields being
// filled.
void CallProfiling::start_call(TranslatedCall& call) noexcept {
    if (!m_session.cpu_costs_enabled) return;
    call.cost_start_ns = m_session.clock().now_ns();
    // nested_self_ns is a running total of self time over finished calls; its growth until this
    // call ends is the time spent in calls made from within it.
    call.cost_nested_ns = nested_self_ns;
    call.cost_wait_us = m_execution != nullptr ? m_execution->host_wait_us : 0;
}

// Splits a call's time into waiting, nested and own work. With 10,000 ns elapsed, 2 us of host
// wait and 5,000 ns added by nested calls, active is 8,000 and self is 3,000. Adding that self
// time makes nested_self_ns grow by 8,000 over the call, which is exactly what the caller must
// subtract as nested.
void CallProfiling::account_call(TranslatedCall& call) {
    if (!m_session.cpu_costs_enabled) return;
    const std::int64_t now = m_session.clock().now_ns();
    const std::uint64_t elapsed = now > call.cost_start_ns ? static_cast<std::uint64_t>(now - call.cost_start_ns) : 0;
    const std::uint64_t waits = m_execution != nullptr ? m_execution->host_wait_us : 0;
    const std::uint64_t waited = 1'000 * (waits - call.cost_wait_us);
    // Waits are counted in whole microseconds and can come out larger than the elapsed time, so
    // the result is held at zero rather than wrapping. The subtraction for self is guarded for the
    // same reason.
    const std::uint64_t active = elapsed > waited ? elapsed - waited : 0;
    const std::uint64_t nested = nested_self_ns - call.cost_nested_ns;
    const std::uint64_t self = active > nested ? active - nested : 0;
    nested_self_ns += self;
    FunctionCost& cost = function_costs[call.guest_address()];
    cost.self_ns += self;
    // Total time includes nested calls, so a recursive function is charged once per level: an
    // outer call of 10 us around an inner one of 6 us adds 16 us.
    cost.total_ns += active;
    cost.calls += 1;
}

// Reads the counters in one go for note_update and record_update. A source that is absent leaves
// its fields at their defaults, so its growth comes out as zero when it is absent at both ends.
UpdateCounters CallProfiling::read_counters() const noexcept {
    UpdateCounters c;
    if (const execution::CpuTimingState* t = m_session.timing) {
        c.clock = t->clock;
        c.retired = t->retired;
        c.batched_instructions = t->batched_instructions;
        c.batches = t->batches;
    }
    if (m_execution != nullptr) {
        c.idle_ticks = m_execution->idle_ticks;
        c.host_wait_us = m_execution->host_wait_us;
        c.slow_passes = m_execution->slow_passes;
        c.slow_path_ns = m_execution->slow_path_ns;
    }
    c.host_ns = m_session.clock().now_ns();
    c.native_shadow_filter_runs = m_session.replacements.native_shadow_filter_runs;
    c.native_cache_walks = m_session.replacements.native_cache_walks;
    const NativeReplacements& r = m_session.replacements;
    // The collision flag implies that the pointer was set when the snapshot was taken. note_update
    // relies on this when it resets the longest run without a check of its own.
    if (r.native_collision && r.collision != nullptr) {
        c.collision = true;
        c.collision_counters = r.collision->snapshot();
        c.collision_attempts = r.native_collision_attempts;
        c.collision_runs = r.native_collision_runs;
    }
    c.dispatches = m_session.dispatches;
    c.dispatch_prefix_ns = m_session.dispatch_prefix_ns;
    c.dispatch_prefix_count = m_session.dispatch_prefix_count;
    if (m_overlays != nullptr) {
        c.overlay_load_ns = m_overlays->index_search_ns;
        c.overlay_loads = m_overlays->index_searches;
    }
    const CallStepState& steps = m_session.call_steps;
    c.rom_api_calls = steps.rom_api_calls;
    c.rom_api_bytes = steps.rom_api_bytes;
    c.native_arctan_calls = steps.native_arctan_calls;
    c.native_sin_cos_calls = steps.native_sin_cos_calls;
    c.native_diff_angle_calls = steps.native_diff_angle_calls;
    if (m_monitor != nullptr) {
        const console::PiDevice& pi = m_monitor->models().pi;
        // Filled by position; the order has to stay transfers, bytes, modelled ticks, charged
        // ticks, instant transfers, as record_update reads them by name.
        c.rom_dma = {pi.rom_transfers, pi.bytes_transferred, pi.modelled_ticks, pi.charged_ticks, pi.instant_transfers};
    }
    if (update_cycles) c.cycles = sample_guest_executor_cycles(executor);
    // Read only when costs are enabled; record_update returns before using either of them when the
    // flag is off.
    if (m_session.cpu_costs_enabled) {
        c.process = platform::process_times();
        c.switches = guest_executor_switch_timing(executor);
    }
    return c;
}

void CallProfiling::note_update() {
    if (m_session.gameplay_trace == nullptr) return;
    // Emptied at the start of an update so that record_function_costs reports this update alone.
    if (m_session.cpu_costs_enabled) function_costs.clear();
    m_before = read_counters();
    // The longest run is the update's own.
    if (m_before.collision) m_session.replacements.collision->reset_max_elapsed();
    m_noted = true;
}

void CallProfiling::record_update() {
    diagnostics::GameplayTrace* trace = m_session.gameplay_trace;
    // Without a matching note, as when tracing begins in the middle of an update, m_before would
    // be stale or empty and the differences meaningless. Clearing the flag below lets one note
    // serve one record only.
    if (trace == nullptr || !m_noted) return;
    m_noted = false;
    const UpdateCounters& b = m_before;
    // Taken before the first record is written, so the work of tracing stays out of the measured
    // update.
    const UpdateCounters a = read_counters();
    const execution::GuestProgress& progress = m_session.progress();
    const std::uint64_t vi = progress.vi_retraces;
    const std::uint64_t polls = progress.controller_polls;
    const bool costs = m_session.cpu_costs_enabled;
    // Zero if the clock did not advance; otherwise whole microseconds, so 1,999 ns counts as 1.
    const std::uint64_t wall_us = a.host_ns > b.host_ns ? static_cast<std::uint64_t>(a.host_ns - b.host_ns) / 1'000 : 0;

    if (m_monitor != nullptr && a.rom_dma.transfers != b.rom_dma.transfers) {
        trace->record("rom-dma", {vi, polls, grown(a.rom_dma.transfers, b.rom_dma.transfers),
                                  grown(a.rom_dma.bytes, b.rom_dma.bytes),
                                  grown(a.rom_dma.modelled_ticks, b.rom_dma.modelled_ticks),
                                  grown(a.rom_dma.charged_ticks, b.rom_dma.charged_ticks),
                                  grown(a.rom_dma.instant_transfers, b.rom_dma.instant_transfers)});
    }
    // Both snapshots must have had the counters. If native collision was switched on during the
    // update, the lifetime totals would otherwise pass for this update's growth. The longest run
    // is not subtracted, because note_update resets it.
    if (a.collision && b.collision) {
        const CollisionCounters& ac = a.collision_counters;
        const CollisionCounters& bc = b.collision_counters;
        trace->record("bsp-execution",
                      {vi, polls, grown(a.collision_attempts, b.collision_attempts), grown(ac.native_calls, bc.native_calls),
                       grown(ac.native_nodes, bc.native_nodes), grown(ac.fallback_calls, bc.fallback_calls),
                       grown(ac.limit_fallbacks, bc.limit_fallbacks), grown(ac.check_fallbacks, bc.check_fallbacks),
                       static_cast<std::uint64_t>(ac.max_run_ns), grown(a.collision_runs, b.collision_runs)});
    }
    if (resident_math) {
        trace->record("resident-math", {vi, polls, grown(a.native_arctan_calls, b.native_arctan_calls),
                                        grown(a.native_sin_cos_calls, b.native_sin_cos_calls),
                                        grown(a.native_diff_angle_calls, b.native_diff_angle_calls)});
    }
    if (a.native_shadow_filter_runs != b.native_shadow_filter_runs)
        trace->record("native-shadow-filter", {vi, polls, grown(a.native_shadow_filter_runs, b.native_shadow_filter_runs)});
    // Direct access counts are written as they stand, not as growth, since the snapshots hold no
    // copy of them. The same goes for the interrupt mask counts, the page profile and the thread
    // times below.
    if (m_monitor != nullptr && m_monitor->direct_sp_access()) {
        const console::MmioDirectCounters& d = m_monitor->direct_counters();
        trace->record("direct-sp-access", {vi, polls, d.sp_reads, d.sp_writes});
    }
    trace->record("update-work", {vi, polls, grown(a.clock, b.clock), grown(a.idle_ticks, b.idle_ticks),
                                  grown(a.retired, b.retired), wall_us, grown(a.host_wait_us, b.host_wait_us)});
    if (update_cycles) {
        // The flag in the record tells whether the cycle figure means anything: it is 0 when the
        // two samples were invalid or came from different threads or fibers.
        const ThreadCycles cycles = thread_cycles_between(b.cycles, a.cycles);
        trace->record("update-thread-cycles", {vi, polls, cycles.same_thread ? 1u : 0u, b.cycles.owner, cycles.cycles,
                                               grown(a.retired, b.retired)});
    }
    if (m_monitor != nullptr && m_monitor->direct_mi_mask_access()) {
        const console::MmioDirectCounters& d = m_monitor->direct_counters();
        trace->record("direct-mi-mask", {vi, polls, d.mi_mask_reads, d.mi_mask_writes});
    }
    if (m_monitor != nullptr && m_monitor->profile_on()) {
        for (std::size_t page = 0; page < console::device_page_count; ++page) {
            const console::MmioPageProfile& p = m_monitor->page_profile(page);
            if (p.reads == 0 && p.writes == 0) continue;
            trace->record("mmio-page-cost", {vi, polls, page, console::device_page_addresses[page], p.reads, p.writes,
                                             p.total_time, p.longest_time});
        }
        const platform::CpuTimes thread = platform::current_thread_times();
        trace->record("root-host-cpu", {vi, polls, platform::current_thread_id(), thread.valid ? 1u : 0u,
                                        thread.kernel_100ns, thread.user_100ns, thread.cycles});
    }
    if (a.rom_api_calls != b.rom_api_calls) {
        trace->record("native-rom-api", {vi, polls, grown(a.rom_api_calls, b.rom_api_calls),
                                         grown(a.rom_api_bytes, b.rom_api_bytes)});
    }
    if (native_cache_all) trace->record("native-cache-all", {vi, polls, grown(a.native_cache_walks, b.native_cache_walks)});
    if (m_session.timing != nullptr && m_session.timing->inline_blocks != 0)
        trace->record("native-span-work",
                      {vi, polls, grown(a.batched_instructions, b.batched_instructions), grown(a.batches, b.batches)});
    if (!costs) return;
    record_function_costs();
    const bool valid = a.process.valid && b.process.valid;
    // The constant 0 holds its position so that the values after it keep theirs. Processor times
    // are zero if either reading failed, and the last value tells that apart from a true zero.
    trace->record("host-cpu-cost",
                  {vi, polls, grown(a.retired, b.retired), 0, grown(a.slow_passes, b.slow_passes),
                   grown(a.switches.switches, b.switches.switches),
                   valid ? us_of_100ns(a.process.kernel_100ns, b.process.kernel_100ns) : 0,
                   valid ? us_of_100ns(a.process.user_100ns, b.process.user_100ns) : 0,
                   valid ? grown(a.process.cycles, b.process.cycles) : 0, valid ? 1u : 0u});
    // The longest wait is a maximum, which cannot be subtracted; it is the executor's largest so
    // far and may stem from an earlier update.
    if (executor != nullptr) {
        trace->record("transport-wake-cost", {vi, polls, grown(a.switches.switches, b.switches.switches),
                                              grown(a.switches.total_wait_ns, b.switches.total_wait_ns),
                                              a.switches.longest_wait_ns});
    }
    trace->record("dispatch-prefix-cost",
                  {vi, polls, grown(a.dispatch_prefix_ns, b.dispatch_prefix_ns),
                   grown(a.dispatch_prefix_count, b.dispatch_prefix_count), grown(a.overlay_load_ns, b.overlay_load_ns),
                   grown(a.overlay_loads, b.overlay_loads)});
    trace->record("native-handler-cost", {vi, polls, grown(a.slow_path_ns, b.slow_path_ns),
                                          grown(a.dispatches, b.dispatches), 0, 0, grown(a.host_wait_us, b.host_wait_us)});
}

// Writes the functions with the most self time, at most function_cost_records of them. The map is
// copied because sorting needs random access, and only the leading part is put in order.
void CallProfiling::record_function_costs() {
    const execution::GuestProgress& progress = m_session.progress();
    std::vector<std::pair<std::uint32_t, FunctionCost>> costs(function_costs.begin(), function_costs.end());
    // Fewer functions than the limit, or none, simply shorten the list; with n at zero neither the
    // sort nor the loop does anything.
    const std::size_t n = std::min(costs.size(), function_cost_records);
    // Ties by address, so the records do not depend on the map's order.
    std::partial_sort(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(n), costs.end(),
                      [](const auto& l, const auto& r) {
                          // Ordered by self time, largest first. Two functions at 500 ns each come
                          // out with the lower address first.
                          return l.second.self_ns != r.second.self_ns ? l.second.self_ns > r.second.self_ns
                                                                      : l.first < r.first;
                      });
    for (std::size_t i = 0; i < n; ++i) {
        const auto& [address, cost] = costs[i];
        m_session.gameplay_trace->record("function-self-cost", {progress.vi_retraces, progress.controller_polls, address,
                                                                cost.self_ns, cost.total_ns, cost.calls});
    }
}

}  // namespace zvk::guest_os

namespace zvk::guest_os {

// Without timing state, guest memory or the game's memory description the default values are
// returned, so the frame sync records are still written.
ViSyncGlobals CallProfiling::read_vi_sync_globals() const {
    ViSyncGlobals g;
    if (m_session.timing == nullptr || m_session.timing->rdram == nullptr || m_session.game_memory == nullptr) return g;
    const GameMemory memory(*m_session.game_memory, m_session.timing->rdram);
    g.current_level = memory.read_resident_u32("globals.currentLevel", 0);
    g.video_delta_time = memory.read_resident_u8("globals.gVideoDeltaTime", 0);
    g.video_delta_counter = memory.read_resident_u8("globals.gVideoDeltaCounter", 0);
    g.skip_video_delta_adjust = memory.read_resident_u8("globals.gSkipVideoDeltaAdjust", 0);
    return g;
}

// Needs a trace; both callers have returned already when there is none. The record has 14 values,
// with value-initialised ones standing in when no statistics are kept. They are running totals, so
// the cost of a sync is the return record minus the enter record.
void CallProfiling::record_cache_statistics(const char* event) {
    std::vector<std::uint64_t> values{m_session.progress().vi_retraces, m_session.guest_clock()};
    const execution::TimingStatistics* st = m_session.timing != nullptr ? m_session.timing->statistics : nullptr;
    const execution::TimingStatistics none{};
    const execution::TimingStatistics& t = st != nullptr ? *st : none;
    values.insert(values.end(), {t.fetches, t.icache_hits, t.icache_misses, t.loads, t.stores, t.dcache_hits,
                                 t.dcache_misses, t.dirty_writebacks, t.uncached_accesses, t.cache_operations, t.cycles,
                                 t.translation_failures});
    m_session.gameplay_trace->record(event, values);
}

void CallProfiling::record_vi_sync_enter() {
    diagnostics::GameplayTrace* trace = m_session.gameplay_trace;
    if (trace == nullptr) return;
    const ViSyncGlobals g = read_vi_sync_globals();
    const bool budget = m_session.timing != nullptr && m_session.timing->budget_mode != 0;
    // Kept for record_vi_sync_return, which subtracts them to tell how long the sync took.
    m_sync_vi = m_session.progress().vi_retraces;
    m_sync_clock = m_session.guest_clock();
    trace->record("vi-sync-enter", {m_sync_vi, m_sync_clock, g.current_level, g.video_delta_time, g.video_delta_counter,
                                    g.skip_video_delta_adjust, budget ? 1u : 0u, native_recovery ? 1u : 0u});
    // Work buckets are written only outside budget mode.
    if (function_profile && !budget) record_work_buckets(g.current_level);
    record_cache_statistics("vi-sync-cache-enter");
}

void CallProfiling::record_work_buckets(std::uint32_t level) {
    execution::ExecutionSession* execution = m_execution;
    // The bucket switch below needs both objects, and it happens before the check for game memory,
    // so pending work is charged even when no rows can be described.
    if (execution == nullptr || m_session.timing == nullptr) return;
    execution::WorkBucketTable& table = execution->work_buckets;
    // The table's current bucket is a key, not a row: charge what ran since the last switch to it.
    execution::switch_work_bucket(table, *m_session.timing, table.current, execution::keep_work_bucket);
    if (m_session.game_memory == nullptr) return;
    const GameMemory memory(*m_session.game_memory, m_session.timing->rdram);
    for (const execution::WorkBucket& row : table.rows) {
        if (row.cycles == 0) continue;
        // The row's key is used as a guest address. The whole 432-byte range must be readable
        // before the words at offsets 4 and 20 are fetched; otherwise 0xFFFFFFFF marks them as
        // unknown and the cycle and cache figures are still recorded.
        const bool readable = memory.contains(row.key, 432);
        m_session.gameplay_trace->record(
            "thread-model-total",
            {m_session.progress().vi_retraces, m_session.guest_clock(), level, row.key,
             readable ? memory.read_u32(row.key + 20) : 0xFFFF'FFFFu, readable ? memory.read_u32(row.key + 4) : 0xFFFF'FFFFu,
             row.cycles, row.icache_hits, row.icache_misses, row.dcache_hits, row.dcache_misses, row.dirty_writebacks});
    }
}

// Closes the pair opened by record_vi_sync_enter. A sync entered at retrace 100 that returns at
// 102 records a difference of 2, next to the guest clock spent in between.
void CallProfiling::record_vi_sync_return(const TranslatedCall& call) {
    diagnostics::GameplayTrace* trace = m_session.gameplay_trace;
    if (trace == nullptr) return;
    const ViSyncGlobals g = read_vi_sync_globals();
    const std::uint64_t vi = m_session.progress().vi_retraces;
    const std::uint64_t clock = m_session.guest_clock();
    // Register 2 holds a function's return value in the MIPS calling convention; only its low 32
    // bits are recorded.
    trace->record("vi-sync-return", {vi, clock, g.current_level, static_cast<std::uint32_t>(call.ctx().gpr[2]),
                                     g.video_delta_time, g.video_delta_counter, vi - m_sync_vi, clock - m_sync_clock});
    record_cache_statistics("vi-sync-cache-return");
}

}  // namespace zvk::guest_os
