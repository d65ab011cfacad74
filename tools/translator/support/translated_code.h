#pragma once
// What generated guest code includes: the accounting steps, relocated values, memory merges,
// divide and multiply helpers, floating-point register access and the sandbox access check.
// Everything here is inline so that constant flags, pcs and words fold at each call site.

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "runtime/execution/execution.h"
#include "runtime/execution/fast_paths.h"

namespace zvk::translated {

using std::uint16_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

constexpr uint64_t sx32(uint32_t v) noexcept { return execution::sign_extend_32(v); }
constexpr uint64_t sx16(uint32_t v) noexcept {
    return static_cast<uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(static_cast<uint16_t>(v))));
}
constexpr uint32_t lo32(uint64_t v) noexcept { return static_cast<uint32_t>(v); }

/// Ends the run for a guest instruction whose effect is an exception this runtime cannot deliver
/// (integer overflow, a taken trap, SYSCALL). Reports the pc and fails closed.
[[noreturn]] void guest_exception(uint32_t pc) noexcept;

// ---- Accounting --------------------------------------------------------------------------------

/// The instruction may be accounted inline: not a cache operation, not always slow, no fast path.
constexpr bool inline_accountable(uint32_t flags) noexcept {
    namespace f = execution::instruction_flags;
    return (flags & f::memory_mask) != (3u << f::memory_shift) && (flags & (f::always_slow | f::no_fast_path)) == 0;
}

/// Accounting step of a counted-style function. The state pointer is read afresh every time:
/// any call may end the session or disarm the budget.
inline void account_counted(zadezo_context* ctx, uint32_t flags, uint32_t pc, uint32_t word) {
    execution::CpuTimingState* const s = session_timing_pointer;
    if (s == nullptr || s->budget_mode == 0) {
        step_instruction_counted(flags, pc, word, ctx);
    } else if (inline_accountable(flags) && execution::inline_permit(s, *ctx, flags)) {
        execution::account_inline(*s, pc, word, (flags & execution::instruction_flags::branch) != 0);
    } else {
        step_instruction(flags, pc, word, ctx);
    }
}

/// Accounting step of a plain-style function.
inline void account_plain(zadezo_context* ctx, uint32_t flags, uint32_t pc, uint32_t word) {
    execution::CpuTimingState* const s = session_timing_pointer;
    if (inline_accountable(flags) && execution::inline_permit(s, *ctx, flags)) {
        execution::account_inline(*s, pc, word, (flags & execution::instruction_flags::branch) != 0);
    } else {
        step_instruction(flags, pc, word, ctx);
    }
}

/// The timing state for which an inline block permit holds.
using BlockPermit = execution::CpuTimingState;

/// The block permit for n instructions (with the CU1 test when the block holds an FPU
/// instruction); null when it fails.
inline BlockPermit* block_permit(const zadezo_context* ctx, uint32_t n, bool has_fpu) noexcept {
    execution::CpuTimingState* const s = session_timing_pointer;
    return execution::inline_block_permit(s, *ctx, n, has_fpu) ? s : nullptr;
}

/// Accounts a performed block, or the part of it performed before a failed address check, of
/// `count` instructions ending at pc/word. A part of one instruction keeps the delay-slot rule of
/// the per-instruction update.
inline void account_block(BlockPermit* s, uint32_t count, uint32_t pc, uint32_t word) noexcept {
    const bool delay = count == 1 && s->last_was_branch != 0 && s->last_pc + 4 == pc;
    execution::account_inline_block(*s, count, pc, word);
    s->in_delay_slot = delay ? 1 : 0;
}

/// The same for a block, or the part of one, whose last performed instruction is a branch's
/// delay slot (a block holds a branch only with its slot): the slot is marked, as the
/// per-instruction update would mark it, so the next instruction is an event point.
inline void account_block_to_delay_slot(BlockPermit* s, uint32_t count, uint32_t pc, uint32_t word) noexcept {
    execution::account_inline_block(*s, count, pc, word);
    s->in_delay_slot = 1;
}

// ---- Poll loops --------------------------------------------------------------------------------

