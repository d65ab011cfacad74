// The flight time step over a ship, its records and a flight overlay copy in RAM, the guest
// routines played by the tests between the scopes' begin and end; and the timing records over
// the cartridge's resident data.

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "game/native/flight_timing.h"
#include "game/native/testing/cartridge_ram.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

// The overlay copy takes 0x1AF20 bytes and so ends at 0x8021AF20, well below the ship. The records
// from the ship up stand 0x100 bytes apart, and the highest offset the tests use in one is 0xA6,
// so a write to one record never reaches the next.
constexpr std::uint32_t overlay_base = 0x8020'0000;
constexpr std::uint32_t ship = 0x8030'0000, control = 0x8030'0100, descriptor = 0x8030'0200, record = 0x8030'0300;
constexpr std::uint32_t header = 0x8030'0400, other = 0x8030'0500;
// The speed and velocity constants differ enough to show which one an edit read: two frames of the
// first give 0.81, two of the second 0.9604.
constexpr float speed_decay = 0.9f, fall_decay = 0.95f, velocity_decay = 0.98f;

// Floats cross guest memory and registers as raw words, so both helpers keep the bit pattern and
// convert no value.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// `memory`, `session` and `overlay` point into the other members, so a rig is used where it was
// built and not copied. `ram` is declared before `memory` because the context is built over its
// bytes. As set up, every check of prepare_flight_step holds, and a test breaks just the condition
// it is about.
struct FlightRig {
    std::vector<std::uint8_t> ram = testing::cartridge_resident_ram();
    GameMemoryContext memory{{ram.data(), ram.size()}, true};
    execution::CpuTimingState timing{};
    execution::GuestProgress progress;
    std::set<std::uint32_t> published{flight::section};
    // Indexed by section: row 3 is the flight overlay's live address, and the rows at 0 are not
    // used by these tests.
    std::array<std::uint32_t, 4> live{0, 0, 0, overlay_base};
    std::array<execution::SectionRecord, 4> sections{};
    FlightTimingSession session;
    FlightOverlay overlay;
    zadezo_context ctx{};

