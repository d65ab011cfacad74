// The maths leaves against the cartridge's translated routines (the game's shape, at the game's
// addresses): the cartridge's resident section in RAM as the boot loader leaves it, its tables
// built by its own translated `maths_init`, then each leaf and the translated routine run from
// the same registers and timing record in the budget state, and what each leaves is compared.
#include "game/native/native.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "game/native/testing/cartridge_ram.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace program = guest_programs::test_cartridge_program;
namespace sym = program::symbols;

std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float from_bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// What a routine leaves that the leaf must leave alike (not the clock).
struct Outcome {
    // The context's odd_fpr_view is cleared by Rig::run and is not compared, because it is a host
    // pointer and not a result of the routine.
    zadezo_context ctx{};
    std::uint32_t budget = 0;
    std::uint64_t retired = 0, slice = 0;
    std::uint32_t last_pc = 0, last_word = 0;
    std::uint8_t in_delay_slot = 0, last_was_branch = 0;
    bool handled = true;
};

// The assertions here are fatal, but a fatal assertion only leaves this function, so callers that
// loop must test HasFatalFailure themselves. The refusal check comes first: a leaf that declined
// has no result worth comparing register by register.
void expect_same(const Outcome& native, const Outcome& translated, const std::string& what) {
    ASSERT_TRUE(native.handled) << what;
    for (int r = 0; r < 32; ++r) ASSERT_EQ(native.ctx.gpr[r], translated.ctx.gpr[r]) << what << ": r" << r;
    for (int f = 0; f < 32; ++f) ASSERT_EQ(native.ctx.fpr[f], translated.ctx.fpr[f]) << what << ": f" << f;
    ASSERT_EQ(native.ctx.hi, translated.ctx.hi) << what;
    ASSERT_EQ(native.ctx.lo, translated.ctx.lo) << what;
    ASSERT_EQ(native.ctx.fcsr, translated.ctx.fcsr) << what << ": FCSR";
    ASSERT_EQ(native.budget, translated.budget) << what << ": budget";
    ASSERT_EQ(native.retired, translated.retired) << what << ": retired";
    ASSERT_EQ(native.slice, translated.slice) << what << ": slice";
    ASSERT_EQ(native.last_pc, translated.last_pc) << what << ": last PC";
    ASSERT_EQ(native.last_word, translated.last_word) << what << ": last word";
    ASSERT_EQ(native.in_delay_slot, translated.in_delay_slot) << what << ": delay slot";
    ASSERT_EQ(native.last_was_branch, translated.last_was_branch) << what << ": branch flag";
}

// One RAM image and one timing record serve both the native leaf and the translated routine. Each
// test builds its starting registers from `base`, and `run` puts the timing record back
// afterwards, so the two sides start alike whichever goes first.
struct Rig {
    std::vector<std::uint8_t> ram = testing::cartridge_resident_ram();
    // Bound to the RAM's buffer, so `ram` has to be declared before it and must not be resized
    // during the rig's life.
    test_support::TimingRig timing{ram.data()};
    const console::RenderHookAddresses& hooks = console::linked_render_hook_addresses();
    zadezo_context base{};

