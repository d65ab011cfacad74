/*
 * Drives the call-step table and the audio-demand arithmetic with guest registers and RAM set by
 * hand. StepFixture owns the RAM, a session and one register context; its helpers wrap an address
 * in a DispatchCall and run either the steps before the bookkeeping or those before the binding
 * lookup. The call points at the fixture's own context, so a register changed by a step is checked
 * there afterwards. Counters live in the session and add up over the calls of one test.
 */
#include "runtime/guest_os/call_steps.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {
namespace {

namespace r = game_routine;

// A dispatch session with the step table, over 4 MiB of guest RAM.
struct StepFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size, 0);
    DispatchSession session;
    zadezo_context ctx{};

    StepFixture() { add_call_steps(session.steps); }
    DispatchCall call(std::uint32_t address) { return DispatchCall{session, address, ram.data(), &ctx}; }
    // Runs the early steps, such as the travel fixture and the routine counters; go_on means the
    // call carries on to the next stage.
    HookOutcome before_bookkeeping(std::uint32_t address) {
        DispatchCall c = call(address);
        return session.steps.before_bookkeeping.run(c);
    }
    // Runs the later steps; call_performed means a step has done the routine's work itself, as an
    // admitted math leaf does.
    HookOutcome before_lookup(std::uint32_t address) {
        DispatchCall c = call(address);
        return session.steps.before_binding_lookup.run(c);
    }
    // Stores one guest word in host order. A failed ASSERT_TRUE returns from this helper alone, so
    // the calling test would still run on.
    void put(std::uint32_t address, std::uint32_t value) {
        ASSERT_TRUE(write_guest_word({ram.data(), ram.size(), host_order_words}, address, value));
    }
};

// Stands in for the native math: it claims every call as performed and keeps the order of the
// leaves asked for, so a wrong address-to-leaf mapping shows up.
class RecordingLeaves final : public MathLeaves {
public:
    bool run(MathLeaf leaf, DispatchCall&) override {
        leaves.push_back(leaf);
        return true;
    }
    std::vector<MathLeaf> leaves;
};

