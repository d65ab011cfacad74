// The cutscene pool's scans natively while a skip loads the destination's assets: set D's pool
// routines call `cutscene_pool_native` where their scan loop begins, and when the session, the
// skip and the timing model allow it the walk over the pool's list is done here, the registers
// left as the guest loop leaves them, so that the loop ends at once.
#include <atomic>

#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/execution/fast_paths.h"

namespace zvk::game {
namespace {

namespace reg {
inline constexpr int at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t6 = 14, t7 = 15;
inline constexpr int s0 = 16, s1 = 17, t8 = 24;
}  // namespace reg

inline constexpr std::uint32_t node_bytes = 20;
inline constexpr std::int32_t pool_capacity_limit = 32'768;
inline constexpr std::uint32_t ram_base = 0x8000'0000;

std::atomic<bool> g_fit_logged{false};
std::atomic<bool> g_release_logged{false};

std::uint32_t low(const zadezo_context& ctx, int r) noexcept { return static_cast<std::uint32_t>(ctx.gpr[r]); }
std::int32_t signed_low(const zadezo_context& ctx, int r) noexcept { return static_cast<std::int32_t>(low(ctx, r)); }

/// n bytes at KSEG0 `address` lie in the first `size` bytes of RAM.
bool in_ram(std::uint32_t address, std::uint64_t n, std::uint32_t size) noexcept {
    return address >= ram_base && std::uint64_t{address - ram_base} + n <= size;
}

/// The timing model would let the loop's instructions run without a slow-path pass: budget
/// accounting with its epoch current, its clock before the next deadline, no pass forced and no
/// enabled interrupt pending.
bool timing_allows(const execution::CpuTimingState& t, const zadezo_context& ctx) noexcept {
    if (t.budget_mode == 0 || t.hold != 0 || t.epoch_source == nullptr || t.epoch != *t.epoch_source) return false;
    return t.clock < t.deadline && !execution::interrupt_deliverable(ctx.status, t.pending_interrupts);
}

void pool_step(void* data, std::uint32_t release, std::uint32_t table, zadezo_context* ctx) {
    cutscene_pool_native(*static_cast<NativeRoutines*>(data), release != 0, table, ctx);
}

}  // namespace

bool run_cutscene_pool_step(std::uint8_t* rdram, std::uint32_t ram_size, zadezo_context* ctx, bool release,
                            std::uint32_t descriptor) {
    if (rdram == nullptr || ctx == nullptr || (descriptor & 3) != 0 || descriptor > 0x803F'FFFCu || !in_ram(descriptor, 12, ram_size))
        return false;
    const auto word = [&](std::uint32_t address) { return static_cast<std::int32_t>(execution::load_u32(rdram, address)); };
    const auto half = [&](std::uint32_t address) { return static_cast<std::int16_t>(execution::load_u16(rdram, address)); };
    const std::int32_t capacity = word(descriptor), count = word(descriptor + 4);
    const std::uint32_t nodes = execution::load_u32(rdram, descriptor + 8);
    if (capacity < 1 || capacity > pool_capacity_limit || count < 1 || count > capacity) return false;
    const zadezo_context& c = *ctx;
    if (low(c, release ? reg::v1 : reg::t0) != nodes || (nodes & 3) != 0) return false;
    if (low(c, release ? reg::a2 : reg::t1) != node_bytes || signed_low(c, reg::a3) != -1 || low(c, release ? reg::a1 : reg::a0) != 0)
        return false;
    if (!release && (low(c, reg::a2) != 0x7FFF'FFFFu || signed_low(c, reg::s0) != -1 || signed_low(c, reg::s1) <= 0)) return false;
    if (!in_ram(nodes, std::uint64_t{static_cast<std::uint32_t>(capacity)} * node_bytes, ram_size)) return false;

    // The walk from node 0. The node whose next index is -1 ends it unexamined; release also ends
    // at the owner's node.
    const std::int32_t owner = signed_low(c, reg::a0), requested = signed_low(c, reg::s1);
    std::int32_t index = 0, steps = 0;
    std::int32_t best_size = 0x7FFF'FFFF, best = -1;
    bool examined = false;
    std::int32_t last_size = 0;
    bool last_below_best = false;
    for (;;) {
        const std::uint32_t node = nodes + static_cast<std::uint32_t>(index) * node_bytes;
        const std::int32_t next = half(node + 12);
        if (next == -1 || (release && word(node) == owner)) break;
        if (!release && half(node + 8) == 0) {
            const std::int32_t size = word(node + 4);
            if (size < 0) return false;
            examined = true;
            last_size = size;
            last_below_best = size < best_size;
            if (size >= requested && size < best_size) {
                best_size = size;
                best = index;
            }
        }
        if (next < -1 || next >= capacity || ++steps >= count) return false;
        index = next;
    }
    if (steps == 0) return false;

    // The registers as the loop leaves them at the end node.
    const std::uint32_t offset = static_cast<std::uint32_t>(index) * node_bytes;
    const std::uint32_t end_node = nodes + offset;
    ctx->hi = 0;
    ctx->lo = execution::sign_extend_32(offset);
    ctx->gpr[reg::v0] = execution::sign_extend_32(end_node);
    if (release) {
        ctx->gpr[reg::t7] = execution::sign_extend_32(offset);
        ctx->gpr[reg::t8] = execution::sign_extend_32(execution::load_u32(rdram, end_node));
        ctx->gpr[reg::a1] = execution::sign_extend_32(static_cast<std::uint32_t>(index));
        return true;
    }
    ctx->gpr[reg::t6] = execution::sign_extend_32(offset);
    ctx->gpr[reg::t7] = static_cast<std::uint64_t>(std::int64_t{half(end_node + 8)});
    ctx->gpr[reg::s0] = static_cast<std::uint64_t>(std::int64_t{best});
    ctx->gpr[reg::a0] = execution::sign_extend_32(static_cast<std::uint32_t>(index));
    ctx->gpr[reg::a1] = execution::sign_extend_32(end_node);
    ctx->gpr[reg::a2] = static_cast<std::uint64_t>(std::int64_t{best_size});
    if (examined) {
        ctx->gpr[reg::at] = last_below_best ? 1 : 0;
        ctx->gpr[reg::v1] = static_cast<std::uint64_t>(std::int64_t{last_size});
    }
    return true;
}

void cutscene_pool_native(NativeRoutines& natives, bool release, std::uint32_t table, zadezo_context* ctx) {
    const CutsceneSkipSession& s = natives.cutscene;
    const execution::CpuTimingState* t = natives.session().timing;
    if (ctx == nullptr || t == nullptr || t->rdram == nullptr || !natives.cutscene_skip_running() || s.native_decoding == 0 ||
        s.native_decode_fallback != 0 || s.chain_thread == 0)
        return;
    if (!in_ram(os_current_thread_address, 4, t->rdram_size) ||
        execution::load_u32(t->rdram, os_current_thread_address) != s.chain_thread || !timing_allows(*t, *ctx))
        return;
    std::uint32_t descriptor = low(*ctx, reg::v0);
    if (release) {
        if (descriptor > 0x3'FFFFu || table > 0x803F'FFFCu || (table & 3) != 0) return;
        descriptor = table + descriptor * 16;
    }
    if (!run_cutscene_pool_step(t->rdram, t->rdram_size, ctx, release, descriptor)) return;
    std::atomic<bool>& logged = release ? g_release_logged : g_fit_logged;
    if (!logged.exchange(true, std::memory_order_acq_rel))
        diagnostics::append_support_log(release ? "assets=cutscene-native-pool-release" : "assets=cutscene-native-pool-fit");
}

void attach_cutscene_pool(NativeRoutines& natives) {
    execution::set_cutscene_pool_step(&pool_step, &natives);
    natives.session().replacements.native_asset_thread = &natives.cutscene.chain_thread;
}

void detach_cutscene_pool(NativeRoutines& natives) noexcept {
    if (execution::cutscene_pool_step_data() == &natives) execution::set_cutscene_pool_step(nullptr, nullptr);
    if (natives.session().replacements.native_asset_thread == &natives.cutscene.chain_thread)
        natives.session().replacements.native_asset_thread = nullptr;
}

}  // namespace zvk::game
