/*
 * Checks how rumble requests become envelopes, how the output worker turns motor levels into pad
 * writes, and the modern controls' automatic roll. The envelope tests pass the clock in as a
 * count, so they run without waiting. The worker tests run a real worker against FakeMotors, whose
 * callbacks record writes under a mutex while the test thread polls for them. The remaining tests
 * cover the XInput setter and the window check, the latter on SDL's dummy video driver.
 */
#include "host/rumble.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/player_input.h"
#include "host/window_input.h"
#include "platform/timer.h"

namespace zvk::host {
namespace {

// The expected ends below fix this at 46,875,000 counts a second: half a second is 23,437,500
// counts and 0.2 s is 9,375,000.
constexpr std::uint64_t rate = rumble_count_rate;
// Far enough from 0 that a time before it, such as t0 - rate, does not wrap below zero in the
// unsigned count.
constexpr std::uint64_t t0 = 1'000'000'000;

float seconds(double s) { return static_cast<float>(s); }

// Applies one request at t0 to a fresh copy of a prepared envelope and compares the resulting
// level, end and active flag. The levels fit the square of strength/70, truncated and capped at
// 65,535: 35 gives a quarter, 16,383, and 40 gives 16/49 of full, 21,399.
TEST(RumbleEnvelope, RequestsFollowTheirKinds) {
    struct Case {
        const char* what;
        RumbleEnvelope before;
        RumbleKind kind;
        std::int32_t strength;
        float duration;
        std::uint16_t level;
        std::uint64_t end;
        bool active;
    };
    const RumbleEnvelope idle{0, 0, 0, 0, rate, 0, false};
    // Already a second old at t0 with one second left, so the cases can tell a kept end (t0 +
    // rate) from one that the request moved.
    const RumbleEnvelope running{t0 - rate, t0 + rate, 0, t0, rate, 65'535, true};   // ends in 1 s
    const Case cases[] = {
        {"start 70 for 0.5 s", idle, RumbleKind::start, 70, seconds(0.5), 65'535, t0 + 23'437'500, true},
        {"strength 35", idle, RumbleKind::start, 35, seconds(1), 16'383, t0 + rate, true},
        {"strength 150 is 100", idle, RumbleKind::start, 150, seconds(1), 65'535, t0 + rate, true},
        {"10 s is cut to 4 s", idle, RumbleKind::start, 70, seconds(10), 65'535, t0 + 4 * rate, true},
        {"max 40 over a longer stronger one", running, RumbleKind::max, 40, seconds(0.2), 65'535, t0 + rate, true},
        {"max 40 on an idle one", idle, RumbleKind::max, 40, seconds(0.2), 21'399, t0 + 9'375'000, true},
        {"alter 0/0 changes nothing", running, RumbleKind::alter, 0, seconds(0), 65'535, t0 + rate, true},
        {"alter 0/1.0 runs on at the old level", running, RumbleKind::alter, 0, seconds(1), 65'535, t0 + rate, true},
        {"alter 0/0.5 may end earlier", running, RumbleKind::alter, 0, seconds(0.5), 65'535, t0 + rate / 2, true},
        {"a negative duration is ignored", idle, RumbleKind::start, 70, seconds(-1), 0, 0, false},
        {"a duration that is no number is ignored", idle, RumbleKind::start, 70, std::nanf(""), 0, 0, false},
    };
    for (const Case& c : cases) {
        RumbleEnvelope e = c.before;
        e.request(c.kind, c.strength, c.duration, t0, rate);
        EXPECT_EQ(e.level, c.level) << c.what;
        EXPECT_EQ(e.end, c.end) << c.what;
        EXPECT_EQ(e.active, c.active) << c.what;
    }
}

// Alters arrive each half second from t0 to t0 + 3.5 s and each asks for one more second, so the
// last would carry the rumble to 4.5 s. The four-second limit counts from the start instead and
// ends it at t0 + 4 s.
TEST(RumbleEnvelope, ARumbleKeptAliveStopsAfterFourSecondsAndCoolsDownForOne) {
    RumbleEnvelope e;
    e.request(RumbleKind::start, 70, 1.0f, t0, rate);
    std::uint64_t now = t0;
    // The count rate is even, so eight half-second steps leave `now` at exactly t0 + 4 * rate, the
    // moment the limit is reached.
    for (; now < t0 + 4 * rate; now += rate / 2) e.request(RumbleKind::alter, 70, 1.0f, now, rate);
    e.advance(now);
    EXPECT_FALSE(e.active);
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(e.cooldown_end, t0 + 5 * rate);
    // One count before the cool-down ends the start is refused; the same request at the end itself
    // is accepted, so the end is exclusive.
    e.request(RumbleKind::start, 70, 1.0f, t0 + 5 * rate - 1, rate);
    EXPECT_FALSE(e.active) << "no start in the cool-down";
    e.request(RumbleKind::start, 70, 1.0f, t0 + 5 * rate, rate);
    EXPECT_TRUE(e.active);
}

// One count backwards is enough. The expected envelope keeps the new, earlier time, so later
// requests are measured from there.
TEST(RumbleEnvelope, TimeGoingBackwardsClearsAllButTheRate) {
    RumbleEnvelope e;
    e.request(RumbleKind::start, 70, 1.0f, t0, rate);
    e.advance(t0 - 1);
    EXPECT_EQ(e, (RumbleEnvelope{0, 0, 0, t0 - 1, rate, 0, false}));
}

// With the stick at -80 across, 30 up still rolls (ratio 0.375) and 35 does not (0.4375), so the
// limit lies between them. The modern path flag is expected even where no roll results.
TEST(ModernTranslation, AutomaticRollOnAPadNeedsTheStickNearHorizontal) {
    struct Case {
        std::int8_t x, y;
        std::uint8_t roll;
    };
    for (const Case& c : {Case{-80, 30, modern_flag::roll_left}, Case{-80, 35, 0}, Case{80, 0, modern_flag::roll_right},
                          Case{0, 0, 0}}) {
        PlayerInputSettings settings;
        settings.roll_automatic = true;
        ModernActionState actions;
        actions.stick_x = c.x;
        actions.stick_y = c.y;
        actions.from_pad = true;
        ModernSituation situation;
        situation.active = true;
        PlayerInputRecords records;
        const PadState pad;
        const ModernPlayerResult result = translate_modern_player(settings, actions, situation, 0, &pad, records);
        EXPECT_EQ(result.flags & modern_flag::rolls, c.roll) << int{c.x} << "," << int{c.y};
        EXPECT_NE(result.flags & modern_flag::modern_path, 0);
    }
}

// ---- The output worker, with a fake motor setter and window check --------------------------------

struct FakeMotors {
    // One call of the setter, stamped with the steady clock so that tests can measure the gaps
    // between writes.
    struct Write {
        std::uint32_t pad;
        std::uint16_t level;
        std::int64_t at_ns;
    };
    std::mutex mutex;
    std::vector<Write> writes;
    std::atomic<bool> window_active{true};
    // How many of the coming writes report failure. A test may set it while the worker runs, hence
    // the atomic.
    std::atomic<int> failures_left{0};

    // The callback keeps a pointer to this object, so the object has to outlive the worker; the
    // tests declare it first, which destroys it last.
    RumbleWorker::MotorSetter setter() {
        return [this](std::uint32_t pad, std::uint16_t level) {
            std::lock_guard lock(mutex);
            // Recorded before the outcome is decided, so failed writes are in the list too and
            // wait_for() finds them.
            writes.push_back({pad, level, platform::steady_now_ns()});
            if (failures_left > 0) {
                failures_left -= 1;
                return false;
            }
            return true;
        };
    }
    RumbleWorker::WindowCheck check() {
        // Accepts just the made-up window handle 7, which the tests pass with their hand-overs.
        return [this](platform::WindowHandle root) { return root == 7 && window_active.load(); };
    }
    // Returns a copy, so the caller can walk it without the lock while the worker goes on writing.
    std::vector<Write> snapshot() {
        std::lock_guard lock(mutex);
        return writes;
    }
    /// Waits (up to 10 s, for a loaded machine) until a write of `level` to `pad` is seen.
    bool wait_for(std::uint32_t pad, std::uint16_t level, std::size_t after = 0) {
        // Looks from index `after` on, so a test can skip writes it has already seen; 10,000
        // rounds of at least 1 ms make up the limit.
        for (int i = 0; i < 10'000; ++i) {
            const auto w = snapshot();
            for (std::size_t k = after; k < w.size(); ++k)
                if (w[k].pad == pad && w[k].level == level) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST(RumbleWorker, ALevelGoesOutOnceAndTheWindowCheckSilencesIt) {
    FakeMotors motors;
    auto worker = start_rumble_worker(motors.setter(), motors.check());
    worker->hand_over({1'000, 0, 0, 0}, 7);
    ASSERT_TRUE(motors.wait_for(0, 1'000));
    worker->hand_over({1'000, 0, 0, 0}, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Neighbouring writes are compared rather than counted, so a 0 in between would not fail the
    // test, but the same level twice in a row would.
    const auto steady = motors.snapshot();
    for (std::size_t k = 1; k < steady.size(); ++k)
        EXPECT_NE(steady[k].level, steady[k - 1].level) << "a steady level costs no writes";
    motors.window_active = false;   // settings open, or another window in front
    ASSERT_TRUE(motors.wait_for(0, 0));
    motors.window_active = true;
    // The earlier 1,000 is still in the list; starting the search at this size makes sure that a
    // new write is found.
    const std::size_t before = motors.snapshot().size();
    worker->hand_over({1'000, 0, 0, 0}, 7);
    EXPECT_TRUE(motors.wait_for(0, 1'000, before)) << "back after a hand-over";
    worker->stop();
}

TEST(RumbleWorker, WithoutHandOversTheMotorsGoQuiet) {
    FakeMotors motors;
    auto worker = start_rumble_worker(motors.setter(), motors.check());
    // Taken before the hand-over, so the measured span cannot come out shorter than the worker's
    // own wait.
    const std::int64_t handed = platform::steady_now_ns();
    worker->hand_over({0, 2'000, 0, 0}, 7);
    ASSERT_TRUE(motors.wait_for(1, 2'000));
    // stop() has not been called here, so this 0 comes from the worker running out of hand-overs.
    ASSERT_TRUE(motors.wait_for(1, 0));
    const auto w = motors.snapshot();
    EXPECT_GE(w.back().at_ns - handed, rumble_hand_over_ns);
}

TEST(RumbleWorker, AFailedWriteIsRetriedAfterAPauseButANewLevelGoesAtOnce) {
    FakeMotors motors;
    motors.failures_left = 1;
    auto worker = start_rumble_worker(motors.setter(), motors.check());
    worker->hand_over({0, 0, 3'000, 0}, 7);
    ASSERT_TRUE(motors.wait_for(2, 3'000));
    // Index 0 holds the failed write, so the search starts at 1 and finds the retry.
    ASSERT_TRUE(motors.wait_for(2, 3'000, 1));
    auto w = motors.snapshot();
    EXPECT_GE(w[1].at_ns - w[0].at_ns, rumble_retry_ns);

    motors.failures_left = 1;
    worker->hand_over({0, 0, 4'000, 0}, 7);
    ASSERT_TRUE(motors.wait_for(2, 4'000));
    worker->hand_over({0, 0, 5'000, 0}, 7);
    ASSERT_TRUE(motors.wait_for(2, 5'000));
    w = motors.snapshot();
    // Finds the failed write of 4,000; the write right after it must be 5,000, which shows that
    // the pause holds back a repeat of the same level but not a new one.
    std::size_t failed = 0;
    while (failed < w.size() && w[failed].level != 4'000) ++failed;
    ASSERT_LT(failed + 1, w.size());
    EXPECT_EQ(w[failed + 1].level, 5'000) << "the new level, not a retry of the failed one";
    worker->stop();
}

// The writes are read straight after stop(), so the zeros have to be out before it returns. An
// empty optional marks a pad that had no write at all.
TEST(RumbleWorker, StopZeroesEveryPadEverDrivenAndJoins) {
    FakeMotors motors;
    auto worker = start_rumble_worker(motors.setter(), motors.check());
    worker->hand_over({100, 0, 0, 300}, 7);
    ASSERT_TRUE(motors.wait_for(3, 300));
    ASSERT_TRUE(motors.wait_for(0, 100));
    worker->stop();
    std::array<std::optional<std::uint16_t>, 4> last;
    for (const FakeMotors::Write& w : motors.snapshot()) last[w.pad] = w.level;
    EXPECT_EQ(last, (std::array<std::optional<std::uint16_t>, 4>{0, std::nullopt, std::nullopt, 0}))
        << "the driven pads end at 0, the others are never written";
}

TEST(XInputMotors, BothMotorsAtTheLevelAndOnlyWithTheEntryPoint) {
    XInputLibrary library;
    EXPECT_FALSE(set_xinput_motors(library, 0, 1));
    // Static because set_state is assigned a lambda without captures, which can still reach a
    // static.
    static XInputVibration seen{};
    library.set_state = [](std::uint32_t pad, XInputVibration* v) -> std::uint32_t {
        seen = *v;
        // Only pad 2 reports 0, XInput's success; the other code has to come back as false.
        return pad == 2 ? 0 : 1167;
    };
    EXPECT_TRUE(set_xinput_motors(library, 2, 32'767));
    EXPECT_EQ(seen.left_motor, 32'767);
    EXPECT_EQ(seen.right_motor, 32'767);
    EXPECT_FALSE(set_xinput_motors(library, 1, 5));
}

// Walks one window through each state that decides the answer: no handle, behind another window,
// in front, settings property set and removed, destroyed.
TEST(RumbleWindow, OnlyTheGameWindowInFrontWithTheSettingsClosedRumbles) {
    namespace dummy = platform::dummy_windows;
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    const platform::WindowHandle root = dummy::create_foreign_window(0, 100, 100);
    const platform::WindowHandle other = dummy::create_foreign_window(0, 100, 100);
    EXPECT_FALSE(is_rumble_window_active(0));
    dummy::set_foreground(other);
    EXPECT_FALSE(is_rumble_window_active(root)) << "another window in front";
    dummy::set_foreground(root);
    EXPECT_TRUE(is_rumble_window_active(root));
    ASSERT_TRUE(platform::set_window_property(root, settings_open_property, 1));
    EXPECT_FALSE(is_rumble_window_active(root)) << "the launcher's settings are open";
    platform::remove_window_property(root, settings_open_property);
    EXPECT_TRUE(is_rumble_window_active(root));
    dummy::destroy_foreign_window(root);
    dummy::destroy_foreign_window(other);
    EXPECT_FALSE(is_rumble_window_active(root)) << "gone";
    // The dummy foreground window is shared state, so it is cleared for the tests that follow.
    dummy::set_foreground(0);
}

}  // namespace
}  // namespace zvk::host