    FlightRig() {
        timing.budget_mode = 1;
        // 0x1AF20 bytes is the smallest overlay the step accepts; four bytes fewer leave it
        // inactive, as the "overlay too small" case shows.
        sections[flight::section] = {0x20'0000, overlay_base, 0, 0x1AF20, 0, 0, 1};
        session.timing = &timing;
        session.progress = &progress;
        session.published = &published;
        overlay = {&published, live, sections, ram.data(), flight::section};
        // FR gives the guest its 32 full float registers and CU1 enables the float unit. The
        // status is written first because applying the mode takes nothing but the context.
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        put_float(overlay_base + flight::speed_decay_base, speed_decay);
        put_float(overlay_base + flight::death_fall_decay_base, fall_decay);
        put_float(overlay_base + flight::velocity_decay_base, velocity_decay);
        // The overlay's four globals must agree with the ship: `actor` is the address passed in
        // a0, and `control` equals the pointer at ship + 0x68 written below. A mismatch in either
        // keeps the step inactive.
        put(overlay_base + flight::actor, ship);
        put(overlay_base + flight::control, control);
        put(overlay_base + flight::descriptor, descriptor);
        put(overlay_base + flight::record, record);
        memory.write_u16(ship + 0x48, flight::ship_kind);
        put(ship + 0x68, control);
        // Powers of two, so doubling and halving them is exact and the tests can compare the moves
        // with EXPECT_EQ.
        set_velocity(1.0f, 0.5f, 0.25f);
        // The speed of 10 lies between the descriptor's limits, the maximum 40 at +0x24 and the
        // minimum 5 at +0x25, so no limit acts unless a test asks for it.
        put_float(control + 0x20, 10.0f);
        // A nonzero halfword here is a living ship; tests write 0 to get a dying one, whose
        // velocity decays and falls.
        memory.write_u16(control + 0xA6, 100);
        memory.write_u8(descriptor + 0x24, 40);
        memory.write_u8(descriptor + 0x25, 5);
        // The death mode 1 and the movement mode 5 are both required: 0 in the first or 4 in the
        // second leaves the step inactive.
        memory.write_u8(record + 0x2A, 1);
        memory.write_u8(record + 0x2B, 5);
    }

    void put(std::uint32_t a, std::uint32_t v) { testing::write_word(memory, a, v); }
    void put_float(std::uint32_t a, float f) { put(a, bits(f)); }
    float get_float(std::uint32_t a) const { return from_bits(memory.read_u32(a)); }
    void set_velocity(float x, float y, float z) {
        put_float(ship + 0x1C, x);
        put_float(ship + 0x20, y);
        put_float(ship + 0x24, z);
    }
    std::array<float, 3> velocity() const { return {get_float(ship + 0x1C), get_float(ship + 0x20), get_float(ship + 0x24)}; }
    // The heading is the ship's first halfword, read as signed so that a turn to the left from 0
    // compares as -1,000 and not 64,536.
    std::int16_t yaw() const { return static_cast<std::int16_t>(memory.read_u16(ship)); }

    // A 64-bit guest register holds a 32-bit value sign-extended, so the ship's address becomes
    // 0xFFFFFFFF80300000 and a frame step of -3 stays negative.
    void set_args(std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
        ctx.gpr[4] = execution::sign_extend_32(a0);
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[7] = execution::sign_extend_32(a3);
    }
    /// One dispatched call of `address` with the scope around `routine` (the guest's own work).
    void call(std::uint32_t address, std::uint32_t a0, std::uint32_t a1, const std::function<void()>& routine = {}) {
        // The arguments go in before `begin`, which reads them from the context. `end` runs only
        // when `begin` answered true, and an exception from `begin` or `routine` skips it.
        set_args(a0, a1);
        FlyingMotionScope scope(session, ctx, address);
        const bool acted = scope.begin(memory);
        if (routine) routine();
        if (acted) scope.end(memory, overlay);
    }
    /// game.objMoveXYZ for `actor` with the displacement; answers a1..a3 as the routine sees them.
    std::array<float, 3> move_call(std::uint32_t actor, std::array<float, 3> d) {
        // The displacement travels as float bits in integer registers, where the scope rewrites it
        // in place. The registers are read after `end`, so the result also depends on `end`
        // leaving a1 to a3 as `begin` set them.
        set_args(actor, bits(d[0]), bits(d[1]), bits(d[2]));
        FlyingMotionScope scope(session, ctx, flight::obj_move_xyz);
        if (scope.begin(memory)) scope.end(memory, overlay);
        return {from_bits(static_cast<std::uint32_t>(ctx.gpr[5])), from_bits(static_cast<std::uint32_t>(ctx.gpr[6])),
                from_bits(static_cast<std::uint32_t>(ctx.gpr[7]))};
    }
    /// A squaddie control call with frame step `step`: prepare squaddie, then `body`.
    void squaddie(std::int32_t step, const std::function<void()>& body) {
        // The outer call owns the step and puts it in the slot; the nested prepare call then fills
        // and activates it. Whatever `body` calls finds that step through the slot, so the flight
        // routines have to be called from inside `body`.
        call(flight::squaddie_control, ship, static_cast<std::uint32_t>(step), [&] {
            call(flight::prepare_squaddie, ship, 0);
            body();
        });
    }
    // The step lives in the outermost scope, so the pointer may be followed only inside a
    // `squaddie` body; outside one it is null.
    FlightStep* current() const { return *current_flying_motion_slot(); }
};

// With the nominal step 3, a frame step of 6 gives 6 / 3 = 2. The cases without a factor still
// have a step in the slot, with factor 0 and inactive, which is why the body can read it without a
// null check.
TEST(FlightTimeStep, TheFactorIsTheFrameStepOverTheNominalStepOnlyUnderTheBudget) {
    struct Case {
        const char* what;
        bool budget;
        bool time_step;
        std::int32_t step;
        float factor;
        bool active;
    };
    const Case cases[] = {
        {"budget off", false, true, 6, 0, false},
        {"frame step 0", true, true, 0, 0, false},
        {"frame step negative", true, true, -3, 0, false},
        {"time step switched off", true, false, 6, 0, false},
        {"nominal step", true, true, 3, 1, true},
        {"doubled step", true, true, 6, 2, true},
    };
    for (const Case& c : cases) {
        FlightRig rig;
        rig.timing.budget_mode = c.budget ? 1 : 0;
        rig.session.time_step = c.time_step;
        // No case expects -1, so a body that never ran would fail the comparison.
        float factor = -1;
        bool active = false;
        rig.squaddie(c.step, [&] {
            factor = rig.current()->factor;
            active = rig.current()->active != 0;
        });
        EXPECT_EQ(factor, c.factor) << c.what;
        EXPECT_EQ(active, c.active) << c.what;
        EXPECT_EQ(rig.current(), nullptr) << c.what << ": the slot is given back";
    }
}

TEST(FlightTimeStep, WithoutAFactorNoFlightValueChanges) {
    for (const std::int32_t step : {0, -1}) {
        FlightRig rig;
        // With a factor this target would turn the ship by its limit of 1,000. The guest's turn is
        // empty here, so the heading must stay where it was.
        rig.memory.write_u16(overlay_base + flight::turn_target, 30'000);
        // The whole RAM is kept, so a stray write anywhere shows and not just one to the fields a
        // test knows of.
        const std::vector<std::uint8_t> before = rig.ram;
        std::array<float, 3> moved{};
        rig.squaddie(step, [&] {
            rig.call(flight::turn, ship, 0);
            // With a factor, and no drag, the edit would bring the saved 10 back and scale the x
            // velocity by 10 / 12.
            rig.call(flight::move, ship, 0, [&] { rig.put_float(control + 0x20, 12.0f); });
            rig.call(flight::collision_move, ship, 0, [&] { moved = rig.move_call(ship, {1.0f, 0.5f, 0.25f}); });
        });
        EXPECT_EQ(rig.get_float(control + 0x20), 12.0f) << "the guest's own speed stays";
        // 12 was the guest's own write; putting the start value back leaves only what the scopes
        // wrote for the comparison with `before`.
        rig.put_float(control + 0x20, 10.0f);
        EXPECT_EQ(rig.ram, before) << "step " << step;
        EXPECT_EQ(moved, (std::array<float, 3>{1.0f, 0.5f, 0.25f}));
    }
}

TEST(FlightTimeStep, FactorOneGivesTheGuestsOwnPerFrameAmounts) {
    FlightRig rig;
    // A dying ship: its saved velocity decays once, falls one unit, and the move is the velocity.
    rig.memory.write_u16(control + 0xA6, 0);
    rig.memory.write_u16(control + 0x44, 100);   // spin yaw
    rig.memory.write_u16(overlay_base + flight::turn_target, 1'500);
    std::array<float, 3> moved{};
    // Frame step 3 over the nominal 3 is factor 1. That path multiplies by the decay once without
    // a power, so the expectations below can be exact.
    rig.squaddie(3, [&] {
        rig.call(flight::turn, ship, 0);
        rig.call(flight::update_animation, 12, 0);
        rig.call(flight::collision_move, ship, 0, [&] {
            // The guest passes the velocity itself as its displacement. That is the case the edit
            // recognises and answers with the integrated displacement; another displacement is
            // just multiplied by the factor.
            const std::array<float, 3> v = rig.velocity();
            moved = rig.move_call(ship, v);
        });
    });
    const std::array<float, 3> v = rig.velocity();
    EXPECT_EQ(v[0], 1.0f * velocity_decay);
    EXPECT_EQ(v[1], 0.5f - 1.0f);
    EXPECT_EQ(v[2], 0.25f * velocity_decay);
    EXPECT_EQ(moved, v) << "displacement = velocity";
    EXPECT_EQ(rig.yaw(), 1'000 + 100) << "the heading limit is 1,000 and the spin one frame's";
}

TEST(FlightTimeStep, ADoubledStepMovesTwiceAsFarAndDecaysTwice) {
    FlightRig rig;
    std::array<float, 3> moved{};
    rig.squaddie(6, [&] {
        // A living ship keeps its velocity, so the displacement is twice (1, 0.5, 0.25).
        rig.call(flight::collision_move, ship, 0, [&] { moved = rig.move_call(ship, rig.velocity()); });
    });
    EXPECT_EQ(moved, (std::array<float, 3>{2.0f, 1.0f, 0.5f}));

    FlightRig dying;
    dying.memory.write_u16(control + 0xA6, 0);
    dying.squaddie(6, [&] {
        dying.call(flight::update_animation, 12, 0);
        dying.call(flight::collision_move, ship, 0, [&] { moved = dying.move_call(ship, dying.velocity()); });
    });
    const std::array<float, 3> v = dying.velocity();
    // Here the decay is raised to the power 2, which may round differently from two products, so
    // the comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(v[0], velocity_decay * velocity_decay);
    EXPECT_FLOAT_EQ(v[1], 0.5f - 2.0f);
    // The decay summed over both frames, and the fall of two frames under one unit of gravity.
    EXPECT_FLOAT_EQ(moved[0], velocity_decay + velocity_decay * velocity_decay);
    // Frame by frame, y is -0.5 and then -1.5, which sums to -2. The final velocity times the
    // factor would give -3, and x would be 1.9208 instead of 0.98 + 0.9604 = 1.9404.
    EXPECT_FLOAT_EQ(moved[1], (0.5f - 1.0f) + (0.5f - 2.0f));
}

// The difference is taken as a signed 16-bit angle and then limited to 1,000 times the factor.
// 40,000 - 0 wraps to -25,536 and is limited to -1,000; limited first, it would turn +1,000, the
// long way round. From 0xFF00 to 0x0100 the wrapped difference is 512, inside the limit, so the
// target is reached.
TEST(FlightTimeStep, TurnsWrapBeforeTheyAreLimited) {
    struct Case {
        const char* what;
        std::uint16_t yaw, target;
        std::int32_t step;
        std::int16_t expected;
    };
    const Case cases[] = {
        {"40,000 ahead is 25,536 behind", 0, 40'000, 3, -1'000},
        {"within the limit", 100, 600, 3, 600},
        {"doubled limit", 0, 5'000, 6, 2'000},
        {"across the wrap", 0xFF00, 0x0100, 3, 0x0100},
    };
    for (const Case& c : cases) {
        FlightRig rig;
        rig.memory.write_u16(ship, c.yaw);
        rig.memory.write_u16(overlay_base + flight::turn_target, c.target);
        // The guest leaves 7 as the heading. The edit starts again from the heading saved before
        // the routine; starting from 7, the first case would end at -993.
        rig.squaddie(c.step, [&] { rig.call(flight::turn, ship, 0, [&] { rig.memory.write_u16(ship, 7); }); });
        EXPECT_EQ(rig.yaw(), c.expected) << c.what;
    }
}

TEST(FlightTimeStep, OnlyTheShipsOwnMoveDuringACollisionMoveIsScaled) {
    FlightRig rig;
    std::array<float, 3> ship_move{}, other_move{}, outside{};
    rig.squaddie(6, [&] {
        // The step is active here, but no collision move is running, so even the ship's own move
        // passes through unchanged.
        outside = rig.move_call(ship, {1.0f, 1.0f, 1.0f});
        rig.call(flight::collision_move, ship, 0, [&] {
            // The displacement equals the ship's velocity on purpose: the object's address
            // decides, not the values.
            other_move = rig.move_call(other, {1.0f, 0.5f, 0.25f});
            ship_move = rig.move_call(ship, {3.0f, 3.0f, 3.0f});
        });
    });
    EXPECT_EQ(outside, (std::array<float, 3>{1.0f, 1.0f, 1.0f})) << "no collision move in progress";
    EXPECT_EQ(other_move, (std::array<float, 3>{1.0f, 0.5f, 0.25f})) << "another object";
    EXPECT_EQ(ship_move, (std::array<float, 3>{6.0f, 6.0f, 6.0f})) << "not the velocity: scaled by the factor";
}

// At factor 2 the decay is 0.9 x 0.9 = 0.81. A saved speed of 10 becomes 8.1, 60 becomes 48.6 and
// is held at the maximum 40, and 2 without drag is raised to the minimum 5.
TEST(FlightTimeStep, MoveRecomputesTheSpeedWithinTheDescriptorsLimits) {
    struct Case {
        const char* what;
        // `threshold` goes to record + 0x10, where 1 brings the drag in and 0 leaves it out.
        // `saved` is the speed before the guest's routine and `produced` the speed it wrote.
        float threshold, saved, produced, expected;
    };
    const Case cases[] = {
        {"no drag: the saved speed", 0, 10, 12, 10},
        {"drag: decayed by the factor", 1, 10, 9, 10 * speed_decay * speed_decay},
        {"drag above the maximum", 1, 60, 9, 40},
        {"below the minimum", 0, 2, 9, 5},
    };
    for (const Case& c : cases) {
        FlightRig rig;
        rig.put_float(record + 0x10, c.threshold);
        rig.put_float(control + 0x20, c.saved);
        rig.squaddie(6, [&] { rig.call(flight::move, ship, 0, [&] { rig.put_float(control + 0x20, c.produced); }); });
        EXPECT_FLOAT_EQ(rig.get_float(control + 0x20), c.expected) << c.what;
        // The guest's velocity belongs to the speed it produced, so the edit rescales x by
        // corrected over produced: 10 / 12 without drag, 8.1 / 9 = 0.9 with it.
        EXPECT_FLOAT_EQ(rig.velocity()[0], 1.0f * c.expected / c.produced) << c.what << ": x follows the speed";
        EXPECT_EQ(rig.velocity()[1], 0.5f) << c.what << ": y stays";
    }
}

TEST(FlightTimeStep, AccelerationIsScaledOnlyInsideAccelerateOrDrag) {
    FlightRig rig;
    float inside = 0, outside = 0;
    const auto smooth = [&](float& out) {
        // The routine returns its float in f0. Only the four bytes of the single are copied in and
        // out, and they are read back after the scope's end so that its scaling is included.
        rig.call(flight::smooth_acceleration, ship, 0, [&] {
            const std::uint32_t one = bits(1.5f);
            std::memcpy(&rig.ctx.fpr[0], &one, 4);
        });
        std::uint32_t f0;
        std::memcpy(&f0, &rig.ctx.fpr[0], 4);
        out = from_bits(f0);
    };
    rig.squaddie(6, [&] {
        smooth(outside);
        // The nesting makes the difference: while drag runs the result is multiplied by the
        // factor, 1.5 x 2 = 3, and the same call directly under the squaddie control stays 1.5.
        rig.call(flight::drag, ship, 0, [&] { smooth(inside); });
    });
    EXPECT_EQ(outside, 1.5f);
    EXPECT_EQ(inside, 3.0f);
}

// Each change breaks one condition of an otherwise valid rig. The size counts the bss too, so
// 0x40000 bytes of it on top of 0x1AF20 pass the upper limit. The last record begins inside RAM,
// 0x40 bytes before its end, and is still refused.
TEST(FlightTimeStep, TheStepStaysInactiveWhenTheOverlayOrTheRecordsDoNotHold) {
    struct Case {
        const char* what;
        std::function<void(FlightRig&)> change;
    };
    const Case cases[] = {
        {"overlay not published", [](FlightRig& r) { r.published.clear(); }},
        {"overlay moved", [](FlightRig& r) { r.live[flight::section] = overlay_base + 0x1000; }},
        {"overlay too small", [](FlightRig& r) { r.sections[flight::section].text_size = 0x1AF1C; }},
        {"overlay too large", [](FlightRig& r) { r.sections[flight::section].bss_size = 0x40000; }},
        {"overlay not relocatable", [](FlightRig& r) { r.sections[flight::section].kind = 0; }},
        {"another ship in the overlay", [](FlightRig& r) { r.put(overlay_base + flight::actor, other); }},
        {"not a ship", [](FlightRig& r) { r.memory.write_u16(ship + 0x48, 23); }},
        {"another control record", [](FlightRig& r) { r.put(ship + 0x68, other); }},
        {"death mode", [](FlightRig& r) { r.memory.write_u8(record + 0x2A, 0); }},
        {"movement mode", [](FlightRig& r) { r.memory.write_u8(record + 0x2B, 4); }},
        {"record outside RAM", [](FlightRig& r) { r.put(overlay_base + flight::record, 0x8000'0000u + execution::rdram_size - 0x40); }},
    };
    for (const Case& c : cases) {
        FlightRig rig;
        c.change(rig);
        // Starts as true so that a body that never ran fails the check below.
        bool active = true;
        std::array<float, 3> moved{};
        rig.squaddie(6, [&] {
            active = rig.current()->active != 0;
            // An active step would make this move (2, 1, 0.5); unchanged values show that the
            // later scopes respect the inactive step.
            rig.call(flight::collision_move, ship, 0, [&] { moved = rig.move_call(ship, {1.0f, 0.5f, 0.25f}); });
        });
        EXPECT_FALSE(active) << c.what;
        EXPECT_EQ(moved, (std::array<float, 3>{1.0f, 0.5f, 0.25f})) << c.what;
    }
}

TEST(FlightTimeStep, NonFiniteValuesStopTheCallBeforeAndTheEditAfter) {
    FlightRig rig;
    // A quiet NaN as the speed: the move's `begin` reads it and throws before the guest routine
    // would run.
    rig.put(control + 0x20, 0x7FC0'0000);
    // The exception passes the outer scopes without their `end`, and the scope has no destructor
    // to give the slot back. The test therefore clears the slot itself; otherwise the next rig on
    // this thread would find a pointer to a step that is gone.
    EXPECT_THROW(
        {
            try {
                rig.squaddie(6, [&] { rig.call(flight::move, ship, 0); });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "nonfinite mod coordinate");
                // Thrown again so that EXPECT_THROW sees the type after the message has been
                // checked.
                throw;
            }
        },
        std::runtime_error);
    *current_flying_motion_slot() = nullptr;

    // Here the guest itself produces an infinity. `end` cannot throw, so it gives up before its
    // first write: the speed stays infinite and is not replaced by the saved 10.
    FlightRig after;
    after.squaddie(6, [&] { after.call(flight::move, ship, 0, [&] { after.put(control + 0x20, 0x7F80'0000); }); });
    EXPECT_EQ(after.memory.read_u32(control + 0x20), 0x7F80'0000u) << "the edit stopped, nothing written";
    EXPECT_EQ(after.velocity()[0], 1.0f);
}

TEST(FlightTimeStep, EditsRoundToNearestAndGiveTheEnvironmentBack) {
    FlightRig rig;
    rig.memory.write_u16(overlay_base + flight::turn_target, 1'001);
    // The test thread's own mode is put back before the last check, so that later tests in the
    // process do not round downward.
    const int mode = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
    // Factor 1.5: the limit 1,500 holds the turn of 1,001.
    rig.session.nominal_step = 2;
    rig.squaddie(3, [&] { rig.call(flight::turn, ship, 0); });
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    std::fesetround(mode);
    EXPECT_EQ(rig.yaw(), 1'001);
}

TEST(FlightTimeStep, ScaleByRate) {
    // A factor of exactly 1 is a plain product and compares exactly; the other two go through a
    // power and are compared with a tolerance.
    EXPECT_EQ(scale_by_rate(10.0f, 0.5f, 1.0f), 5.0f);
    EXPECT_FLOAT_EQ(scale_by_rate(10.0f, 0.5f, 2.0f), 2.5f);
    EXPECT_FLOAT_EQ(scale_by_rate(10.0f, 0.5f, 0.5f), 10.0f * std::sqrt(0.5f));
}

TEST(FlightTimeStep, EachExecutionHasItsOwnCurrentStep) {
    FlightStep mine;
    *current_flying_motion_slot() = &mine;
    // Starts as the main thread's pointer, so null can only come from the new thread's own slot.
    // The join comes before the read, and the last check shows that the other thread left this
    // slot alone.
    FlightStep* seen = &mine;
    std::thread([&] { seen = *current_flying_motion_slot(); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(*current_flying_motion_slot(), &mine);
    *current_flying_motion_slot() = nullptr;
}

// ---- Timing records --------------------------------------------------------------------------------

struct TraceRig : FlightRig {
    // Declared before the trace, so the trace is destroyed first and the folder outlives its open
    // file.
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace;
    TraceRig() {
        EXPECT_TRUE(trace.open(folder / "timing.tsv", 1 << 20, true));
        session.timing_trace = &trace;
        session.capture_on = true;
        set_level(118);
        // The name is found through the pointer at ship + 0x40 and begins four bytes into the
        // header, as big-endian text: 0x44726167 is "Drag". The zero word ends it.
        put(ship + 0x40, header);
        put(header + 4, 0x4472'6167);   // "DragQuilmore"
        put(header + 8, 0x5175'696C);
        put(header + 12, 0x6D6F'7265);
        put(header + 16, 0);
    }
    void set_level(std::uint32_t level) { put(memory.range_address("globals.currentLevel", 0, 4, 4), level); }
    // Closes the trace before reading, so that the file is complete. No record can follow, so a
    // test calls this once, after its last event.
    std::string text() {
        trace.close();
        return test_support::read_file(folder / "timing.tsv");
    }
    // Runs the observer alone, without a scope around it, so the records come from the registers
    // and RAM exactly as the test set them.
    std::uint32_t observe(std::uint32_t address, std::uint32_t a0, std::uint32_t a1 = 0) {
        set_args(a0, a1);
        return observe_flight_call(session, memory, overlay, {address, &ctx});
    }
};

// The byte at ship + 0xA0 marks the ship as freed and stops a second kind-7 record, yet the kind-5
// return after it is still written. Only written records take a sequence number, so the last one
// has 3 although more calls were observed. The main update is counted in the session and adds no
// record.
TEST(FlightTimingTrace, TheShipsRecordsAndTheirExceptions) {
    TraceRig rig;
    rig.observe(flight::squaddie_control, ship, 3);
    rig.observe(timing_routine::obj_free_object, ship);
    rig.memory.write_u8(ship + 0xA0, 1);
    rig.observe(timing_routine::obj_free_object, ship);   // a freed ship: no record
    rig.observe(timing_routine::flight_kind_6, other);     // not a ship: no record
    trace_flight_return(rig.session, rig.memory, ship, 0);   // kind 5 answered 0: no record
    trace_flight_return(rig.session, rig.memory, ship, 1);
    rig.observe(timing_routine::main_update, 0);
    const auto records = test_support::trace_records(rig.text(), "flight-v1");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][4], "1");
    EXPECT_EQ(records[0][15], "3") << "the frame step";
    // The values are written in hexadecimal: 118 is 0x76, and the low byte 01 comes from the name
    // in the header.
    EXPECT_EQ(records[0][16], "7601") << "level 118, DragQuilmore";
    EXPECT_EQ(records[1][4], "7");
    EXPECT_EQ(records[2][4], "5");
    EXPECT_EQ(records[2][0], "3") << "the sequence counts records";
    EXPECT_EQ(rig.session.main_updates, 1u);
}

TEST(FlightTimingTrace, OffLevel118NothingOfTheGroundIsRecorded) {
    // The same three events run on both levels. Level 118 shows that the setup really produces
    // each record, so that the zeros on level 5 mean something.
    for (const std::uint32_t level : {118u, 5u}) {
        TraceRig rig;
        rig.set_level(level);
        rig.session.ground_mode = true;
        const std::uint32_t list = 0x8030'0600, actor = ship;
        rig.put(list, actor);
        // The ground records are for the player, so the actor has to be in the player list, here
        // as its only entry.
        rig.put(rig.memory.range_address("globals.playerList", 0, 4, 4), list);
        rig.put(rig.memory.range_address("globals.playerCount", 0, 4, 4), 1);
        rig.observe(timing_routine::control_player, actor);
        trace_ground_player_return(rig.session, rig.memory, actor);
        trace_ground_vi_image(rig.session, rig.memory, {0x3002, 0x0030'0280, 320, 0});
        const std::string text = rig.text();
        const std::size_t expected = level == 118 ? 1 : 0;
        for (const char* name : {"ground-v1", "ground-player-return", "ground-vi-image"})
            EXPECT_EQ(test_support::trace_records(text, name).size(), expected) << name << " at level " << level;
    }
}

// A line is 320 x 2 = 640 = 0x280 bytes. The origin is one line past the start, or two in the odd
// field when the serrate bit 0x40 is set: 0x300500 - 0x500 = 0x300000. An origin of 0x100 is less
// than one line. From 0x3DAA81 the image would start at 0x3DA801 and, with 0x25800 bytes, end at
// 0x400001, one byte past 4 MiB.
TEST(FlightTimingTrace, TheImageStartsOneLineOrTwoBeforeTheOriginByField) {
    struct Case {
        const char* what;
        std::uint32_t status, field, origin;
        std::uint64_t start;   // 0: no record
    };
    const Case cases[] = {
        {"progressive", 0x3002, 0, 0x0030'0280, 0x8030'0000},
        {"serrate, even field", 0x3042, 0, 0x0030'0280, 0x8030'0000},
        {"serrate, odd field", 0x3042, 1, 0x0030'0500, 0x8030'0000},
        {"32-bit image", 0x3003, 0, 0x0030'0280, 0},
        {"origin inside the first line", 0x3002, 0, 0x0000'0100, 0},
        {"origin past the image area", 0x3002, 0, 0x003D'AA81, 0},
    };
    for (const Case& c : cases) {
        TraceRig rig;
        trace_ground_vi_image(rig.session, rig.memory, {c.status, c.origin, 320, c.field});
        const auto records = test_support::trace_records(rig.text(), "ground-vi-image");
        if (c.start == 0) {
            EXPECT_TRUE(records.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(std::stoull(records[0][4], nullptr, 16), c.start) << c.what;
    }
}

TEST(FlightTimingTrace, TheImageHashLeavesTheCoverageBitOut) {
    FlightRig rig;
    const std::uint32_t image = 0x8030'0000, sampled = image + 2 * 2 + 640 * 2;   // row 0, column 0
    const std::uint64_t blank = hash_vi_image(rig.memory, image);
    // Bit 0 of a 16-bit pixel is the coverage bit, so this write changes the pixel but none of its
    // colour bits.
    rig.memory.write_u16(sampled, 0x0001);
    EXPECT_EQ(hash_vi_image(rig.memory, image), blank) << "coverage";
    // Full red in the very next pixel, column 3, which the grid skips.
    rig.memory.write_u16(sampled + 2, 0xF800);
    EXPECT_EQ(hash_vi_image(rig.memory, image), blank) << "not a sampled pixel";
    rig.memory.write_u16(sampled, 0xF800);
    EXPECT_NE(hash_vi_image(rig.memory, image), blank) << "colour";
}

// ---- Scene records ----------------------------------------------------------------------------

struct SceneRig : TraceRig {
    static constexpr std::uint32_t list = 0x8030'0600;
    // Runs after the TraceRig constructor, so the trace is already open; the capture is switched
    // off to leave the scene records alone in it. Each recorded field gets a value of its own, so
    // two swapped columns would show.
    SceneRig() {
        session.capture_on = false;
        session.scene_trace = true;
        progress.vi_retraces = 0x21;
        timing.clock = 0x4000;
        memory.write_u8(memory.range_address("globals.frontendMode", 0, 1, 1), 16);
        put(list, ship);
        put(memory.range_address("globals.playerList", 0, 4, 4), list);
        put(memory.range_address("globals.playerCount", 0, 4, 4), 1);
        put(memory.range_address("globals.controlButtons", 0, 4, 4), 0x2010);
        memory.write_u16(ship + 0x4A, 0x1234);
        // The position words are the floats 10, 12 and 14, and the record carries their bits
        // without converting them.
        put(ship + 0x0C, 0x4120'0000);
        put(ship + 0x10, 0x4140'0000);
        put(ship + 0x14, 0x4160'0000);
        put(0x8010'598C, 0xA1B2'C3D4);
    }
    void both() {
        trace_scene_dp(session, memory);
        trace_scene_frame(session, memory);
    }
};

TEST(SceneTrace, InPlayTheDpAndFrameRecordsCarryTheLevelAndTheFollowedActor) {
    SceneRig rig;
    rig.both();
    const std::string text = rig.text();
    const auto dp = test_support::trace_records(text, "scene-dp");
    ASSERT_EQ(dp.size(), 1u);
    // The third value is the steady clock in nanoseconds, which differs from run to run, so only
    // the number of values covers it.
    ASSERT_EQ(dp[0].size(), 4u);
    EXPECT_EQ(dp[0][0], "21");
    EXPECT_EQ(dp[0][1], "76") << "level 118";
    EXPECT_EQ(dp[0][3], "4000") << "the guest clock";
    const auto frame = test_support::trace_records(text, "scene-frame");
    ASSERT_EQ(frame.size(), 1u);
    // Hexadecimal without a prefix or leading zeros, in the order retraces, clock, level, actor,
    // halfword, three position words, buttons and the word at the fixed address.
    const std::vector<std::string> expected = {"21",       "4000",     "76",       "80300000", "1234",
                                               "41200000", "41400000", "41600000", "2010",     "a1b2c3d4"};
    EXPECT_EQ(frame[0], expected);
}

// An empty player list, or one at 0x80400000, just past 4 MiB of RAM, still gives both records and
// raises no error; only the actor's values become 0.
TEST(SceneTrace, OutOfPlayOrWithTheTraceOffNothingIsRecordedAndNoPlayerIsZero) {
    struct Case {
        const char* what;
        std::function<void(SceneRig&)> set;
        std::size_t records;
    };
    const Case cases[] = {
        {"a front-end page", [](SceneRig& r) { r.memory.write_u8(r.memory.range_address("globals.frontendMode", 0, 1, 1), 3); }, 0},
        {"scene trace off", [](SceneRig& r) { r.session.scene_trace = false; }, 0},
        {"no player", [](SceneRig& r) { r.put(r.memory.range_address("globals.playerCount", 0, 4, 4), 0); }, 1},
        {"a player list outside RAM", [](SceneRig& r) { r.put(r.memory.range_address("globals.playerList", 0, 4, 4), 0x8040'0000); }, 1},
    };
    for (const Case& c : cases) {
        SceneRig rig;
        c.set(rig);
        rig.both();
        const std::string text = rig.text();
        EXPECT_EQ(test_support::trace_records(text, "scene-dp").size(), c.records) << c.what;
        const auto frame = test_support::trace_records(text, "scene-frame");
        ASSERT_EQ(frame.size(), c.records) << c.what;
        if (c.records == 0) continue;
        // Values 3 to 7 are the actor, its halfword and its three position words.
        for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(frame[0][i], "0") << c.what << " value " << i;
    }
}

// Bindings without one of the rows the records read: the reference error, from the record that
// reads it.
TEST(SceneTrace, AMissingBindingIsTheReferenceError) {
    const console::LinkedGameData& linked = console::linked_game_data();
    for (const std::string_view missing : {"globals.controlButtons", "globals.frontendMode"}) {
        // The rig sets itself up through the full bindings; only the second context below, over
        // the same RAM, lacks the row.
        SceneRig rig;
        std::vector<console::DataBinding> rows;
        for (const console::DataBinding& row : linked.bindings->data)
            if (row.name != missing) rows.push_back(row);
        // `reduced` keeps a pointer to this copy, so the copy has to stay alive for as long as the
        // check and the context are used.
        console::GameBindings bindings = *linked.bindings;
        bindings.data = rows;
        const console::LinkedGameData reduced{linked.revisions, linked.descriptor, &bindings, linked.asset_directory};
        GameDataCheck check(reduced);
        const GameMemoryContext memory({rig.ram.data(), rig.ram.size()}, true, check);
        // Answers an empty string when nothing was thrown. An exception of another type is not
        // caught and fails the test.
        const auto error = [](const std::function<void()>& f) -> std::string {
            try {
                f();
            } catch (const GameMemoryError& e) {
                return e.what();
            }
            return "";
        };
        const std::string reference = "Game data reference leaves its revision, owner or extent";
        EXPECT_EQ(error([&] { trace_scene_frame(rig.session, memory); }), reference) << missing;
        // The DP record reads the front-end mode but not the buttons, so without the buttons' row
        // it is written normally, while the frame record needs both.
        EXPECT_EQ(error([&] { trace_scene_dp(rig.session, memory); }), missing == "globals.frontendMode" ? reference : "")
            << missing;
    }
}

}  // namespace
}  // namespace zvk::game
