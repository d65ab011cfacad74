#pragma once
// The guest processor context that every translated function receives.

#include <cstddef>
#include <cstdint>

extern "C" {

/// One guest thread's VR4300 state; translated code addresses the fields by offset.
struct zadezo_context {
    std::uint64_t gpr[32];           // r0..r31, 32-bit results sign-extended; r0 reads 0
    std::uint64_t fpr[32];           // f0..f31 as 64-bit cells
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t* odd_fpr_view;     // single-precision view of the odd registers (Status FR)
    std::uint32_t status;            // COP0 Status
    std::uint32_t fcsr;              // FPU control/status; bits 0-1 rounding mode
    std::uint8_t mips3_float;        // 1 when Status FR (bit 26) is set
};

}  // extern "C"

static_assert(offsetof(zadezo_context, gpr) == 0);
static_assert(offsetof(zadezo_context, fpr) == 256);
static_assert(offsetof(zadezo_context, hi) == 512 && offsetof(zadezo_context, lo) == 520);
static_assert(offsetof(zadezo_context, odd_fpr_view) == 528);
static_assert(offsetof(zadezo_context, status) == 536 && offsetof(zadezo_context, fcsr) == 540);
static_assert(offsetof(zadezo_context, mips3_float) == 544);

namespace zvk::execution {

inline constexpr std::uint32_t status_fr_bit = 1u << 26;
inline constexpr std::uint32_t status_cu1_bit = 1u << 29;

/// Points `odd_fpr_view` and `mips3_float` at the pairing that Status FR selects: with FR = 0 odd
/// register n is the upper half of even register n-1, with FR = 1 each register is its own cell.
inline void apply_float_register_mode(zadezo_context& ctx) noexcept {
    const bool fr = (ctx.status & status_fr_bit) != 0;
    // Host byte order is little-endian: the upper half of a u64 cell is its second u32.
    auto* cells = reinterpret_cast<std::uint32_t*>(ctx.fpr);
    ctx.odd_fpr_view = fr ? cells + 2 : cells + 1;
    ctx.mips3_float = fr ? 1 : 0;
}

/// A context as a new guest thread starts: zeroed, a0 = argument, sp = stack top minus 16.
inline void reset_thread_context(zadezo_context& ctx, std::uint32_t argument,
                                 std::uint32_t stack_top) noexcept {
    ctx = zadezo_context{};
    ctx.gpr[4] = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(argument)));
    ctx.gpr[29] = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(stack_top - 16)));
    apply_float_register_mode(ctx);
}

}  // namespace zvk::execution
