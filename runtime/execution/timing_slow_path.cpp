// The timing slow path. Each pass runs its steps in a fixed order: diagnostics first, then the
// retired count, the budget-mode clock sample, idle loops, device errors and the flash step, the
// ceiling and the device events, interrupts and exceptions through the game's own handler, and
// finally the charge, the stamps and the re-armed deadline and budget.
#include "runtime/execution/internal/timing_slow_path.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ostream>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/device_events.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/internal/guest_os_clock_trace.h"
#include "runtime/execution/point_probe.h"
#include "runtime/execution/support_runtime.h"
#include "runtime/execution/translated_image.h"

namespace zvk::execution {
namespace {

inline constexpr std::uint32_t status_exl = 0x2;
inline constexpr std::uint32_t mtc0_status_mask = 0xFFE0'FFFF;
inline constexpr std::uint32_t mtc0_status_word = 0x4080'6000;
inline constexpr std::uint32_t exception_vector = 0x8000'0180;
inline constexpr std::uint32_t exception_handler = 0x8007'5020;
inline constexpr std::uint32_t refill_budget = 128;
inline constexpr std::uint32_t pointer_watch_retraces = 2'000;

constexpr bool is_fpu_class(std::uint32_t word) noexcept {
    using namespace mips;
    const std::uint32_t op = opcode(word);
    return word < 0xF800'0000u && (op == op_cop1 || op == op_lwc1 || op == op_ldc1 || op == op_swc1 || op == op_sdc1);
}

constexpr bool is_always_slow_call(std::uint32_t pc, std::uint32_t word) noexcept {
    return mips::opcode(word) == mips::op_jal && mips::jump_target(pc, word) == always_slow_call_target;
}

constexpr bool is_self_jump(std::uint32_t pc, std::uint32_t word) noexcept {
    return mips::opcode(word) == mips::op_j && mips::jump_target(pc, word) == pc;
}

constexpr bool is_ram_pointer(std::uint32_t v) noexcept { return v >= 0x8000'0000u && v <= 0x803F'FFFFu; }

/// A RAM word at KSEG0 `address`, when it lies in RAM.
bool read_ram_word(const CpuTimingState& t, std::uint32_t address, std::uint32_t& value) noexcept {
    if (t.rdram == nullptr || !is_kseg0(address) || (address & 3) != 0 || window_offset(address) > t.rdram_size - 4)
        return false;
    value = load_u32(t.rdram, address);
    return true;
}

bool icache_holds(CpuTimingState& t, std::uint32_t pc) noexcept {
    const std::uint32_t a = translate_address(t, pc).address;
    const CacheLine& line = t.icache_tags[icache_index(a)];
    return line.valid != 0 && line.tag == cache_tag(a);
}

/// Both idle-loop words are in the I-cache: `ticks` iterations are charged to the counters.
bool idle_loop_resident(CpuTimingState& t, std::uint32_t pc, std::uint64_t ticks) noexcept {
    if (!icache_holds(t, pc) || !icache_holds(t, pc + 4)) return false;
    t.statistics->fetches += 2 * ticks;
    t.statistics->icache_hits += 2 * ticks;
    t.statistics->cycles += 2 * ticks;
    return true;
}

/// Cycles of an instruction from its word alone.
std::uint32_t decoded_cost(CpuTimingState& t, std::uint32_t pc, std::uint32_t word, const zadezo_context& ctx) noexcept {
    std::uint32_t cycles = fetch_cost(t, pc) + extra_cycles(word);
    using namespace mips;
    const std::uint32_t op = opcode(word);
    if (op < op_ldl) return cycles;
    switch (op) {
    // Reserved words and the coprocessor 2 and 3 loads and stores touch no data.
    case 28: case 29: case 30: case 31: case 50: case 51: case 54: case 58: case 59: case 62: return cycles;
    case op_sb: case op_sh: case op_swl: case op_sw: case op_sdl: case op_sdr: case op_swr: case op_sc: case op_swc1:
    case op_scd: case op_sdc1: case op_sd:
        return cycles + data_cost(t, ctx, word, true);
    case op_cache: return cycles + cache_operation_cost(t, ctx, word);
    default: return cycles + data_cost(t, ctx, word, false);
    }
}

void stamp(CpuTimingState& t, std::uint32_t pc, std::uint32_t word, bool delay) noexcept {
    t.last_pc = pc;
    t.last_word = word;
    t.in_delay_slot = delay ? 1 : 0;
    t.last_was_branch = is_branch_instruction(word) ? 1 : 0;
}

/// The next deadline, the epoch and the pending bits, and in budget mode a new grant.
void rearm(ExecutionSession& s, const zadezo_context& ctx) noexcept {
    CpuTimingState& t = *s.timing;
    t.deadline = device_deadline_minimum(s);
    t.epoch = *t.epoch_source;
    t.pending_interrupts = pending_interrupt_bits(s);
    if (t.budget_mode == 0) return;
    t.budget_armed = 0;
    if (t.hold != 0 || t.clock >= t.deadline || interrupt_deliverable(ctx.status, t.pending_interrupts)) return;
    if (t.unbounded != 0) {
        t.expected_status = ctx.status;
        t.budget_armed = 1;
    } else if (t.retired < retired_ceiling) {
        t.budget = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.budget, retired_ceiling + 1 - t.retired));
        t.expected_status = ctx.status;
        t.budget_armed = 1;
    }
}

