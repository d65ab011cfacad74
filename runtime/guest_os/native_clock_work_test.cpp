/*
 * Drives the clock work directly, calling its methods instead of going through a call path, with a
 * fake host that counts or stores what it is asked to do. Tests set the retrace count, clock and
 * budget fields by hand, call an event and then check the timing state, the host's counters and
 * the trace file. The trace can be read only after it is closed, so checks on recorded events come
 * at the end of a test.
 */
#include "runtime/guest_os/native_clock_work.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/test_support/test_support.h"

namespace zvk::guest_os::testing {
namespace {

// Stands in for the session around the clock work: public fields choose the answers and keep what
// was called.
class FakeClockHost final : public NativeClockHost {
public:
    bool replay_running() const override { return replay; }
    std::uint64_t recorded_poll_events() const override { return recorded; }
    void store_boundary_poll(std::uint64_t poll) override { boundary_poll = poll; }
    bool pump_host_audio() override {
        // Counted before the throw, so a pump that throws is counted too.
        pumps += 1;
        if (pump_throws) throw std::bad_alloc();
        return pump_ok;
    }
    void close_clock_tape(std::ostream&) override { closes += 1; }

    bool replay = false;
    std::uint64_t recorded = 0;
    // Optional so that a boundary that stored nothing differs from one that stored poll 0.
    std::optional<std::uint64_t> boundary_poll;
    std::uint64_t pumps = 0;
    bool pump_ok = true;
    bool pump_throws = false;
    std::uint64_t closes = 0;
};

// Returns the trace lines that hold the event name between two tabs. The tabs make the match
// exact: a search for "clock-release" does not pick up "native-clock-release".
std::vector<std::string> events_of(const std::string& text, std::string_view event) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("\t" + std::string(event) + "\t") != std::string::npos) out.push_back(line);
    return out;
}

// Owns all that a NativeClockWork refers to, so it must outlive the work made from it. The session
// keeps a pointer to the trace member as well.
struct ClockFixture {
    DispatchFixture f;
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace;
    FakeClockHost host;

    ClockFixture() {
        EXPECT_TRUE(trace.open(folder / "gameplay.tsv", 1 << 20, true));
        f.session.gameplay_trace = &trace;
    }
    std::string close() {
        trace.close();
        return test_support::read_file(folder / "gameplay.tsv");
    }
    NativeClockWork work(const NativeClockSettings& settings) {
        // There is no MMIO monitor, so a boundary with both native audio and the reference play
        // clock would fail at the queue capacity step; the tests here do not combine them.
        return NativeClockWork{f.session, f.execution, nullptr, settings, host};
    }
};

TEST(NativeClockWork, TheBoundaryHappensOnceAndLeavesTheReplayAloneWithoutOne) {
    ClockFixture c;
    NativeClockSettings settings;
    settings.boundary_vi = 2;
    NativeClockWork work = c.work(settings);
    c.f.execution.progress.vi_retraces = 1;
    work.run_boundary();
    EXPECT_FALSE(work.boundary_done) << "below its retrace count";
    // Three updates at or past the boundary; the second and third must add no record.
    for (std::uint64_t vi = 2; vi < 5; ++vi) {
        c.f.execution.progress.vi_retraces = vi;
        work.run_boundary();
    }
    EXPECT_TRUE(work.boundary_done);
    EXPECT_FALSE(c.host.boundary_poll.has_value()) << "no replay runs";
    EXPECT_EQ(c.f.timing.budget_mode, 0u) << "no reference play clock";
    EXPECT_EQ(c.f.execution.clock_boundary.started, 0u);
    const std::vector<std::string> records = events_of(c.close(), "clock-boundary");
    ASSERT_EQ(records.size(), 1u);
    // The first value after the name is the retrace count, and 2 shows that the event fired at the
    // first update that qualified.
    EXPECT_NE(records[0].find("\tclock-boundary\t2\t"), std::string::npos) << records[0];
}

