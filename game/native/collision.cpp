// The budgeted native collision path: bounded runs of the collision accessor's native body, each
// entry checked before it runs natively and every refused one performed by the translated routine,
// so that guest memory and registers end as the game's routine leaves them.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "game/native/native.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/execution_local_context.h"

namespace zvk::game {
namespace {

// Carries out one collision query within limits on entries, nodes, nesting depth and time.
// run_native_collision puts a CollisionBudget into the execution's Local and makes the first
// collision_call; nested calls of the native body come back to collision_call through the step
// that attach_native_collision sets, so they draw on the same budget. An entry that passes
// collision_prechecks goes to the linked body, and a refused one goes whole to the budget's
// fallback with in_fallback raised. Scope guards put the run state back on return or throw, while
// the counters keep adding up.
constexpr std::uint32_t ram_start = 0x8000'0000;
constexpr std::uint32_t ram_end = 0x8040'0000;
// Compared as an integer once the sign bit is cleared: single-precision magnitudes order like
// their bits, so infinities and NaNs, from 0x7F80'0000 up, exceed it too.
constexpr std::uint32_t float_limit_bits = 0x4980'0000;   // 1,048,576.0
constexpr std::uint32_t max_flat_entries = 16;
constexpr std::uint32_t entry_bytes = 20;

std::uint32_t lo32(std::uint64_t v) noexcept { return static_cast<std::uint32_t>(v); }

/// Finite with a magnitude of at most 1,048,576.0.
bool bounded_float(std::uint32_t bits) noexcept { return (bits & 0x7FFF'FFFFu) <= float_limit_bits; }

/// A 4-aligned record word address with room for the record's 20 bytes in RAM.
bool record_address(std::uint32_t a) noexcept { return a % 4 == 0 && a >= ram_start && a <= 0x803F'FFECu; }

std::uint32_t single_bits(const zadezo_context& ctx, std::uint32_t n) noexcept {
    // f12 and f14 are even registers: their low cells.
    std::uint32_t bits;
    std::memcpy(&bits, &ctx.fpr[n], 4);
    return bits;
}

/// Restores what a scope changed in the Local, also when the body or the fallback throws.
template <class F>
struct OnExit {
    F f;
    ~OnExit() { f(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace

std::int64_t collision_steady_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

collision_detail::Local& collision_local() { return guest_os::execution_local<collision_detail::Local>(); }

bool collision_in_fallback() { return collision_local().in_fallback != 0; }

guest_os::CollisionCounters collision_local_snapshot() {
    const collision_detail::Local& l = collision_local();
    return {l.native_calls, l.native_nodes, l.fallback_calls, l.limit_fallbacks, l.check_fallbacks, l.max_run_ns};
}

collision_detail::Local& reset_collision_max_elapsed() {
    collision_detail::Local& l = collision_local();
    l.max_run_ns = 0;
    return l;
}

// Reads guest state without changing it, and sets nodes only when it answers true.
bool collision_prechecks(const std::uint8_t* rdram, const zadezo_context* ctx, std::uint32_t& nodes) {
    const std::uint32_t* live = execution::live_section_addresses();
    if (rdram == nullptr || ctx == nullptr || live == nullptr || ctx->gpr[0] != 0 || execution::linked_collision_body() == nullptr)
        return false;
    const std::uint64_t sp64 = ctx->gpr[29];
    const std::uint32_t sp = lo32(sp64);
    // The word at sp + 16 is loaded below, so sp may be at most ram_end - 20; the lower bound
    // leaves 0x60 bytes of RAM under the stack pointer.
    if (sp64 != execution::sign_extend_32(sp) || sp % 4 != 0 || sp < 0x8000'0060u || sp > ram_end - 20) return false;
    const auto* cells = reinterpret_cast<const std::uint32_t*>(ctx->fpr);
    if ((ctx->status & execution::status_cu1_bit) == 0 || ctx->odd_fpr_view != cells + 2 || ctx->mips3_float == 0) return false;
    const CollisionKey& key = collision_local().key;
    // The order matters: with end below start the unsigned difference would wrap and pass as a
    // large span.
    if (key.end < key.start || key.end - key.start <= 3 || key.start % 4 != 0) return false;
    if (key.base < 0x0010'0000u || key.base > 0x0FFF'FFFFu) return false;
    if (key.segment >= ::section_count() || live[key.segment] != key.base) return false;
    const std::uint32_t record = execution::load_u32(rdram, sp + 16);
    if (!record_address(record)) return false;
    if (!bounded_float(single_bits(*ctx, 12)) || !bounded_float(single_bits(*ctx, 14)) ||
        !bounded_float(lo32(ctx->gpr[6])) || !bounded_float(lo32(ctx->gpr[7])))
        return false;
    // Byte 16 equal to 1 marks a flat record: a first index and a count into the registry table.
    // Any other value is taken as two child record addresses followed by two floats.
    if (execution::load_u8(rdram, record + 16) == 1) {
        const std::uint32_t table = execution::load_u32(rdram, key.base + key.start);
        const std::uint32_t index = execution::load_u16(rdram, record);
        const std::uint32_t count = execution::load_u16(rdram, record + 2);
        if (table % 4 != 0 || count > max_flat_entries) return false;
        // Computed in 64 bits, because a garbage table address plus 65,535 * 20 could wrap in 32
        // bits and land back inside RAM.
        const std::uint64_t first = std::uint64_t{table} + std::uint64_t{index} * entry_bytes;
        if (first < ram_start || first + std::uint64_t{count} * entry_bytes > ram_end) return false;
        // The fifth word of an entry is not looked at here; a nested record gets its own checks
        // when its call arrives.
        for (std::uint32_t e = 0; e < count; ++e)
            for (std::uint32_t w = 0; w < 4; ++w)
                if (!bounded_float(execution::load_u32(rdram, static_cast<std::uint32_t>(first) + e * entry_bytes + 4 * w)))
                    return false;
        nodes = count;
        return true;
    }
    if (!record_address(execution::load_u32(rdram, record)) || !record_address(execution::load_u32(rdram, record + 4)))
        return false;
    if (!bounded_float(execution::load_u32(rdram, record + 8)) || !bounded_float(execution::load_u32(rdram, record + 12)))
        return false;
    nodes = 0;
    return true;
}

void collision_accessor_native(std::uint8_t* rdram, zadezo_context* ctx) { execution::linked_collision_body()(rdram, ctx); }

void collision_call(std::uint8_t* rdram, zadezo_context* ctx) {
    collision_detail::Local& l = collision_local();
    CollisionBudget* b = l.budget;
    if (b == nullptr) {
        // Outside a run (no fallback named): the body's nested call stays native.
        collision_accessor_native(rdram, ctx);
        return;
    }
    // Any of these counts as a limit fallback. The clock is read only if entries and depth still
    // allow the call.
    const bool limit = b->entries_left == 0 || b->depth >= collision_depth_limit || b->clock() >= b->deadline;
    std::uint32_t nodes = 0;
    // Too few nodes left counts as a check fallback, not a limit one: 3 entries against 2 left are
    // refused here.
    if (!limit && collision_prechecks(rdram, ctx, nodes) && nodes <= b->nodes_left) {
        // Charged before the body runs, so nested entries see what remains. Only the depth is
        // given back afterwards.
        b->entries_left -= 1;
        b->nodes_left -= nodes;
        b->depth += 1;
        l.native_calls += 1;
        l.native_nodes += nodes;
        OnExit leave{[b] { b->depth -= 1; }};
        collision_accessor_native(rdram, ctx);
        return;
    }
    l.fallback_calls += 1;
    (limit ? l.limit_fallbacks : l.check_fallbacks) += 1;
    const std::uint8_t was = l.in_fallback;
    l.in_fallback = 1;
    OnExit restore{[&l, was] { l.in_fallback = was; }};
    b->fallback(rdram, ctx);
}

// Answers whether at least one entry ran natively. On false the fallback has already done the
// whole routine, so the caller must not run it again.
bool run_native_collision(GuestFunction fallback, std::uint8_t* rdram, zadezo_context* ctx, const CollisionKey& key,
                          std::int32_t entry_limit, std::int32_t node_limit, CollisionClock clock) {
    collision_detail::Local& l = collision_local();
    const std::uint64_t calls = l.native_calls;
    const CollisionKey saved_key = l.key;
    const std::int32_t saved_depth = l.depth_limit, saved_nodes = l.node_limit;
    CollisionBudget* const saved_budget = l.budget;
    OnExit restore{[&] {
        l.budget = saved_budget;
        l.key = saved_key;
        l.depth_limit = saved_depth;
        l.node_limit = saved_nodes;
    }};
    l.key = key;
    // Despite its name, depth_limit holds the clamped number of entries; nesting is bounded by
    // collision_depth_limit.
    l.depth_limit = std::min(entry_limit, collision_entry_limit);
    l.node_limit = std::min(node_limit, collision_node_limit);
    const std::int64_t start = clock();
    // Negative limits become 0 before the unsigned cast, which would turn -1 into 4,294,967,295.
    // With 0 entries the first call falls back.
    CollisionBudget budget{fallback, static_cast<std::uint32_t>(std::max(l.depth_limit, 0)),
                           static_cast<std::uint32_t>(std::max(l.node_limit, 0)), 0, start + collision_run_ns, clock};
    l.budget = &budget;
    game::collision_call(rdram, ctx);
    const std::int64_t elapsed = clock() - start;
    if (elapsed > l.max_run_ns) l.max_run_ns = elapsed;
    return l.native_calls != calls;
}

bool NativeCollision::in_fallback() noexcept { return collision_in_fallback(); }

bool NativeCollision::run(guest_os::DispatchCall& call, std::uint32_t segment, std::uint32_t base, GuestFunction translated) {
    const CollisionKey key{segment, base, collision_registry_start, collision_registry_end};
    return run_native_collision(translated, call.rdram, call.ctx, key, collision_entry_limit, collision_node_limit, clock);
}

guest_os::CollisionCounters NativeCollision::snapshot() noexcept { return collision_local_snapshot(); }

void NativeCollision::reset_max_elapsed() noexcept { reset_collision_max_elapsed(); }

void attach_native_collision() noexcept {
    execution::set_collision_call_step([](void*, std::uint8_t* rdram, zadezo_context* ctx) { game::collision_call(rdram, ctx); }, nullptr);
}

}  // namespace zvk::game