/// CPU-cost profiling of one pass: its host time less the host waits inside it.
class PassProfile {
public:
    explicit PassProfile(ExecutionSession& s) : m_s(s) {
        if (!s.cpu_costs_enabled) return;
        ++s.slow_passes;
        if (s.timing->budget_mode == 0) return;
        m_on = true;
        m_start = s.clock().now_ns();
        m_waits = s.host_wait_us;
    }
    void charge() noexcept {
        if (!m_on) return;
        m_on = false;
        const std::int64_t now = m_s.clock().now_ns();
        const std::uint64_t elapsed = now > m_start ? static_cast<std::uint64_t>(now - m_start) : 0;
        const std::uint64_t waited = (m_s.host_wait_us - m_waits) * 1000;
        m_s.slow_path_ns += elapsed > waited ? elapsed - waited : 0;
    }

private:
    ExecutionSession& m_s;
    bool m_on = false;
    std::int64_t m_start = 0;
    std::uint64_t m_waits = 0;
};

[[noreturn]] void write_pointer_fault(ExecutionSession& s, const zadezo_context& ctx, std::uint32_t pc,
                                      std::uint32_t word, std::uint32_t old_value, std::uint32_t new_value) {
    const PointerWatch& w = s.pointer_watch;
    const std::string path = w.fault_base + ".fault.txt";
    std::FILE* opened = std::fopen(path.c_str(), "wb");
    std::FILE* out = opened != nullptr ? opened : stderr;
    std::fprintf(out, "private-model-change vi=%" PRIu64 " poll=%" PRIu64 " pc=%08" PRIx32 " last_pc=%08" PRIx32
                      " word=%08" PRIx32 " old=%08" PRIx32 " new=%08" PRIx32 "\n",
                 s.progress.vi_retraces, s.progress.controller_polls, pc, s.timing->last_pc, word, old_value, new_value);
    const std::uint64_t kept = std::min<std::uint64_t>(w.recent_total, recent_pc_count);
    for (std::uint64_t i = w.recent_total - kept; i < w.recent_total; ++i)
        std::fprintf(out, "private-model-pc %08" PRIx32 "\n", w.recent_pcs[i % recent_pc_count]);
    const auto& r = ctx.gpr;
    std::fprintf(out,
                 "private-model-registers a0=%016" PRIx64 " a1=%016" PRIx64 " a2=%016" PRIx64 " a3=%016" PRIx64
                 " v0=%016" PRIx64 " v1=%016" PRIx64 " t0=%016" PRIx64 " t1=%016" PRIx64 " t2=%016" PRIx64
                 " t3=%016" PRIx64 " s0=%016" PRIx64 " s1=%016" PRIx64 " sp=%016" PRIx64 " ra=%016" PRIx64 "\n",
                 r[4], r[5], r[6], r[7], r[2], r[3], r[8], r[9], r[10], r[11], r[16], r[17], r[29], r[31]);
    if (opened != nullptr) std::fclose(opened);
    s.fail("private-memory-watch", "level-model-pointer-corrupt", pc);
}

