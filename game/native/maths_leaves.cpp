// The game's maths leaves served natively while the instruction budget runs play: each leaves the
// guest registers as the guest routine does, charges its instruction count through the CPU timing
// record and stamps the record as if the routine's last instruction (a delay slot) had just
// retired. The camera sites' precise sine replaces the table value with the interpolated one.

#include <cfenv>
#include <cmath>
#include <cstring>

#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

using execution::CpuTimingState;

// Subtracting this from a table address gives its offset in RAM: 0x800F'2A08 becomes 0x000F'2A08.
constexpr std::uint32_t kseg0 = 0x8000'0000;
// The extra entry past 1,024 is the peak of the quarter wave, index 1024, which both the table
// lookup and the interpolation can reach.
constexpr std::uint32_t sine_table_bytes = 1'025 * 4;
// A ratio of exactly 1 gives byte offset 2048, the 1,025th halfword.
constexpr std::uint32_t arctan_table_bytes = 1'025 * 2;
// The compare result bit of the FPU control register; the arctangent leaves it as the guest's
// compare would.
constexpr std::uint32_t fcsr_condition = 1u << 23;
constexpr std::uint32_t sign_bit = 0x8000'0000;

// The words each path ends on, from the routines' entries (the game's shape).
constexpr std::uint32_t sin_cos_last = 0x4C;              // from game.Sinf
constexpr std::uint32_t arctan_last = 0xF8;               // general path
constexpr std::uint32_t arctan_masked_last = 0xB4;        // the path with the final mask
constexpr std::uint32_t arctan_masked_word = 0x3042'FFFF; // andi v0, v0, 0xFFFF
constexpr std::uint32_t diff_no_wrap_last = 0x24;
constexpr std::uint32_t diff_wrap_down_last = 0x2C;
constexpr std::uint32_t diff_wrap_down_word = 0x0048'1022;   // sub v0, v0, t0
constexpr std::uint32_t diff_wrap_up_last = 0x34;
constexpr std::uint32_t diff_wrap_up_word = 0x0048'1020;     // add v0, v0, t0

// The largest charge of each leaf: the budget must exceed it.
constexpr std::uint32_t diff_angle_largest = 10;
// Reached with x = 0 and y < 0: 19 on the way in, then 18 on the path without the final mask.
constexpr std::uint32_t arctan_largest = 37;
// Reached by a cosine in a mirrored, negative quarter off a table step: 18, plus 1 for the cosine,
// plus 1 for the negation.
constexpr std::uint32_t sin_cos_largest = 20;

// The camera records the twelve sites name and the camera value they pass in a2 (zvk-us-r0).
constexpr std::uint32_t camera_record_first = 0x800F'2A08;
constexpr std::uint32_t camera_record_second = 0x800F'AF78;
constexpr std::uint32_t camera_value = 0x800F'A638;

std::uint32_t lo32(std::uint64_t v) noexcept { return static_cast<std::uint32_t>(v); }
// A 64-bit guest register holds a 32-bit result sign-extended, so 0x8000'0000 must be stored as
// 0xFFFF'FFFF'8000'0000.
std::uint64_t sx(std::uint32_t v) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