/// The fast-path count at a poll loop's head. The slow path leaves it alone: when it has grown by
/// the body length at the back edge, every instruction of the iteration took a fast path, so no
/// interrupt, device event or other thread ran inside it and memory is as the iteration read it.
inline uint64_t poll_mark() noexcept {
    const execution::CpuTimingState* const s = session_timing_pointer;
    return s != nullptr ? s->slice : 0;
}

/// Accounts the repeats of the poll iteration that has just reached its back edge, as many as
/// the loop hook grants (0 when it refuses). Its loads are at `base` plus the descriptors' offsets
/// in every iteration: the stride is 0. Only an iteration that ran on fast paths alone is
/// repeated; any other goes round once more instruction by instruction.
inline void repeat_poll_iteration(uint64_t mark, uint32_t head_pc, uint32_t body, uint32_t last_word, uint64_t base,
                                  const uint32_t* descriptors, uint32_t count, zadezo_context* ctx) noexcept {
    const execution::CpuTimingState* const s = session_timing_pointer;
    if (s == nullptr || s->slice - mark != body) return;
    (void)account_cached_integer_loop(head_pc, body, last_word, base, 0, 0x7FFF'FFFF, descriptors, count, ctx);
}

// ---- Counted loops -----------------------------------------------------------------------------

/// What the backward branch of a counted loop requires of the counter to be taken.
enum class LoopTest : std::uint8_t { not_equal, less, less_equal, greater, greater_equal };

/// Iterations from the loop head whose backward branch is certain to be taken: the counter moves
/// by `step` (ADDIU) once per iteration, before the test (`step_first`) or after it, and the test
/// compares its 32-bit value, signed or unsigned, with `bound`. Only iterations before the counter
/// would wrap are counted; a counter or bound that is not a sign-extended 32-bit value (so that the
/// 64-bit compare is not the 32-bit one) gives 0. At most 0x7FFFFFFF.
constexpr uint64_t loop_iterations(uint64_t counter, std::int32_t step, uint64_t bound, LoopTest test,
                                   bool unsigned_compare, bool step_first) noexcept {
    if (step == 0 || counter != sx32(lo32(counter)) || bound != sx32(lo32(bound))) return 0;
    const uint32_t first = lo32(counter) + (step_first ? static_cast<uint32_t>(step) : 0u);
    const auto value = [&](uint32_t v) -> std::int64_t {
        return unsigned_compare ? std::int64_t{v} : std::int64_t{static_cast<std::int32_t>(v)};
    };
    const std::int64_t low = unsigned_compare ? 0 : INT32_MIN;
    const std::int64_t high = unsigned_compare ? std::int64_t{UINT32_MAX} : INT32_MAX;
    const std::int64_t s0 = value(first), t = value(lo32(bound)), k = step;
    // Iterations 0 .. last see counter values that have not wrapped.
    const std::int64_t last = k > 0 ? (high - s0) / k : (s0 - low) / -k;
    const auto ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    std::int64_t taken = 0;
    switch (test) {
    case LoopTest::not_equal: {
        const std::int64_t d = t - s0;
        if (d == 0) return 0;
        taken = (d % k == 0 && d / k > 0 && d / k <= last) ? d / k : last + 1;
        break;
    }
    case LoopTest::less:
    case LoopTest::less_equal: {
        const std::int64_t limit = test == LoopTest::less ? t : t + 1;   // counter < limit
        if (s0 >= limit) return 0;
        taken = k > 0 ? std::min(ceil_div(limit - s0, k), last + 1) : last + 1;
        break;
    }
    case LoopTest::greater:
    case LoopTest::greater_equal: {
        const std::int64_t limit = test == LoopTest::greater ? t : t - 1;   // counter > limit
        if (s0 <= limit) return 0;
        taken = k < 0 ? std::min(ceil_div(s0 - limit, -k), last + 1) : last + 1;
        break;
    }
    }
    return static_cast<uint64_t>(std::min<std::int64_t>(taken, 0x7FFF'FFFF));
}

// ---- Relocated values ------------------------------------------------------------------------

/// Guest address of `offset` (relative to the section's VRAM) in the section's live placement.
inline uint32_t relocated(uint32_t section, uint32_t offset) noexcept {
    return execution::live_section_addresses()[section] + offset;
}
inline uint64_t relocated_return(uint32_t section, uint32_t offset) noexcept { return sx32(relocated(section, offset)); }
inline uint64_t relocated_high(uint32_t section, uint32_t offset) noexcept {
    const uint32_t a = relocated(section, offset);
    return sx32((a & 0xFFFF'0000u) + (((a >> 15) & 1u) << 16));
}
inline uint64_t relocated_low(uint32_t section, uint32_t offset) noexcept {
    return sx16(relocated(section, offset) & 0xFFFFu);
}

/// An access lies wholly in KSEG0 RAM and is aligned to its size.
/// Orders a guest access that may reach a device page. Its effect happens in the fault handler,
/// which the compiler cannot see: a compiler barrier on each side keeps every optimisation level
/// from merging, reordering or dropping it, or from reusing a value read before it.
inline void order_device_access() noexcept { std::atomic_signal_fence(std::memory_order_seq_cst); }

constexpr bool ram_access_ok(uint64_t address, uint32_t size) noexcept {
    return address + 0x8000'0000ull <= execution::rdram_size - size && (address & (size - 1)) == 0;
}

// ---- Unaligned merges on the aligned word (or doubleword) that holds the address ------------------

constexpr uint64_t merge_lwl(uint32_t word, uint32_t k, uint64_t old) noexcept {
    const uint32_t shift = 8 * k;
    return sx32((lo32(old) & ~(0xFFFF'FFFFu << shift)) | (word << shift));
}
constexpr uint64_t merge_lwr(uint32_t word, uint32_t k, uint64_t old) noexcept {
    const uint32_t shift = 8 * (3 - k);
    return sx32((lo32(old) & ~(0xFFFF'FFFFu >> shift)) | (word >> shift));
}
constexpr uint32_t merge_swl(uint32_t memory, uint32_t k, uint64_t value) noexcept {
    const uint32_t shift = 8 * k;
    return (memory & ~(0xFFFF'FFFFu >> shift)) | (lo32(value) >> shift);
}
constexpr uint32_t merge_swr(uint32_t memory, uint32_t k, uint64_t value) noexcept {
    const uint32_t shift = 8 * (3 - k);
    return (memory & ~(0xFFFF'FFFFu << shift)) | (lo32(value) << shift);
}
constexpr uint64_t merge_ldl(uint64_t memory, uint32_t k, uint64_t old) noexcept {
    const uint32_t shift = 8 * k;
    return (old & ~(~0ull << shift)) | (memory << shift);
}
constexpr uint64_t merge_ldr(uint64_t memory, uint32_t k, uint64_t old) noexcept {
    const uint32_t shift = 8 * (7 - k);
    return (old & ~(~0ull >> shift)) | (memory >> shift);
}
constexpr uint64_t merge_sdl(uint64_t memory, uint32_t k, uint64_t value) noexcept {
    const uint32_t shift = 8 * k;
    return (memory & ~(~0ull >> shift)) | (value >> shift);
}
constexpr uint64_t merge_sdr(uint64_t memory, uint32_t k, uint64_t value) noexcept {
    const uint32_t shift = 8 * (7 - k);
    return (memory & ~(~0ull << shift)) | (value << shift);
}

// ---- Multiply and divide ----------------------------------------------------------------------

inline void mult(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    const std::int64_t p = std::int64_t{static_cast<std::int32_t>(rs)} * static_cast<std::int32_t>(rt);
    ctx->lo = sx32(static_cast<uint32_t>(p));
    ctx->hi = sx32(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32));
}
inline void multu(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    const uint64_t p = uint64_t{lo32(rs)} * lo32(rt);
    ctx->lo = sx32(static_cast<uint32_t>(p));
    ctx->hi = sx32(static_cast<uint32_t>(p >> 32));
}
/// 64 x 64 -> 128-bit unsigned product in 32-bit pieces.
inline void multiply_u128(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) noexcept {
    const uint64_t a0 = a & 0xFFFF'FFFFu, a1 = a >> 32, b0 = b & 0xFFFF'FFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFF'FFFFu) + (p10 & 0xFFFF'FFFFu);
    low = (middle << 32) | (p00 & 0xFFFF'FFFFu);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}
inline void dmultu(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept { multiply_u128(rs, rt, ctx->hi, ctx->lo); }
inline void dmult(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    uint64_t high, low;
    multiply_u128(rs, rt, high, low);
    // Signed correction of the high half: subtract the other operand for each negative one.
    if (static_cast<std::int64_t>(rs) < 0) high -= rt;
    if (static_cast<std::int64_t>(rt) < 0) high -= rs;
    ctx->hi = high;
    ctx->lo = low;
}
inline void div(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    const auto n = static_cast<std::int32_t>(rs), d = static_cast<std::int32_t>(rt);
    if (d == 0) {
        ctx->lo = n < 0 ? 1 : ~0ull;
        ctx->hi = sx32(static_cast<uint32_t>(n));
    } else if (n == INT32_MIN && d == -1) {
        ctx->lo = sx32(0x8000'0000u);
        ctx->hi = 0;
    } else {
        ctx->lo = sx32(static_cast<uint32_t>(n / d));
        ctx->hi = sx32(static_cast<uint32_t>(n % d));
    }
}
inline void divu(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    const uint32_t n = lo32(rs), d = lo32(rt);
    if (d == 0) {
        ctx->lo = ~0ull;
        ctx->hi = sx32(n);
    } else {
        ctx->lo = sx32(n / d);
        ctx->hi = sx32(n % d);
    }
}
inline void ddiv(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    const auto n = static_cast<std::int64_t>(rs), d = static_cast<std::int64_t>(rt);
    if (d == 0) {
        ctx->lo = n < 0 ? 1 : ~0ull;
        ctx->hi = rs;
    } else if (n == INT64_MIN && d == -1) {
        ctx->lo = rs;
        ctx->hi = 0;
    } else {
        ctx->lo = static_cast<uint64_t>(n / d);
        ctx->hi = static_cast<uint64_t>(n % d);
    }
}
inline void ddivu(zadezo_context* ctx, uint64_t rs, uint64_t rt) noexcept {
    if (rt == 0) {
        ctx->lo = ~0ull;
        ctx->hi = rs;
    } else {
        ctx->lo = rs / rt;
        ctx->hi = rs % rt;
    }
}

/// Overflow of the trapping adds and subtracts (ADD, ADDI, SUB and their doubleword forms).
constexpr bool add_overflows(uint64_t a, uint64_t b) noexcept {
    const std::int64_t sum = std::int64_t{static_cast<std::int32_t>(a)} + static_cast<std::int32_t>(b);
    return sum < INT32_MIN || sum > INT32_MAX;
}
constexpr bool sub_overflows(uint64_t a, uint64_t b) noexcept {
    const std::int64_t diff = std::int64_t{static_cast<std::int32_t>(a)} - static_cast<std::int32_t>(b);
    return diff < INT32_MIN || diff > INT32_MAX;
}
constexpr bool dadd_overflows(uint64_t a, uint64_t b) noexcept { return ((~(a ^ b)) & (a ^ (a + b))) >> 63; }
constexpr bool dsub_overflows(uint64_t a, uint64_t b) noexcept { return ((a ^ b) & (a ^ (a - b))) >> 63; }

// ---- Floating-point registers ---------------------------------------------------------------------

/// Host address of the 32-bit cell of single-precision register n.
inline uint8_t* single_cell(zadezo_context* ctx, uint32_t n) noexcept {
    if ((n & 1) == 0) return reinterpret_cast<uint8_t*>(&ctx->fpr[n]);
    return reinterpret_cast<uint8_t*>(ctx->odd_fpr_view) + 8 * (n - 1);
}
inline uint32_t get_w(zadezo_context* ctx, uint32_t n) noexcept {
    uint32_t v;
    std::memcpy(&v, single_cell(ctx, n), 4);
    return v;
}
inline void set_w(zadezo_context* ctx, uint32_t n, uint32_t v) noexcept { std::memcpy(single_cell(ctx, n), &v, 4); }
inline float get_s(zadezo_context* ctx, uint32_t n) noexcept {
    float v;
    std::memcpy(&v, single_cell(ctx, n), 4);
    return v;
}
inline void set_s(zadezo_context* ctx, uint32_t n, float v) noexcept { std::memcpy(single_cell(ctx, n), &v, 4); }
inline double get_d(const zadezo_context* ctx, uint32_t n) noexcept {
    double v;
    std::memcpy(&v, &ctx->fpr[n], 8);
    return v;
}
inline void set_d(zadezo_context* ctx, uint32_t n, double v) noexcept { std::memcpy(&ctx->fpr[n], &v, 8); }
inline uint64_t get_l(const zadezo_context* ctx, uint32_t n) noexcept { return ctx->fpr[n]; }
inline void set_l(zadezo_context* ctx, uint32_t n, uint64_t v) noexcept { ctx->fpr[n] = v; }

/// The NaN the VR4300 writes for an operation that produces one, whatever the host gives.
inline constexpr uint32_t default_nan_s = 0x7FBF'FFFFu;
inline constexpr uint64_t default_nan_d = 0x7FF7'FFFF'FFFF'FFFFull;

/// Result of a floating-point operation or conversion into register n.
inline void set_s_result(zadezo_context* ctx, uint32_t n, float v) noexcept {
    if (std::isnan(v)) set_w(ctx, n, default_nan_s);
    else set_s(ctx, n, v);
}
inline void set_d_result(zadezo_context* ctx, uint32_t n, double v) noexcept {
    if (std::isnan(v)) set_l(ctx, n, default_nan_d);
    else set_d(ctx, n, v);
}

inline constexpr uint32_t fcsr_condition = 1u << 23;

/// C.cond: bit 0 of cond = unordered, bit 1 = equal, bit 2 = less.
inline void compare(zadezo_context* ctx, double a, double b, uint32_t cond) noexcept {
    const bool unordered = std::isnan(a) || std::isnan(b);
    const bool result = (unordered && (cond & 1)) || (!unordered && (((cond & 2) && a == b) || ((cond & 4) && a < b)));
    ctx->fcsr = result ? (ctx->fcsr | fcsr_condition) : (ctx->fcsr & ~fcsr_condition);
}

// Conversions to integers. A value outside the target range (or NaN) gives the most negative
// integer, the result the host conversion yields.
inline uint32_t to_w(double rounded) noexcept {
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return 0x8000'0000u;
    return static_cast<uint32_t>(static_cast<std::int32_t>(rounded));
}
inline uint64_t to_l(double rounded) noexcept {
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return 0x8000'0000'0000'0000ull;
    return static_cast<uint64_t>(static_cast<std::int64_t>(rounded));
}
/// Round half to even, independent of the host mode.
inline double round_even(double v) noexcept {
    const double r = std::round(v);
    if (std::fabs(v - std::trunc(v)) == 0.5) return 2.0 * std::round(v / 2.0);
    return r;
}
/// Round in the current host mode (which mirrors FCSR bits 0-1).
inline double round_current(double v) noexcept { return std::nearbyint(v); }

inline void set_fcsr(zadezo_context* ctx, uint64_t value) {
    ctx->fcsr = lo32(value);
    set_guest_rounding_mode(ctx->fcsr);
}

/// The same store with the host rounding mode set inline (the bounds-checked form runs without
/// the timing model).
inline void set_fcsr_inline(zadezo_context* ctx, uint64_t value) noexcept {
    static constexpr int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    ctx->fcsr = lo32(value);
    std::fesetround(modes[ctx->fcsr & 3]);
}

// ---- Bounds-checked form ----------------------------------------------------------------------------

/// Host offset of a checked access inside the sandbox's memory block; escapes to the runner when
/// the access is outside it, overruns its end or is unaligned.
inline uint64_t sandbox_offset(execution::GuestMathSandbox* sandbox, uint64_t address, uint32_t size) noexcept {
    const uint64_t off = address + 0x8000'0000ull;
    if (off >= sandbox->memory_size || sandbox->memory_size - off < size || (off & (size - 1)) != 0)
        execution::sandbox_escape(sandbox);
    return off;
}

}  // namespace zvk::translated