TEST(CallSteps, TheTravelFixtureSendsLevel214To294AndTheRouteCounterSeesTheChangedCall) {
    StepFixture f;
    std::ostringstream trace;
    f.session.timing_trace = &trace;
    f.session.call_steps.timing_test_fixture = true;
    f.session.progress().vi_frames = 12;
    // Registers 4 to 7 are a0 to a3 and 31 is ra. Addresses are held sign-extended to 64 bits,
    // which is why the trace prints 0xFFFF'FFFF'8000'0000 as 18446744071562067968.
    f.ctx.gpr[4] = 214;
    f.ctx.gpr[6] = 5;
    f.ctx.gpr[7] = 0xFFFF'FFFF'8000'0000ull;
    f.ctx.gpr[31] = 0xFFFF'FFFF'8000'1234ull;
    ASSERT_EQ(f.before_bookkeeping(r::main_change_level), HookOutcome::go_on);
    EXPECT_EQ(f.ctx.gpr[4], 294u);
    EXPECT_EQ(f.ctx.gpr[5], 2u);
    // The request line holds the values before the rewrite (a0 214, a1 0) and ends with ra; the
    // fixture line holds the new ones (294, 2) and leaves ra out. Both begin with the VI frame
    // count, 12.
    EXPECT_EQ(trace.str(),
              "travel-request\t12\t214\t0\t5\t18446744071562067968\t18446744071562072628\n"
              "travel-fixture\t12\t294\t2\t5\t18446744071562067968\n");
    EXPECT_EQ(f.session.call_steps.routes.level_change_calls, 1u);

    // Level 127 gets a1 = 2 and keeps its a0; the group sets a3 only for 214.
    f.session.call_steps.fixture_group = "9";
    f.ctx.gpr[4] = 127;
    f.ctx.gpr[5] = 0;
    f.before_bookkeeping(r::main_change_level);
    EXPECT_EQ(f.ctx.gpr[4], 127u);
    EXPECT_EQ(f.ctx.gpr[5], 2u);
    EXPECT_EQ(f.ctx.gpr[7], 0xFFFF'FFFF'8000'0000ull);
    // With a destination set, 214 goes to 411 instead of the default 294, and the group "9" now
    // reaches a3 as the number 9.
    f.session.call_steps.fixture_destination = "411";
    f.ctx.gpr[4] = 214;
    f.before_bookkeeping(r::main_change_level);
    EXPECT_EQ(f.ctx.gpr[4], 411u);
    EXPECT_EQ(f.ctx.gpr[7], 9u);
    // Three level-change calls have run in this test, and a rewritten call counts once.
    EXPECT_EQ(f.session.call_steps.routes.level_change_calls, 3u);
}

TEST(CallSteps, WithoutTheFixtureTheLevelChangeIsOnlyCounted) {
    StepFixture f;
    f.ctx.gpr[4] = 214;
    f.before_bookkeeping(r::main_change_level);
    f.before_bookkeeping(r::main_restart_after_death);
    EXPECT_EQ(f.ctx.gpr[4], 214u);
    EXPECT_EQ(f.session.call_steps.routes.level_change_calls, 1u);
    EXPECT_EQ(f.session.call_steps.routes.death_restart_calls, 1u);
}

TEST(CallSteps, RoutineCountersAndThePlayerActor) {
    StepFixture f;
    f.put(0x800F'6DA0, 1u << 13);   // fire held, not newly pressed
    f.ctx.gpr[4] = 0xFFFF'FFFF'8012'0000ull;
    // Two of these addresses count as collision calls. The last is expected to pass through with
    // go_on and no effect on the checks below.
    for (const std::uint32_t address : {r::control_player, 0x8003'7550u, 0x8001'63FCu, 0x8003'4BB0u, 0x0070'0D80u,
                                        r::mrhints_control, 0x1234'5678u})
        EXPECT_EQ(f.before_bookkeeping(address), HookOutcome::go_on);
    const CallStepState& st = f.session.call_steps;
    EXPECT_EQ(st.routes.player_control_calls, 1u);
    // The actor is the low 32 bits of the sign-extended a0.
    EXPECT_EQ(st.player_actor, 0x8012'0000u);
    EXPECT_EQ(st.routes.weapon_update_calls, 1u);
    EXPECT_EQ(st.routes.weapon_fire_held_updates, 1u);
    EXPECT_EQ(st.routes.weapon_fire_pressed_updates, 0u);
    EXPECT_EQ(st.routes.collision_calls, 2u);
    EXPECT_EQ(st.routes.hinttext_active_calls, 1u);
    EXPECT_EQ(st.routes.hints_control_calls, 1u);
    // The unrelated address dispatched after the hints routine has not replaced the record.
    EXPECT_EQ(st.watched_address, r::mrhints_control);
    EXPECT_EQ(st.watched_a0, 0x8012'0000u);
}

// The leaves pass the budget gate: their switch, native spans, and the budget model in force for
// the calling execution with its budget armed, its Status and device epoch current.
TEST(CallSteps, TheMathLeavesAreAdmittedOnlyInTheTranslatedOsWithoutProbesThroughTheBudgetGate) {
    struct Case {
        const char* name;
        bool translated_os;
        bool enabled;
        bool cpu_costs;
        bool probes;
        bool spans;
        bool armed;
        bool epoch_current;
        bool admitted;
    };
    // The first row meets every condition and each later row breaks exactly one, so a failing row
    // names the condition that was not enforced.
    const Case cases[] = {
        {"translated OS", true, true, false, false, true, true, true, true},
        {"native OS services", false, true, false, false, true, true, true, false},
        {"switch off", true, false, false, false, true, true, true, false},
        {"CPU costs", true, true, true, false, true, true, true, false},
        {"probe traces", true, true, false, true, true, true, true, false},
        {"native spans off", true, true, false, false, false, true, true, false},
        {"no budget armed", true, true, false, false, true, false, true, false},
        {"a device write since the budget", true, true, false, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        StepFixture f;
        RecordingLeaves leaves;
        CallStepState& st = f.session.call_steps;
        st.math = &leaves;
        st.native_math_leaves = c.enabled;
        st.probe_traces_on = c.probes;
        f.session.translated_os = c.translated_os;
        f.session.cpu_costs_enabled = c.cpu_costs;
        f.session.replacements.native_spans = c.spans;
        execution::CpuTimingState timing{};
        // The budget is current while its stored epoch equals this counter: 4 against 4 passes,
        // while 3 against 4 counts as a device write since the budget was set.
        std::uint64_t device_epoch = 4;
        timing.budget_mode = 1;
        timing.inline_blocks = 1;
        timing.budget_armed = c.armed ? 1 : 0;
        timing.budget = 100;
        timing.epoch_source = &device_epoch;
        timing.epoch = c.epoch_current ? device_epoch : device_epoch - 1;
        // The expected Status is taken from the context itself, so a Status mismatch cannot be
        // what refuses a row.
        timing.expected_status = f.ctx.status;
        f.session.timing = &timing;
        for (const std::uint32_t address : {r::arctanf, r::cosf, r::sinf, r::math_diff_angle})
            EXPECT_EQ(f.before_lookup(address) == HookOutcome::call_performed, c.admitted) << c.name;
        EXPECT_EQ(leaves.leaves.size(), c.admitted ? 4u : 0u) << c.name;
        EXPECT_EQ(f.session.generated_calls, c.admitted ? 4u : 0u) << c.name;
        // Sine and cosine share one counter, so four admitted leaves add 2 here.
        EXPECT_EQ(st.native_sin_cos_calls, c.admitted ? 2u : 0u) << c.name;
        if (c.admitted) {
            // Cosine is called before sine above, so the recorded order also shows that the two
            // are not swapped.
            EXPECT_EQ(leaves.leaves, (std::vector<MathLeaf>{MathLeaf::arctan, MathLeaf::cos, MathLeaf::sin,
                                                            MathLeaf::diff_angle}));
        }
    }
}

TEST(CallSteps, TheNativeRomReadAndAudioSourceStayOffWithoutTheirSwitches) {
    StepFixture f;
    // The translated OS is on, so a refusal here does not come from the OS mode that also turns
    // the math leaves away.
    f.session.translated_os = true;
    EXPECT_EQ(f.before_lookup(r::os_pi_start_dma), HookOutcome::go_on);
    EXPECT_EQ(f.before_lookup(game_source_cache.routine), HookOutcome::go_on);
    EXPECT_EQ(f.session.call_steps.rom_api_calls, 0u);
    EXPECT_EQ(f.session.call_steps.audio_source_calls, 0u);
}

TEST(AudioDemand, TheCountdownIsNudgedOnlyWhenTheOutputRunsLow) {
    // The limits 8,000 and 96,000 are inside the range: 8,000 * 0.34 = 2,720 samples, while one
    // step outside either end gives 0.
    EXPECT_EQ(audio_demand_threshold(7'999), 0u);
    EXPECT_EQ(audio_demand_threshold(8'000), 2'720u);
    EXPECT_EQ(audio_demand_threshold(96'000), 32'640u);
    EXPECT_EQ(audio_demand_threshold(96'001), 0u);
    struct Case {
        const char* name;
        std::uint32_t countdown, frames, mode, queue, status, rate, queued;
        std::optional<std::uint32_t> result;
    };
    // The first row lowers the countdown by 0x0100'0000, as 100 queued samples are below the
    // 10,880 wanted at 32,000 Hz. Exactly 10,880 queued is already enough and leaves it alone. The
    // status rows show that 0x4000'0000 does not block the nudge while 0x8000'0000 does.
    const Case cases[] = {
        {"low output", 0x0212'3456, 2, 0, 0, 0x4000'0000, 32'000, 100, 0x0112'3456},
        {"rate below 8,000 Hz", 0x0212'3456, 2, 0, 0, 0, 7'999, 0, std::nullopt},
        {"output at the threshold", 0x0212'3456, 2, 0, 0, 0, 32'000, 10'880, std::nullopt},
        {"countdown out of range", 0x0312'3456, 2, 0, 0, 0, 32'000, 0, std::nullopt},
        {"frame count 1", 0x0212'3456, 1, 0, 0, 0, 32'000, 0, std::nullopt},
        {"queue mode set", 0x0212'3456, 2, 1, 0, 0, 32'000, 0, std::nullopt},
        {"frames queued", 0x0212'3456, 2, 0, 1, 0, 32'000, 0, std::nullopt},
        {"AI full", 0x0212'3456, 2, 0, 0, 0x8000'0000, 32'000, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio_demand_countdown(c.countdown, c.frames, c.mode, c.queue, c.status, c.rate, c.queued), c.result)
            << c.name;
}

}  // namespace
}  // namespace zvk::guest_os