// The 32-bit cell of single-precision register n, as translated code addresses it.
std::uint8_t* single_cell(zadezo_context& ctx, std::uint32_t n) noexcept {
    // Odd registers go through the view pointer, which depends on the register mode. In the 64-bit
    // mode the leaves require, the view starts 8 bytes in, so register 13 lands at byte 8 + 8 * 12
    // = 104, its own cell.
    if ((n & 1) == 0) return reinterpret_cast<std::uint8_t*>(&ctx.fpr[n]);
    return reinterpret_cast<std::uint8_t*>(ctx.odd_fpr_view) + 8 * (n - 1);
}
std::uint32_t get_w(zadezo_context& ctx, std::uint32_t n) noexcept {
    std::uint32_t v;
    std::memcpy(&v, single_cell(ctx, n), 4);
    return v;
}
// Writes four bytes and leaves the rest of the register's cell as it was.
void set_w(zadezo_context& ctx, std::uint32_t n, std::uint32_t v) noexcept { std::memcpy(single_cell(ctx, n), &v, 4); }
float as_float(std::uint32_t bits) noexcept {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
std::uint32_t bits_of(float f) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

/// The common guard: the published timing record over this RAM in the budget state with more
/// budget left than `largest`, and a context with r0 = 0.
CpuTimingState* budget_record(const std::uint8_t* rdram, const zadezo_context* ctx, std::uint32_t largest) noexcept {
    CpuTimingState* s = session_timing_pointer;
    // The pointer tests come first because the later conditions read through them. The RAM must be
    // the very block the record was published for, or the charge would go to another machine's
    // budget.
    if (s == nullptr || s->rdram == nullptr || s->rdram != rdram || ctx == nullptr || ctx->gpr[0] != 0) return nullptr;
    // Strictly more than the largest charge, so the subtraction in charge cannot wrap or bring the
    // budget to zero: with 20 left the sine is refused, with 21 it is served.
    if (s->budget_mode == 0 || s->budget_armed == 0 || s->budget <= largest) return nullptr;
    // A status register or epoch that has moved since the record was set up makes the record
    // stale, and the leaf declines.
    if (ctx->status != s->expected_status || s->epoch_source == nullptr || *s->epoch_source != s->epoch) return nullptr;
    return s;
}

/// The float guard of the table leaves: the FPU usable in its 64-bit register mode and the whole
/// table a 4-aligned KSEG0 range of RAM.
bool float_table_ready(const CpuTimingState& s, const zadezo_context& ctx, std::uint32_t table,
                       std::uint32_t bytes) noexcept {
    const auto* cells = reinterpret_cast<const std::uint32_t*>(ctx.fpr);
    // The view must start at the second 8-byte cell; otherwise single_cell would put odd registers
    // elsewhere.
    if (ctx.mips3_float == 0 || ctx.odd_fpr_view != cells + 2 || (ctx.status & execution::status_cu1_bit) == 0) return false;
    // Both multiple-of-4 tests matter to table_half, which swaps halves within a word: reading the
    // last arctangent entry, at offset 2048, touches bytes 2050 and 2051, just past the table's
    // 2,050 bytes but still inside an aligned RAM.
    if (s.rdram_size % 4 != 0 || table == 0 || table % 4 != 0 || table < kseg0 || table >= 0xA000'0000u) return false;
    return std::uint64_t{table - kseg0} + bytes <= s.rdram_size;
}

// Call this once per served leaf, after the last point where the leaf may still decline, since the
// charge cannot be taken back. A last_word of 0 is the MIPS nop, for paths whose final delay slot
// does nothing.
void charge(CpuTimingState& s, std::uint32_t n, std::uint32_t last_pc, std::uint32_t last_word) noexcept {
    s.budget -= n;
    s.retired += n;
    s.slice += n;
    s.batched_instructions += n;
    s.batches += 1;   // the native-leaf count
    *s.count_mirror = s.clock;
    s.last_pc = last_pc;
    s.last_word = last_word;
    s.last_was_branch = 0;
    s.in_delay_slot = 1;
}

// Does no bounds check; the caller must have checked that the whole table lies in RAM and keep the
// index at or below 1024.
std::uint32_t table_word(const std::uint8_t* rdram, std::uint32_t table, std::uint32_t index) noexcept {
    std::uint32_t word;
    std::memcpy(&word, rdram + (table - kseg0) + 4 * index, 4);
    return word;
}

std::int16_t table_half(const std::uint8_t* rdram, std::uint32_t address) noexcept {
    // RAM holds host-order words: the halfword at an even address is the other half of its word.
    std::uint16_t half;
    std::memcpy(&half, rdram + ((address - kseg0) ^ 2u), 2);
    return static_cast<std::int16_t>(half);
}

// An exponent field of all ones marks an infinity or a NaN.
bool finite_bits(std::uint32_t bits) noexcept { return (bits & 0x7F80'0000u) != 0x7F80'0000u; }

}  // namespace

// Gives a1 - a0 as a signed angle, with a full turn being 0x1'0000. False means nothing was
// changed, so the guest routine can still run from the same registers; the other leaves keep the
// same rule.
bool native_math_diff_angle(const console::RenderHookAddresses& d, std::uint8_t* rdram, zadezo_context* ctx) noexcept {
    if (d.game_math_diff_angle == 0) return false;
    CpuTimingState* s = budget_record(rdram, ctx, diff_angle_largest);
    if (s == nullptr) return false;
    // Subtracted unsigned so that overflow wraps as 32-bit guest arithmetic does.
    const auto delta = static_cast<std::int32_t>(lo32(ctx->gpr[5]) - lo32(ctx->gpr[4]));
    ctx->gpr[8] = 0x1'0000;
    // From 0x1000 to 0xF000 the difference 0xE000 becomes -0x2000. Exactly half a turn, 0x8000,
    // becomes -0x8000. At most one turn is taken off, so a difference of 0x1'8000 comes out as
    // 0x8000.
    if (delta >= 0x8000) {
        ctx->gpr[1] = 0;
        ctx->gpr[2] = sx(static_cast<std::uint32_t>(delta) - 0x1'0000u);
        charge(*s, 7, d.game_math_diff_angle + diff_wrap_down_last, diff_wrap_down_word);
    } else if (delta < -0x7FFF) {
        // The mirror case, from -0x8000 down: -0xE000 becomes 0x2000, and -0x8000 becomes +0x8000.
        ctx->gpr[1] = 1;
        ctx->gpr[2] = sx(static_cast<std::uint32_t>(delta) + 0x1'0000u);
        charge(*s, 10, d.game_math_diff_angle + diff_wrap_up_last, diff_wrap_up_word);
    } else {
        ctx->gpr[1] = 0;
        ctx->gpr[2] = sx(static_cast<std::uint32_t>(delta));
        charge(*s, 10, d.game_math_diff_angle + diff_no_wrap_last, 0);
    }
    return true;
}

// Takes x in f12 and y in f14 and returns a 16-bit angle in v0, counted from the positive y axis
// towards positive x. It folds the point into one quarter, looks up the smaller side over the
// larger, and adds the quarter's base.
bool native_arctanf(const console::RenderHookAddresses& d, std::uint8_t* rdram, zadezo_context* ctx) noexcept {
    if (d.game_arctanf == 0) return false;
    CpuTimingState* s = budget_record(rdram, ctx, arctan_largest);
    if (s == nullptr || !float_table_ready(*s, *ctx, d.arctan_table, arctan_table_bytes)) return false;
    const std::uint32_t xb = get_w(*ctx, 12), yb = get_w(*ctx, 14);
    // Infinities and NaNs are left to the translated routine.
    if (!finite_bits(xb) || !finite_bits(yb)) return false;
    const float x = as_float(xb), y = as_float(yb);
    // A float compare, so negative zero counts as zero too. Handling this case here also keeps the
    // division below from being 0 / 0.
    if (x == 0 && y == 0) {
        ctx->gpr[2] = 0;
        set_w(*ctx, 0, 0);
        ctx->fcsr |= fcsr_condition;
        charge(*s, 9, d.game_arctanf + arctan_last, 0);
        return true;
    }
    // Counts the instructions up to the point where the quarters meet again; each branch below
    // takes off what its path skips.
    std::uint32_t o = x == 0 ? 19 : 16;
    std::uint32_t base = 0, b = 0, l = 0;
    std::optional<std::uint32_t> f13;
    if (x < 0 && y < 0) {
        // In each quarter b and l become magnitudes, chosen so that the angle past base grows with
        // b / l. For x = 3, y = -1 the base is 0x4000, b is 1 and l is 3.
        base = 0x8000, o -= 4, b = xb & ~sign_bit, l = yb & ~sign_bit;
    } else if (x < 0) {
        base = 0xC000, o -= 1, b = yb, l = xb & ~sign_bit, f13 = l;
    } else if (y < 0) {
        base = 0x4000, b = yb ^ sign_bit, l = xb, f13 = xb;
    } else {
        o -= 7, b = xb, l = yb;
    }
    // Dividing by the larger side keeps the ratio at or below 1 and the divisor nonzero, since
    // both being zero has already returned.
    const bool below = as_float(b) < as_float(l);
    const float ratio = below ? as_float(b) / as_float(l) : as_float(l) / as_float(b);
    const float scaled = ratio * 2048.0f;
    const double rounded = std::nearbyint(static_cast<double>(scaled));
    if (!(rounded >= 0.0 && rounded <= 2048.0)) return false;   // a ratio of at most 1 stays in the table
    const auto g = static_cast<std::uint32_t>(rounded);
    // Clearing the low bit turns the scaled ratio into the byte offset of a halfword. For x = 1, y
    // = 2 the ratio 0.5 scales to 1024, entry 512; 1025 would pick the same entry.
    const std::uint32_t offset = g & ~1u;
    const auto entry = static_cast<std::uint32_t>(static_cast<std::int32_t>(table_half(rdram, d.arctan_table + offset)));

    // Nothing was written before this point. From here the registers get the leftovers of the
    // guest routine as well as its result, because the code after the call may read them.
    set_w(*ctx, 0, 0);
    set_w(*ctx, 12, b);
    set_w(*ctx, 14, l);
    if (f13) set_w(*ctx, 13, *f13);
    ctx->fcsr = below ? (ctx->fcsr | fcsr_condition) : (ctx->fcsr & ~fcsr_condition);
    set_w(*ctx, 10, g);
    // The bit pattern of 2048.0f, the scale used above, left in both f1 and at.
    set_w(*ctx, 1, 0x4500'0000);
    ctx->gpr[1] = 0x4500'0000;
    ctx->gpr[9] = offset;
    ctx->gpr[8] = sx(entry);
    if (below) {
        ctx->gpr[2] = (base + entry) & 0xFFFF;
        charge(*s, o + 16, d.game_arctanf + arctan_masked_last, arctan_masked_word);
    } else {
        // When b is the larger side the ratio was inverted, so the entry is taken back from the
        // end of the quarter. The mask brings a full turn round to 0.
        ctx->gpr[2] = (base - entry + 0x4000) & 0xFFFF;
        charge(*s, o + 18, d.game_arctanf + arctan_last, 0);
    }
    return true;
}

// Looks up a quarter-wave table with 16 angle units per entry, without interpolating. The cosine
// is the sine a quarter turn, 0x4000, further on.
bool native_sin_cos(const console::RenderHookAddresses& d, std::uint8_t* rdram, zadezo_context* ctx,
                    bool is_cosine) noexcept {
    if (d.game_sinf == 0 || (is_cosine && d.game_cosf == 0)) return false;
    CpuTimingState* s = budget_record(rdram, ctx, sin_cos_largest);
    if (s == nullptr || !float_table_ready(*s, *ctx, d.sine_table, sine_table_bytes)) return false;
    const std::uint32_t a = lo32(ctx->gpr[4]) + (is_cosine ? 0x4000u : 0u);
    const bool whole_step = (a & 0xF) == 0;
    const std::uint32_t cos = is_cosine ? 1 : 0;
    std::uint32_t i = (a >> 4) & 0x3FF;
    std::uint32_t n = 13 + cos;
    if ((a & 0x4000) != 0) {
        // The second and fourth quarters read the table backwards. Angle 0x5678 has step 359 and
        // reads entry 1023 - 359 = 664; 0x5670 lies exactly on a step and reads 665.
        i = 1023 - i + (whole_step ? 1 : 0);
        n = 18 - (whole_step ? 1 : 0) + cos;
    }
    std::uint32_t value = table_word(rdram, d.sine_table, i);
    if (!finite_bits(value)) return false;
    const std::uint32_t negative = a & 0x8000;
    if (negative != 0) {
        // Flips the sign bit instead of negating in float, so a zero entry becomes negative zero.
        value ^= sign_bit;
        n += 1;
    }
    // The cosine leaves the advanced angle in a0, so a caller needing the original angle must have
    // kept it.
    if (is_cosine) ctx->gpr[4] = sx(a);
    ctx->gpr[8] = 4 * i;
    ctx->gpr[9] = negative;
    ctx->gpr[10] = sx(d.sine_table + 4 * i);
    set_w(*ctx, 0, value);
    // Cosine calls are stamped with the sine routine's last word too, as both end there.
    charge(*s, n, d.game_sinf + sin_cos_last, 0);
    return true;
}

bool is_camera_trig_call(const console::RenderHookAddresses& d, bool fixes_on, std::uint32_t guest_address,
                         std::uint32_t ra, std::uint32_t a2, std::uint32_t a1) noexcept {
    // An address of 0 is refused so that it cannot match a hook that is not bound.
    if (!fixes_on || a2 != camera_value || guest_address == 0) return false;
    const bool sine = guest_address == d.game_sinf;
    if (!sine && guest_address != d.game_cosf) return false;
    // These are compared with ra, so they are return addresses and not those of the call
    // instructions.
    const std::uint32_t sites[12] = {d.camera_trig_site0, d.camera_trig_site1, d.camera_trig_site2,
                                     d.camera_trig_site3, d.camera_trig_site4, d.camera_trig_site5,
                                     d.camera_trig_site6, d.camera_trig_site7, d.camera_trig_site8,
                                     d.camera_trig_site9, d.camera_trig_site10, d.camera_trig_site11};
    for (std::uint32_t k = 0; k < 12; ++k) {
        // Even sites call the sine, odd ones the cosine; the first six name the first record.
        if (sites[k] == 0 || sites[k] != ra || ((k & 1) == 0) != sine) continue;
        if (a1 == (k < 6 ? camera_record_first : camera_record_second)) return true;
    }
    return false;
}

// Works on the same table as native_sin_cos but blends neighbouring entries by the low four bits.
// Angle 0x1234 takes entry 291 plus 4/16 of the way to entry 292. Returns none if the table is not
// in RAM or an entry it needs is not finite.
std::optional<float> interpolated_sine(const console::RenderHookAddresses& d, const std::uint8_t* rdram,
                                       std::uint32_t rdram_size, std::uint32_t angle) noexcept {
    const std::uint32_t table = d.sine_table;
    if (rdram == nullptr || table == 0 || table % 4 != 0 || table < kseg0 ||
        std::uint64_t{table - kseg0} + sine_table_bytes > rdram_size)
        return std::nullopt;
    std::uint32_t q = angle & 0x3FFF;
    // Mirrors the whole angle, fraction included: 0x5678 gives 0x2988, entry 664 and halfway to
    // 665.
    if ((angle & 0x4000) != 0) q = 0x4000 - q;
    const std::uint32_t k = q >> 4, f = q & 0xF;
    const std::uint32_t c_bits = table_word(rdram, table, k);
    if (!finite_bits(c_bits)) return std::nullopt;
    float result = as_float(c_bits);
    // At the peak q is 0x4000 and k is 1024 with no fraction, so skipping the second read here
    // keeps k + 1 within the table.
    if (f != 0) {
        const std::uint32_t d_bits = table_word(rdram, table, k + 1);
        if (!finite_bits(d_bits)) return std::nullopt;
        const float c = result, next = as_float(d_bits);
        result = c + (next - c) * (static_cast<float>(f) * 0.0625f);
    }
    if ((angle & 0x8000) != 0) result = -result;
    return result;
}

void precise_camera_trig(const bool& applies, const std::uint32_t& angle, std::uint8_t* const& rdram,
                         guest_os::DispatchSession& session, const std::uint32_t& guest_address,
                         zadezo_context* const& ctx, const console::RenderHookAddresses& d) {
    if (!applies || ctx == nullptr) return;
    std::fenv_t env;
    // Holds the host's floating-point environment so that exception flags raised by the
    // interpolation do not leak into the guest's state. If it cannot be held, f0 keeps the table
    // value.
    if (feholdexcept(&env) != 0) return;
    const std::optional<float> result = interpolated_sine(d, rdram, execution::rdram_size, angle);
    if (fesetenv(&env) != 0)
        session.fail(diagnostics::trap_category::camera_precision, "restore-fenv", guest_address);
    // Overwrites the table value in f0, so this must come after the routine has returned its own
    // result.
    if (result) set_w(*ctx, 0, bits_of(*result));
}

// False tells the caller that the leaf was not served and its registers are unchanged.
bool NativeMathLeaves::run(guest_os::MathLeaf leaf, guest_os::DispatchCall& call) {
    switch (leaf) {
    case guest_os::MathLeaf::arctan: return native_arctanf(m_hooks, call.rdram, call.ctx);
    case guest_os::MathLeaf::sin: return native_sin_cos(m_hooks, call.rdram, call.ctx, false);
    case guest_os::MathLeaf::cos: return native_sin_cos(m_hooks, call.rdram, call.ctx, true);
    case guest_os::MathLeaf::diff_angle: return native_math_diff_angle(m_hooks, call.rdram, call.ctx);
    }
    return false;
}

void CameraTrigScope::open(guest_os::DispatchCall& call) {
    if (call.guest_address != m_hooks.game_sinf && call.guest_address != m_hooks.game_cosf) return;
    if (!is_camera_trig_call(m_hooks, call.session.replacements.bug_fixes_enabled, call.guest_address, call.ra(),
                             call.a(2), call.a(1)))
        return;
    // The angle is taken on entry because the cosine leaf overwrites a0 before the step runs.
    m_open = {true, call.a(0) + (call.guest_address == m_hooks.game_cosf ? 0x4000u : 0u), call.rdram,
              call.guest_address, call.ctx};
}

void CameraTrigScope::step(guest_os::DispatchSession& session, std::uint32_t guest_address, const zadezo_context* ctx) {
    // The step must belong to the call that was opened, by both address and context, so another
    // routine finishing in between does not use it up.
    if (!m_open.applies || m_open.guest_address != guest_address || m_open.ctx != ctx) return;
    const Open open = m_open;
    // Cleared before the work, so a second step for the same call does nothing and the count goes
    // up once.
    m_open = {};
    precise_camera_trig(open.applies, open.angle, open.rdram, session, open.guest_address, open.ctx, m_hooks);
    m_steps += 1;
}

void CameraTrigScope::camera_step_now(guest_os::DispatchCall& call) { step(call.session, call.guest_address, call.ctx); }

// Drops an opened call whose step did not run, so that it cannot apply to a later call; a record
// opened for a different call is left alone.
void CameraTrigScope::close(guest_os::DispatchCall& call) noexcept {
    if (m_open.guest_address == call.guest_address && m_open.ctx == call.ctx) m_open = {};
}

}  // namespace zvk::game