void watch_pointer(ExecutionSession& s, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word) {
    PointerWatch& w = s.pointer_watch;
    if (!w.on || s.progress.vi_retraces < pointer_watch_retraces) return;
    if (w.arming != nullptr) {
        if (!w.debug_registers) {
            if (!w.arming->pages_armed() && !w.arming->arm_pages()) s.fail("private-memory-watch", "page-setup", pc);
        } else if (!w.arming->debug_registers_armed_here() && !w.arming->arm_debug_registers()) {
            s.fail("private-memory-watch", "debug-register-in-use", pc);
        }
    }
    std::uint32_t value = 0;
    if (read_ram_word(*s.timing, watched_model_pointer, value) && value != w.last_value) {
        if (is_ram_pointer(w.last_value) && value != 0 && !is_ram_pointer(value))
            write_pointer_fault(s, ctx, pc, word, w.last_value, value);
        w.last_value = value;
    }
    w.recent_pcs[w.recent_total % recent_pc_count] = pc;
    ++w.recent_total;
}

void check_eret_probe_output(ExecutionSession& s, std::uint32_t pc) {
    EretProbeOutput* o = s.eret_probe;
    if (o == nullptr || o->result_written) return;
    if (o->stream == nullptr || o->done) s.fail("eret-transfer-probe", "output-or-order", pc);
    const std::uint64_t u = s.progress.completed_updates + 1;
    if (u < o->last_update) {
        o->done = true;
        s.fail("eret-transfer-probe", "output-or-order", pc);
    }
    o->last_update = u;
    if (u <= o->limit) return;
    *o->stream << "result\ttrue\t" << o->value << "\n";
    o->stream->flush();
    o->result_written = o->stream->good();
    if (!o->result_written) {
        o->done = true;
        s.fail("eret-transfer-probe", "output-or-order", pc);
    }
}

/// Hands the traces' lines to their writers before a run ends on what they show.
void flush_traces(ExecutionSession& s) noexcept {
    if (s.gameplay_trace != nullptr) s.gameplay_trace->flush();
    if (s.timing_trace != nullptr) s.timing_trace->flush();
    if (s.os_clock_trace != nullptr) s.os_clock_trace->flush();
}

/// The budget-mode clock sample: guest time becomes the count for the host time now.
void sample_native_clock(ExecutionSession& s, std::uint32_t pc, std::uint32_t word) {
    CpuTimingState& t = *s.timing;
    const std::int64_t now = s.clock().now_ns();
    s.clock_boundary.start(t.clock, now);
    const GuestCount count = s.clock_samples.replaying() ? GuestCount{0, false} : guest_count_at(s.clock_boundary, now);
    const GuestCount sample = record_clock_sample(s.clock_samples, t.retired, pc, word, 0, count);
    if (!sample.ok && s.clock_samples.mismatch != 0) {
        if (s.gameplay_trace != nullptr)
            s.gameplay_trace->native_clock_mismatch(s.clock_samples.samples, s.clock_samples.expected,
                                                    s.clock_samples.actual);
        flush_traces(s);
        s.fail("native-clock", "sample-boundary-mismatch", pc);
    }
    if (!sample.ok || sample.count < t.clock)
        s.fail("native-clock", clock_sample_limit_reached(s.clock_samples) ? "sample-limit" : "non-monotonic-time", pc);
    t.clock = sample.count;
    *t.count_mirror = sample.count;
    t.budget = refill_budget;
    t.budget_armed = 0;
}

bool refill_blocked(const ExecutionSession& s) noexcept {
    const DevicePort* port = s.devices;
    if (port != nullptr && (port->device_error() != nullptr || port->pending_rsp_launch() || port->flash_completion_unsaved()))
        return true;
    return s.call_trace_on || s.point_probe_on || (s.point_probe != nullptr && s.point_probe->has_points()) || s.eret_probe != nullptr || s.instruction_effect_probe_on ||
           (s.device_event_probe != nullptr && s.device_event_probe->active());
}