    Rig() {
        // FR gives the 32 floating-point registers their full 64-bit form and CU1 makes the
        // floating-point unit usable. Status is set before the call below, which works from it.
        base.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(base);
        // Registers the routines do not write keep these, so a stray write shows.
        for (int r = 1; r < 32; ++r) base.gpr[r] = 0x1111'0000'0000'0000ull * (r % 7) + r;
        // fpr[5] starts as 0xABCD'0000'0000'0005, for instance. As the comparison takes whole
        // registers, a single-precision result that disturbs or clears the upper half differently
        // from the translated routine is caught.
        for (int f = 0; f < 32; ++f) base.fpr[f] = 0xABCD'0000'0000'0000ull + f;
        // A 32-bit address sits sign-extended in a 64-bit register, so the stack pointer is
        // 0xFFFF'FFFF'8030'0000 here.
        base.gpr[29] = execution::sign_extend_32(0x8030'0000u);
        // The initialiser runs on a copy, so the registers it changes do not reach `base`; what is
        // kept of the call is the tables it builds in `ram`. They must exist before a leaf or
        // `sine_word` reads them.
        zadezo_context init = base;
        program::fn_maths_init(ram.data(), &init);   // outside the budget state: the slow path
        budget_state(1'000'000);
    }
    // Sets the timing record to the state in which the leaves are compared. The Status and epoch
    // recorded here have to agree with the context and the device, so both are copied from the rig
    // and not written as constants.
    void budget_state(std::uint32_t budget) {
        execution::CpuTimingState& s = timing.s;
        s.budget_mode = 1;
        s.budget_armed = 1;
        s.inline_blocks = 1;
        s.budget = budget;
        s.expected_status = base.status;
        s.epoch = timing.device_epoch;
        // The last-instruction fields start from fixed values. A leaf that forgets to record its
        // own last PC would leave 0x8000'0400 and fail the comparison.
        s.last_pc = 0x8000'0400;
        s.last_word = 0x0C01'2345;   // a jal
        s.last_was_branch = 1;
        s.in_delay_slot = 0;
    }
    zadezo_context with(void (*setup)(zadezo_context&)) const {
        zadezo_context ctx = base;
        execution::apply_float_register_mode(ctx);
        setup(ctx);
        return ctx;
    }
    // Runs `body` on its own copy of the context, gathers what it left, then puts the timing
    // record back. RAM is neither restored nor compared, so a body that wrote to it would change
    // what later runs see.
    template <typename Run>
    Outcome run(zadezo_context ctx, Run&& body) {
        // The parameter is a fresh copy whose view pointer still has the value it had in the
        // caller's context, so it is set up again for this copy before the body uses odd
        // registers.
        execution::apply_float_register_mode(ctx);
        // Without this copy the second of two compared routines would start with the budget and
        // counters the first had already charged.
        const execution::CpuTimingState saved = timing.s;
        Outcome o;
        o.handled = body(ctx);
        const execution::CpuTimingState& s = timing.s;
        o.ctx = ctx;
        // The outcome outlives the local context, so it must not carry a view pointer that was set
        // up for it.
        o.ctx.odd_fpr_view = nullptr;
        o.budget = s.budget;
        o.retired = s.retired;
        o.slice = s.slice;
        o.last_pc = s.last_pc;
        o.last_word = s.last_word;
        o.in_delay_slot = s.in_delay_slot;
        o.last_was_branch = s.last_was_branch;
        timing.s = saved;
        return o;
    }
    // A translated routine has no way to decline, so its outcome counts as handled.
    Outcome translated(void (*routine)(std::uint8_t*, zadezo_context*), const zadezo_context& ctx) {
        return run(ctx, [&](zadezo_context& c) {
            routine(ram.data(), &c);
            return true;
        });
    }
    // Turns the table's guest address into an offset in RAM by taking off 0x8000'0000, then steps
    // four bytes per entry. Index 1024 therefore reads at byte 4096 of the table. The plain copy
    // works because RAM holds words in the host's order.
    std::uint32_t sine_word(std::uint32_t index) const {
        std::uint32_t w;
        std::memcpy(&w, ram.data() + (hooks.sine_table - 0x8000'0000u) + 4 * index, 4);
        return w;
    }
};

// Replaces four bytes of register n and leaves its other half alone. Even registers are reached
// through the array, register 12 at byte 96; odd ones go through the view, so
// apply_float_register_mode must have run on this very context first.
void set_f(zadezo_context& ctx, std::uint32_t n, float value) {
    const std::uint32_t b = bits(value);
    auto* cells = reinterpret_cast<std::uint8_t*>(ctx.fpr);
    std::memcpy((n & 1) ? reinterpret_cast<std::uint8_t*>(ctx.odd_fpr_view) + 8 * (n - 1) : cells + 8 * n, &b, 4);
}

TEST(MathLeaves, TheCartridgesRoutinesAndTablesAreWhereTheGameHasThem) {
    Rig rig;
    const console::RenderHookAddresses& r0 = zvk_us_r0_render_hooks();
    EXPECT_EQ(rig.hooks.game_cosf, r0.game_cosf);
    EXPECT_EQ(rig.hooks.game_sinf, r0.game_sinf);
    EXPECT_EQ(rig.hooks.game_arctanf, r0.game_arctanf);
    EXPECT_EQ(rig.hooks.game_math_diff_angle, r0.game_math_diff_angle);
    EXPECT_EQ(rig.hooks.sine_table, r0.sine_table);
    EXPECT_EQ(rig.hooks.arctan_table, r0.arctan_table);
    // The first and the last camera site are compared here; the sites between them are not.
    EXPECT_EQ(rig.hooks.camera_trig_site0, r0.camera_trig_site0);
    EXPECT_EQ(rig.hooks.camera_trig_site11, r0.camera_trig_site11);
    // The built quarter wave: sin 0 and sin(pi/2) within a float's step, sin(pi/4) alike.
    EXPECT_EQ(rig.sine_word(0), 0u);
    // One entry covers 16 angle units, so entry 1024 is angle 0x4000, a quarter turn, and entry
    // 512 is 0x2000, an eighth.
    EXPECT_NEAR(from_bits(rig.sine_word(1024)), 1.0f, 1e-6f);
    EXPECT_NEAR(from_bits(rig.sine_word(512)), std::sqrt(0.5f), 1e-6f);
}

TEST(MathLeaves, SineAndCosineLeaveWhatTheTranslatedRoutinesLeaveForEveryAngle) {
    Rig rig;
    // The counter is wider than the angle on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (std::uint32_t angle = 0; angle <= 0xFFFF; ++angle) {
        for (const bool cosine : {false, true}) {
            zadezo_context ctx = rig.base;
            execution::apply_float_register_mode(ctx);
            // The game passes angles in a full register; bits above the 16 change nothing.
            ctx.gpr[4] = execution::sign_extend_32(angle | ((angle & 1) ? 0xFFFF'0000u : 0u));
            const Outcome t = rig.translated(cosine ? &program::fn_game_cosf : &program::fn_game_sinf, ctx);
            const Outcome n = rig.run(ctx, [&](zadezo_context& c) {
                return native_sin_cos(rig.hooks, rig.ram.data(), &c, cosine);
            });
            expect_same(n, t, (cosine ? "cos " : "sin ") + std::to_string(angle));
            // Stops at the first mismatch; otherwise one wrong instruction count could be reported
            // for each of the 131,072 runs.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(MathLeaves, ArcTangentLeavesWhatTheTranslatedRoutineLeavesOverAGrid) {
    Rig rig;
    // Pairing the list with itself gives zero over zero with each mix of signs, equal magnitudes,
    // and ratios far above and far below one.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 3.0f, -3.0f, 1e-3f, -1e-3f, 1e-30f, 7.25f, -1048576.0f,
                            1048576.0f, 0.70710678f, 123.456f, -2.5e-7f};
    std::size_t cases = 0;
    for (const float x : values)
        for (const float y : values) {
            zadezo_context ctx = rig.base;
            execution::apply_float_register_mode(ctx);
            set_f(ctx, 12, x);
            set_f(ctx, 14, y);
            ctx.fcsr = (cases & 1) ? 0x0080'0000u : 0;   // the condition bit as the caller left it
            const Outcome t = rig.translated(&program::fn_game_arctanf, ctx);
            const Outcome n = rig.run(ctx, [&](zadezo_context& c) { return native_arctanf(rig.hooks, rig.ram.data(), &c); });
            expect_same(n, t, "arctan(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            if (::testing::Test::HasFatalFailure()) return;
            ++cases;
        }
    // The list has 17 values, so 289 pairs; adding a value means changing this count too.
    EXPECT_EQ(cases, 17u * 17u);
}

TEST(MathLeaves, DiffAngleLeavesWhatTheTranslatedRoutineLeavesForItsPairs) {
    Rig rig;
    // Chosen around the half turn, where the sign of the result changes, with registers that have
    // bits above the low 16 set. The 13 values make 169 ordered pairs, so each difference is also
    // taken the other way round.
    const std::uint32_t angles[] = {0, 1, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x1'0000, 0x4000, 0xC000, 0x1234,
                                    0xFFFF'8000u, 0xFFFF'FFFFu};
    for (const std::uint32_t a0 : angles)
        for (const std::uint32_t a1 : angles) {
            zadezo_context ctx = rig.base;
            execution::apply_float_register_mode(ctx);
            ctx.gpr[4] = execution::sign_extend_32(a0);
            ctx.gpr[5] = execution::sign_extend_32(a1);
            const Outcome t = rig.translated(&program::fn_game_math_diff_angle, ctx);
            const Outcome n =
                rig.run(ctx, [&](zadezo_context& c) { return native_math_diff_angle(rig.hooks, rig.ram.data(), &c); });
            expect_same(n, t, "diff(" + std::to_string(a0) + ", " + std::to_string(a1) + ")");
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// The edge list: what each leaf answers and charges, and when it refuses.
TEST(MathLeaves, TheEdgeCases) {
    Rig rig;
    const auto diff = [&](std::uint32_t a0, std::uint32_t a1) {
        zadezo_context ctx = rig.base;
        execution::apply_float_register_mode(ctx);
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        return rig.run(ctx, [&](zadezo_context& c) { return native_math_diff_angle(rig.hooks, rig.ram.data(), &c); });
    };
    // Stays the right starting figure for the charges below, because `run` restores the timing
    // record after each call.
    const std::uint32_t budget = rig.timing.s.budget;
    // A half turn keeps the sign of its direction: 0 to 0x8000 answers -0x8000 and costs 7, while
    // 0x8000 to 0 answers +0x8000 and costs 10 by a path that ends two instructions later. The
    // signed 64-bit view checks that the answer is sign-extended over the whole register.
    const Outcome up = diff(0, 0x8000);
    EXPECT_EQ(static_cast<std::int64_t>(up.ctx.gpr[2]), -0x8000);
    EXPECT_EQ(budget - up.budget, 7u);
    EXPECT_EQ(up.last_pc, 0x8004'9DACu);
    const Outcome down = diff(0x8000, 0);
    EXPECT_EQ(down.ctx.gpr[2], 0x8000u);
    EXPECT_EQ(budget - down.budget, 10u);
    EXPECT_EQ(down.ctx.gpr[1], 1u) << "at";
    EXPECT_EQ(down.last_pc, 0x8004'9DB4u);

    zadezo_context zero = rig.base;
    execution::apply_float_register_mode(zero);
    set_f(zero, 12, 0.0f);
    set_f(zero, 14, 0.0f);
    // Two zero arguments have no direction, yet the leaf still handles them: it answers angle 0,
    // leaves the condition bit set and charges 9.
    const Outcome origin = rig.run(zero, [&](zadezo_context& c) { return native_arctanf(rig.hooks, rig.ram.data(), &c); });
    ASSERT_TRUE(origin.handled);
    EXPECT_EQ(origin.ctx.gpr[2], 0u);
    EXPECT_NE(origin.ctx.fcsr & 0x0080'0000u, 0u) << "the condition bit";
    EXPECT_EQ(budget - origin.budget, 9u);

    zadezo_context quarter = rig.base;
    execution::apply_float_register_mode(quarter);
    // The quarter turn is where the mirrored half begins. Its low 14 bits are 0, mirroring gives
    // 0x4000 - 0 = 0x4000, and dividing by 16 gives index 1024, so the table needs 1,025 entries
    // and not 1,024.
    quarter.gpr[4] = 0x4000;
    const Outcome top = rig.run(quarter, [&](zadezo_context& c) { return native_sin_cos(rig.hooks, rig.ram.data(), &c, false); });
    EXPECT_EQ(top.ctx.gpr[8], 4u * 1024u) << "index 1024, the last entry";
    EXPECT_EQ(static_cast<std::uint32_t>(top.ctx.fpr[0]), rig.sine_word(1024));

    // Refusals change nothing: a budget at the largest charge, a non-finite argument, a context
    // whose Status is not the expected one, another RAM, a descriptor without the routines.
    struct Refusal {
        // More than a label: the loop below skips the sine check for names that contain
        // "argument", so a new entry's wording matters.
        const char* name;
        void (*prepare)(Rig&, zadezo_context&);
    };
    const Refusal refusals[] = {
        {"budget at the sine's largest charge", [](Rig& r, zadezo_context&) { r.timing.s.budget = 20; }},
        {"budget state off", [](Rig& r, zadezo_context&) { r.timing.s.budget_armed = 0; }},
        {"Status changed", [](Rig&, zadezo_context& c) { c.status ^= 1; }},
        {"event epoch moved", [](Rig& r, zadezo_context&) { r.timing.device_epoch += 1; }},
        {"NaN argument", [](Rig&, zadezo_context& c) { set_f(c, 14, std::numeric_limits<float>::quiet_NaN()); }},
        {"infinite argument", [](Rig&, zadezo_context& c) { set_f(c, 12, -std::numeric_limits<float>::infinity()); }},
        {"FR = 0", [](Rig&, zadezo_context& c) {
             c.status &= ~execution::status_fr_bit;
             // The view depends on the FR bit, so it is set up again after the bit is cleared.
             execution::apply_float_register_mode(c);
         }},
    };
    for (const Refusal& r : refusals) {
        zadezo_context ctx = rig.base;
        execution::apply_float_register_mode(ctx);
        // These finite values are set before `prepare` runs, so that the two argument cases can
        // overwrite one of them.
        set_f(ctx, 12, 1.5f);
        set_f(ctx, 14, -2.0f);
        ctx.gpr[4] = 0x1234;
        r.prepare(rig, ctx);
        const zadezo_context before = ctx;
        const execution::CpuTimingState timing = rig.timing.s;
        EXPECT_FALSE(native_arctanf(rig.hooks, rig.ram.data(), &ctx)) << r.name;
        // The sine and cosine take their angle from an integer register, so a non-finite float
        // argument is no reason for them to refuse.
        if (std::string_view(r.name).find("argument") == std::string_view::npos) {
            EXPECT_FALSE(native_sin_cos(rig.hooks, rig.ram.data(), &ctx, true)) << r.name;
        }
        // Compares the context byte for byte, so a leaf that wrote a register before it declined
        // is caught.
        EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << r.name;
        EXPECT_EQ(rig.timing.s.budget, timing.budget) << r.name;
        EXPECT_EQ(rig.timing.s.retired, timing.retired) << r.name;
        rig.timing.s = timing;
        rig.timing.device_epoch = timing.epoch;
    }
    rig.timing.s.budget = 10;
    zadezo_context ctx = rig.base;
    EXPECT_FALSE(native_math_diff_angle(rig.hooks, rig.ram.data(), &ctx)) << "10 left is not more than 10";
    rig.timing.s.budget = 1'000;
    std::vector<std::uint8_t> other(execution::rdram_size);
    EXPECT_FALSE(native_math_diff_angle(rig.hooks, other.data(), &ctx)) << "RAM of another record";
    const console::RenderHookAddresses none{"zvk-us-r0"};
    EXPECT_FALSE(native_math_diff_angle(none, rig.ram.data(), &ctx));
    EXPECT_FALSE(native_sin_cos(none, rig.ram.data(), &ctx, false));
    EXPECT_FALSE(native_arctanf(none, rig.ram.data(), &ctx));
}

TEST(MathLeaves, TheCameraSitesAreTheTwelveWithTheCameraValue) {
    Rig rig;
    const console::RenderHookAddresses& h = rig.hooks;
    // `first` goes with sites 0 and 5 below and `second` with sites 8 and 11; a site is accepted
    // only with its own record.
    constexpr std::uint32_t first = 0x800F'2A08, second = 0x800F'AF78, value = 0x800F'A638;
    EXPECT_TRUE(is_camera_trig_call(h, true, h.game_sinf, h.camera_trig_site0, value, first));
    EXPECT_TRUE(is_camera_trig_call(h, true, h.game_cosf, h.camera_trig_site5, value, first));
    EXPECT_TRUE(is_camera_trig_call(h, true, h.game_sinf, h.camera_trig_site8, value, second));
    EXPECT_TRUE(is_camera_trig_call(h, true, h.game_cosf, h.camera_trig_site11, value, second));
    // From here each refused call differs from the first accepted one in a single argument, so
    // each shows that its argument is really tested.
    EXPECT_FALSE(is_camera_trig_call(h, false, h.game_sinf, h.camera_trig_site0, value, first)) << "fixes off";
    EXPECT_FALSE(is_camera_trig_call(h, true, h.game_sinf, h.camera_trig_site0, value + 4, first)) << "another a2";
    EXPECT_FALSE(is_camera_trig_call(h, true, h.game_cosf, h.camera_trig_site0, value, first)) << "a sine site";
    EXPECT_FALSE(is_camera_trig_call(h, true, h.game_sinf, h.camera_trig_site0, value, second)) << "another record";
    EXPECT_FALSE(is_camera_trig_call(h, true, h.game_arctanf, h.camera_trig_site0, value, first));
    EXPECT_FALSE(is_camera_trig_call(h, true, h.game_sinf, h.camera_trig_site0 + 4, value, first));

    // The interpolated sine between the steps, mirrored and negated as the table is.
    for (const std::uint32_t angle : {0x0000u, 0x0008u, 0x1234u, 0x3FFFu, 0x4000u, 0x5678u, 0x9ABCu, 0xC3D5u, 0xFFFFu}) {
        const std::optional<float> s = interpolated_sine(h, rig.ram.data(), execution::rdram_size, angle);
        // Fatal, because the lines below read the optional, which would be undefined if it were
        // empty.
        ASSERT_TRUE(s) << angle;
        EXPECT_NEAR(*s, std::sin(angle * 2 * M_PI / 65536.0), 2e-5) << angle;
        // Folds the angle into the first quarter, as the table holds only that. 0x5678 has low
        // bits 0x1678 and lies in a mirrored quarter, so it becomes 0x4000 - 0x1678 = 0x2988; bit
        // 0x8000 then only decides the sign.
        std::uint32_t q = angle & 0x3FFF;
        if (angle & 0x4000) q = 0x4000 - q;
        // A multiple of 16 falls on an entry, where interpolation must add nothing, so equality is
        // exact. Among the listed angles 0x0000 and 0x4000 get here, reading entries 0 and 1024.
        if ((q & 0xF) == 0) {
            const float table = from_bits(rig.sine_word(q >> 4));
            EXPECT_EQ(*s, (angle & 0x8000) ? -table : table) << "a whole step is the table's " << angle;
        }
    }
    // The buffer is the same one that served 0x1234 above; only the stated size is smaller, so the
    // bound must come from that argument.
    EXPECT_FALSE(interpolated_sine(h, rig.ram.data(), 0x8'0000, 0x1234)) << "a table outside RAM";
}

}  // namespace
}  // namespace zvk::game