TEST(NativeClockWork, ABoundaryUnderAReplayStoresItsPollAndReferencePlaySwitchesToTheNativeClock) {
    ClockFixture c;
    NativeClockSettings settings;
    settings.boundary_vi = 1;
    settings.reference_play_clock = true;
    settings.stall_ms = 1;
    NativeClockWork work = c.work(settings);
    c.host.replay = true;
    // Poll 4 lies below the 10 recorded ones, so the boundary is accepted and its poll stored.
    c.host.recorded = 10;
    c.f.execution.progress.vi_retraces = 3;
    c.f.execution.progress.controller_polls = 4;
    // Nonzero beforehand, so the zeros checked below can come only from the switch.
    c.f.timing.cycle_model = 1;
    c.f.timing.budget = 77;
    c.f.timing.clock = 5'000;
    work.run_boundary();
    EXPECT_EQ(c.host.boundary_poll, 4u);
    EXPECT_EQ(c.f.timing.budget_mode, 1u);
    EXPECT_EQ(c.f.timing.cycle_model, 0u);
    EXPECT_EQ(c.f.timing.budget, 0u);
    EXPECT_EQ(c.f.execution.clock_boundary.started, 1u);
    // The anchor is the guest clock at the boundary, unaffected by the stall that follows it.
    EXPECT_EQ(c.f.execution.clock_boundary.anchor_count, 5'000u);
    const std::string text = c.close();
    EXPECT_EQ(events_of(text, "native-stall-begin").size(), 1u);
    EXPECT_EQ(events_of(text, "native-stall-end").size(), 1u);
}

TEST(NativeClockWork, TheReleaseHappensOnceAndClosesTheTape) {
    ClockFixture c;
    NativeClockSettings settings;
    settings.release_vi = 3;
    NativeClockWork work = c.work(settings);
    std::ostringstream tape;
    execution::ClockSampleLog& log = c.f.execution.clock_samples;
    log.output = &tape;
    log.samples = 5;
    // Equal to the timing clock set next, as the release demands.
    log.last_count = 9'000;
    c.f.timing.clock = 9'000;
    c.f.timing.budget_mode = 1;
    c.f.timing.budget_armed = 1;
    // Already started at 100, so the release succeeds only if it resets the boundary before
    // starting it again; the anchor moves from 100 to 9000.
    c.f.execution.clock_boundary.start(100, 1);
    // A second attempt would find the tape closed and fail the session, so passing 4 and 5 quietly
    // shows that the done flag holds.
    for (std::uint64_t vi = 3; vi < 6; ++vi) {
        c.f.execution.progress.vi_retraces = vi;
        work.run_release();
    }
    EXPECT_TRUE(work.release_done);
    EXPECT_EQ(c.host.closes, 1u);
    EXPECT_EQ(log.output, nullptr);
    EXPECT_EQ(log.closed, 1u);
    EXPECT_EQ(c.f.timing.budget_armed, 0u);
    EXPECT_EQ(c.f.execution.clock_boundary.anchor_count, 9'000u) << "started again at the release";
    EXPECT_EQ(events_of(c.close(), "native-clock-release").size(), 1u);
}

TEST(NativeClockWork, TapesThatCannotBeReleased) {
    struct Case {
        const char* name;
        std::uint64_t samples;
        std::uint64_t end;
        std::uint8_t stopped;
        std::uint8_t closed;
        bool released;
    };
    // Each refused row differs from the healthy one in a single field, so one condition at a time
    // decides the answer. All are released at clock 40.
    const Case cases[] = {
        {"healthy", 1, 40, 0, 0, true},          {"no sample", 0, 40, 0, 0, false},
        {"ends elsewhere", 1, 41, 0, 0, false},  {"failed", 1, 40, 1, 0, false},
        {"already released", 1, 40, 0, 1, false},
    };
    for (const Case& c : cases) {
        std::ostringstream stream;
        execution::ClockSampleLog tape;
        tape.output = &stream;
        tape.samples = c.samples;
        tape.last_count = c.end;
        tape.stopped = c.stopped;
        tape.closed = c.closed;
        EXPECT_EQ(release_clock_tape_prefix(tape, 40), c.released) << c.name;
    }
    execution::ClockSampleLog none;
    EXPECT_FALSE(release_clock_tape_prefix(none, 0)) << "no stream";
}

TEST(NativeClockWork, OnlyAnAcceptedSubmissionUnderTheNativeClockPumpsHostAudio) {
    struct Case {
        const char* name;
        std::uint8_t budget_mode;
        bool native_audio;
        std::uint64_t v0;
        std::uint64_t pumps;
    };
    // The row with only high bits set still pumps, because the delivery looks at the low 32 bits
    // of the register and those are zero.
    const Case cases[] = {
        {"accepted in budget mode", 1, true, 0, 1},
        {"refused", 1, true, 1, 0},
        {"refused in the high bits only", 1, true, 0xFFFF'FFFF'0000'0000ull, 1},
        {"outside the native clock", 0, true, 0, 0},
        {"no native delivery", 1, false, 0, 0},
    };
    for (const Case& k : cases) {
        // A new fixture for each case, so the pump counter starts from 0.
        ClockFixture c;
        NativeClockSettings settings;
        settings.native_audio = k.native_audio;
        NativeClockWork work = c.work(settings);
        c.f.timing.budget_mode = k.budget_mode;
        c.f.ctx.gpr[2] = k.v0;
        DispatchCall dispatch{c.f.session, audio_ai_submit, c.f.rdram(), &c.f.ctx};
        TranslatedCall call{dispatch};
        // Compared after the call, whether or not it pumped: the guest's rounding mode must come
        // through unchanged.
        const int rounding = std::fegetround();
        work.deliver_audio(call);
        EXPECT_EQ(c.host.pumps, k.pumps) << k.name;
        EXPECT_EQ(std::fegetround(), rounding) << k.name;
    }
}

// A pump that fails or throws stops the run at the submission, whatever it failed in.
TEST(NativeClockWork, AFailedImmediateDeliveryEndsTheRunAtTheSubmission) {
    for (const bool throws : {false, true}) {
        expect_trap(
            [throws] {
                // Built inside the callable, so the two runs share no state.
                ClockFixture c;
                NativeClockSettings settings;
                settings.native_audio = true;
                NativeClockWork work = c.work(settings);
                c.f.timing.budget_mode = 1;
                // This matters only in the run that does not throw; in the other the pump throws
                // before it returns a value.
                c.host.pump_ok = false;
                c.host.pump_throws = throws;
                // Register 2 keeps the fixture's initial value, and its low word must be zero for
                // the delivery to reach the pump.
                DispatchCall dispatch{c.f.session, audio_ai_submit, c.f.rdram(), &c.f.ctx};
                TranslatedCall call{dispatch};
                work.deliver_audio(call);
            },
            "audio", "immediate-host-delivery", audio_ai_submit);
    }
}

}  // namespace
}  // namespace zvk::guest_os::testing