/// The idle loop turns into skipped time (cycle mode, loop resident) or a host wait (budget mode).
void skip_idle_loop(ExecutionSession& s, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word) {
    CpuTimingState& t = *s.timing;
    if (t.last_pc != pc + 4 || t.last_word != 0 || t.in_delay_slot == 0 || (ctx.status & 7u) != 1 ||
        pending_interrupt_bits(s) != 0)
        return;
    const std::uint64_t target = device_deadline_minimum(s);
    if (t.clock >= target) return;
    if (t.budget_mode != 0) {
        idle_wait(s, pc, word, target);
        return;
    }
    // Nothing will ever be due: the loop runs on, charged, rather than skip to the end of time.
    if (target == no_device_deadline) return;
    const std::uint64_t ticks = target - t.clock;
    if (!idle_loop_resident(t, pc, ticks)) return;
    s.idle_ticks += ticks;
    t.retired += 2 * ticks;
    t.clock = target;
    *t.count_mirror = target;
}

/// Interrupts and the coprocessor-unusable exception through the game's translated handler.
/// Returns whether the instruction still stands in a delay slot.
bool take_exceptions(ExecutionSession& s, zadezo_context& ctx, std::uint32_t pc, std::uint32_t word, bool events_checked) {
    CpuTimingState& t = *s.timing;
    bool delay = t.last_was_branch != 0 && pc == t.last_pc + 4;
    const bool interrupt_due = interrupt_deliverable(ctx.status, pending_interrupt_bits(s)) &&
                               (events_checked || (t.last_word & mtc0_status_mask) == mtc0_status_word);
    t.hold = 0;
    const bool unusable = is_fpu_class(word) && (ctx.status & status_cu1_bit) == 0;
    // EPC cannot name a delay slot here: a due interrupt waits for the next instruction.
    const bool interrupt = interrupt_due && !delay;
    if (interrupt_due && delay) t.hold = 1;
    if (!interrupt && !unusable) return delay;
    if (interrupt && s.device_event_probe != nullptr && s.device_event_probe->active())
        s.device_event_probe->record(ctx, DeviceEventPhase::accept, probe_source::check, pc, word, std::nullopt);
    if ((ctx.status & status_exl) != 0 || (unusable && delay)) s.fail("guest-os", "unqualified-exception-boundary", pc);
    if (s.eret != nullptr) s.eret->park_eret_continuation(pc);
    s.cop0.epc = pc;
    s.cop0.cause &= 0x7FFF'FF83u;
    if (!interrupt) s.cop0.cause = (s.cop0.cause & 0x5FFF'FF83u) | 0x1000'002Cu;
    cop0_status_write(&ctx, ctx.status | status_exl);
    ++s.cop0.exceptions_taken;
    t.last_was_branch = 0;
    t.in_delay_slot = 0;
    for (std::uint32_t i = 0; i < 16; i += 4) {
        std::uint32_t vector = 0;
        std::uint32_t handler = 0;
        if (!read_ram_word(t, exception_vector + i, vector) || !read_ram_word(t, exception_handler + i, handler) ||
            vector != handler)
            s.fail("guest-os", "exception-vector-mismatch", pc);
    }
    trace_os_clock_exception(s, pc);
    const GuestFunction entry =
        s.lookup_function != nullptr ? s.lookup_function(exception_handler) : lookup_guest_function(exception_handler);
    if (entry == nullptr) s.fail("guest-os", "exception-handler-unavailable", pc);
    if (s.work_buckets_enabled && t.budget_mode == 0)
        switch_work_bucket(s.work_buckets, t, exception_work_bucket, exception_work_bucket);
    entry(t.rdram, &ctx);
    if (s.cop0.epc != pc || (ctx.status & status_exl) != 0) s.fail("guest-os", "exception-resume-mismatch", pc);
    return false;
}

void probe_instruction(ExecutionSession& s, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word) {
    DeviceEventProbe* probe = s.device_event_probe;
    if (probe == nullptr || !probe->active() || !probe->enter_window(pc)) return;
    std::uint32_t thread = 0;
    if (!read_ram_word(*s.timing, running_thread_word, thread)) s.fail("device-event-probe", "thread-read", pc);
    DeviceEventProbeMemory& m = s.probe_memory;
    if (thread != m.thread)
        probe->record(ctx, DeviceEventPhase::thread_word_change, probe_source::none, pc, word, std::nullopt);
    if (m.previous_was_point) probe->record(ctx, DeviceEventPhase::successor, probe_source::none, pc, word, std::nullopt);
    const bool point = probe->is_point(pc);
    if (point) probe->record(ctx, DeviceEventPhase::instruction, probe_source::none, pc, word, std::nullopt);
    m = {thread, point, pc, word};
}

}  // namespace

void step_instruction_slow(std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    CpuTimingState* state = session_timing_pointer;
    if (state == nullptr || ctx == nullptr) return;
    // A record without its session cannot trap: nothing may run on unaccounted.
    if (state->session == nullptr) fail_closed_unavailable("step_instruction_slow", "step-instruction-slow");
    ExecutionSession& s = *state->session;
    CpuTimingState& t = *state;

    if (s.fault_reports) s.running_context = ctx;
    watch_pointer(s, *ctx, pc, word);
    PassProfile profile(s);
    check_eret_probe_output(s, pc);
    t.retired += 1;

    if (!s.device_model) {
        if (word == idle_loop_word || is_self_jump(pc, word)) pause_self(t.rdram);
        return;
    }

    bool idle_candidate = word == idle_loop_word;
    if (t.budget_mode != 0) {
        const bool ran_out = t.budget_armed != 0 && t.budget == 1;
        sample_native_clock(s, pc, word);
        const std::uint32_t op = mips::opcode(word);
        const bool quick = ran_out && t.hold == 0 && ctx->status == t.expected_status && t.epoch == *t.epoch_source &&
                           t.clock < t.deadline && (t.unbounded != 0 || t.retired <= retired_ceiling) &&
                           op != mips::op_cop0 && op != mips::op_cache;
        if (quick && !idle_candidate && pc != no_fast_path_sites[0] && pc != no_fast_path_sites[1] &&
            !is_always_slow_call(pc, word) && (!is_fpu_class(word) || (ctx->status & status_cu1_bit) != 0) &&
            !refill_blocked(s)) {
            stamp(t, pc, word, t.last_was_branch != 0 && pc == t.last_pc + 4);
            t.budget_armed = 0;
            rearm(s, *ctx);
            profile.charge();
            return;
        }
    }
    if (idle_candidate) skip_idle_loop(s, *ctx, pc, word);

    trace_os_clock_pass(s, pc);
    if (s.devices != nullptr) {
        if (const char* error = s.devices->device_error()) {
            s.devices->check_device_failure(pc);
            s.fail("guest-device", error, pc);
        }
    }
    run_flash_step(s, pc);

    if (t.unbounded == 0 && t.retired > retired_ceiling) s.fail("guest-os", "instruction-budget", pc);
    launch_pending_rsp_task(s, pc);
    bool events_checked = false;
    if (t.in_delay_slot != 0 || t.hold != 0) {
        deliver_due_events(s, *ctx, pc, word);
        events_checked = true;
    }
    profile.charge();

    const bool delay = take_exceptions(s, *ctx, pc, word, events_checked);
    probe_instruction(s, *ctx, pc, word);

    if (t.budget_mode == 0) charge_cycles(t, decoded_cost(t, pc, word, *ctx));
    *t.count_mirror = t.clock;
    stamp(t, pc, word, delay);
    if (is_always_slow_call(pc, word) && s.eret != nullptr) s.eret->park_eret_continuation(pc + 8);
    rearm(s, *ctx);
    if (s.point_probe != nullptr) s.point_probe->probe(s, *ctx, pc, word);
}

}  // namespace zvk::execution
