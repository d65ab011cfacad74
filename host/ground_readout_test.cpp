/*
 * Drives the late pad sampling through whole reads against a fake pad, a fake clock and a small
 * guest RAM. The Readout fixture wires these into a session; its start_read plays the game's
 * start, a test then changes the pad, the block or the window, and run_ground_readout plays the
 * fetch. Results are read back from guest RAM through answer, and from the rows, the SI response
 * and the pacing's record. The fake pad, clock and sleep list are globals that each new fixture
 * resets, so only one fixture should be alive at a time.
 */
#include "host/ground_readout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "game/bindings/navigation_state.h"
#include "game/bindings/navigation_tick.h"
#include "host/input_record.h"
#include "host/testing/session_records.h"
#include "runtime/console/console.h"
#include "platform/window_messages.h"

namespace zvk::host {
namespace {

constexpr std::uint16_t xa = 0x1000;   // XInput's A
constexpr std::uint32_t block_offset = 0x200;

std::optional<XInputGamepad> fake_pad;
// Only pad 0 exists, and only while fake_pad holds a value; other requests get a nonzero result,
// which means no reading.
std::uint32_t fake_get_state(std::uint32_t pad, XInputState* out) {
    if (pad != 0 || !fake_pad) return 1167;
    out->packet = 0;
    out->gamepad = *fake_pad;
    return 0;
}
std::uint64_t fake_ms() noexcept { return 0; }

// Moves only when fake_sleep advances it, so the length of a wait can be checked exactly.
std::int64_t clock_ns = 0;
std::int64_t fake_now() noexcept { return clock_ns; }
std::vector<std::uint32_t> sleeps;
// Advancing the clock is what ends the wait loop; without it the deadline would never be reached.
void fake_sleep(std::uint32_t ms) {
    sleeps.push_back(ms);
    clock_ns += std::int64_t{ms} * 1'000'000;
}

// Stands in for the session's own play-state rule, which would need the game's data in guest RAM.
bool in_play(InputSession&) { return true; }

// The default deadline of 0 means no wait, and each report of a sample is kept so that tests can
// count them.
struct FixedPacing final : ReadPacing {
    std::uint64_t read_deadline_us() const noexcept override { return deadline; }
    void devices_sampled(std::uint64_t now_us) override { sampled.push_back(now_us); }
    std::uint64_t deadline = 0;
    std::vector<std::uint64_t> sampled;
};

/// A session in play whose port 0 is on XInput pad 0 and port 1 on the keyboard, in a window in
/// front, with an SI exchange that left both ports' answers in a block of guest RAM.
struct Readout {
    std::unique_ptr<SessionRecords> state = std::make_unique<SessionRecords>();
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x1000);
    XInputLibrary xinput;
    console::SiDevice si;
    FixedPacing pacing;
    GroundReadout readout;
    platform::WindowHandle root = 0;

    // The session and the readout are given pointers to this object's own members, so a fixture
    // must not be copied or moved.
    Readout() {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        fake_pad = XInputGamepad{};
        // One second, which the readout sees as 1,000,000 µs; the tests' deadlines are set
        // relative to it.
        clock_ns = 1'000'000'000;
        sleeps.clear();
        xinput.get_state = &fake_get_state;
        xinput.now_ms = &fake_ms;
        state->input_state.xinput = &xinput;
        state->timing.rdram = ram.data();
        state->timing.rdram_size = ram.size();
        state->input_state.devices = {0, device_keyboard_mouse, device_none, device_none};
        state->input_state.pads[0] = {0, 0, 0, 1};
        // The negative stick checks that signed values survive the trip through the block's bytes.
        state->input_state.pads[1] = {console_button::b, 5, -5, 1};
        root = platform::dummy_windows::create_foreign_window(0, 320, 240);
        platform::dummy_windows::set_foreground(root);
        // Devices are read again only when this window's root is in front, so without these lines
        // pad 0 would always read neutral.
        state->game_window.hwnd = root;
        readout.si = &si;
        readout.pacing = &pacing;
        readout.gate = &in_play;
        // The timer is ruled out, so every wait goes through fake_sleep.
        readout.wait = {&fake_now, false, &fake_sleep};
    }
    ~Readout() {
        // Detached before the window is destroyed, so the session does not hold a dead handle
        // while it is torn down.
        state->game_window.hwnd = 0;
        platform::dummy_windows::destroy_foreign_window(root);
        platform::dummy_windows::set_foreground(0);
    }

    /// The game's osContStartReadData: the SI answers both ports from the poll's pads.
    void start_read() {
        // Comes before the exchange count goes up, so that the update below sees a difference.
        close_ground_readout_window(readout);
        std::array<std::uint8_t, 64> block{};
        block[0] = 0xFF;
        for (std::size_t p = 0; p < 2; ++p) {
            const PlayerPad& pad = state->input_state.pads[p];
            // Port 0's answer starts at byte 4 and port 1's at byte 12, matching the port offsets
            // given to the response.
            const std::size_t at = 4 + 8 * p;
            block[at] = static_cast<std::uint8_t>(pad.buttons >> 8);
            block[at + 1] = static_cast<std::uint8_t>(pad.buttons);
            block[at + 2] = static_cast<std::uint8_t>(pad.stick_x);
            block[at + 3] = static_cast<std::uint8_t>(pad.stick_y);
        }
        for (std::size_t k = 0; k < block.size(); ++k) guest(k) = block[k];
        // Saves the same 64 bytes that were written to RAM, marked pending. Ports 2 and 3 have
        // offset 0 and are skipped by the patch.
        si.response = {block_offset, 1, block, {4, 12, 0, 0}};
        ++si.exchanges;
        update_ground_readout_window(*state, readout, true);
    }
    void replay(ReplayMode mode) {
        state->replay_source.active = true;
        state->replay_source.mode = mode;
    }
    // Returns a reference, so tests can alter a byte of the block as the game would.
    std::uint8_t& guest(std::size_t k) { return ram[execution::byte_lane(static_cast<std::uint32_t>(block_offset + k))]; }
    /// Port `p`'s answer in guest RAM: buttons, stick x, stick y.
    std::array<int, 3> answer(std::size_t p) {
        const std::size_t at = 4 + 8 * p;
        // The casts bring back the sign: a stored 0xFB reads as -5.
        return {guest(at) << 8 | guest(at + 1), static_cast<std::int8_t>(guest(at + 2)), static_cast<std::int8_t>(guest(at + 3))};
    }
};

TEST(GroundReadout, ThePadReadAtTheFetchReplacesItsAnswerAndOtherDevicesKeepTheirs) {
    Readout r;
    r.start_read();
    ASSERT_TRUE(r.readout.window_open);
    // Pressed only after the start, so A can reach the answer only through a second reading.
    fake_pad->buttons = xa;
    fake_pad->thumb_lx = 32767;
    run_ground_readout(*r.state, r.readout);

    EXPECT_FALSE(r.readout.window_open);
    const std::array<int, 3> port0 = r.answer(0);
    EXPECT_EQ(port0[0], console_button::a);
    EXPECT_GT(port0[1], 0) << "the stick as late as the buttons";
    EXPECT_EQ(r.answer(1), (std::array<int, 3>{console_button::b, 5, -5})) << "the keyboard is not read again";
    EXPECT_EQ(r.si.response.pending, 0);
    // The high byte of the A button, written to the saved copy as well as to RAM.
    EXPECT_EQ(r.si.response.copy[4], 0x80) << "the copy follows guest RAM";
    EXPECT_EQ(r.state->input_state.pads[0].buttons, console_button::a) << "the poll sees the late sample";
    EXPECT_EQ(r.readout.rows[0], (GroundReadoutRow{0, console_button::a}));
    // Port 1 is on the keyboard, so its row keeps the default of no device.
    EXPECT_EQ(r.readout.rows[1], GroundReadoutRow{});
    EXPECT_EQ(r.pacing.sampled.size(), 1u);
}

TEST(GroundReadout, TheFetchWritesThePollsPendingRecordLine) {
    Readout r;
    std::ostringstream record;
    r.state->input_poll.recorder.open(record, InputRecordFormat::v2);
    // The line is still pending after start_read, because an open window leaves the writing to the
    // fetch.
    r.state->input_poll.recorder.set_pending(7, ExtendedPortInput{});
    r.start_read();
    run_ground_readout(*r.state, r.readout);
    EXPECT_EQ(record.str(), "7,8,1,0,0,0\n");
    // The window is already closed, so this call returns before it reaches the flush.
    run_ground_readout(*r.state, r.readout);
    EXPECT_EQ(record.str(), "7,8,1,0,0,0\n") << "a line is written once";
}

TEST(GroundReadout, ABlockTheGameChangedOrAnotherExchangeGetsNoPatch) {
    struct Case {
        const char* what;
        void (*between)(Readout&);
    };
    // Each case breaks one condition of the check at the fetch. Byte 63 lies outside both answers,
    // at 4 to 7 and 12 to 15, so it shows that the whole block is compared.
    const Case cases[] = {
        {"a byte of the block rewritten", [](Readout& r) { r.guest(63) ^= 1; }},
        {"another exchange", [](Readout& r) { ++r.si.exchanges; }},
        {"a transfer still running", [](Readout& r) { r.si.busy = 1; }},
        {"the response already taken", [](Readout& r) { r.si.response.pending = 0; }},
        {"out of play", [](Readout& r) { r.readout.gate = [](InputSession&) { return false; }; }},
    };
    for (const Case& c : cases) {
        Readout r;
        r.start_read();
        fake_pad->buttons = xa;
        c.between(r);
        // Taken after the case's own change, so that only a patch could make the RAM differ.
        const std::vector<std::uint8_t> before = r.ram;
        run_ground_readout(*r.state, r.readout);
        EXPECT_EQ(r.ram, before) << c.what;
        EXPECT_EQ(r.readout.rows[0], GroundReadoutRow{}) << c.what;
        // The pacing must not hear of a sample that never reached the game.
        EXPECT_TRUE(r.pacing.sampled.empty()) << c.what;
    }
}

TEST(GroundReadout, NoWindowOpensWithoutAnExchangeOrAPadOrForATimedReplay) {
    struct Case {
        const char* what;
        void (*set)(Readout&);
        bool open;
    };
    // The replay cases give by_poll, recorded_time and gameplay_time in that order; either timed
    // flag shuts the window although by_poll is set.
    const Case cases[] = {
        {"a pad in play", [](Readout&) {}, true},
        {"no pad", [](Readout& r) { r.state->input_state.devices = {device_keyboard_mouse, -2, -2, -2}; }, false},
        {"a replay by poll", [](Readout& r) { r.replay({true, false, false}); }, true},
        {"a replay in recorded time", [](Readout& r) { r.replay({true, true, false}); }, false},
        {"a replay in gameplay time", [](Readout& r) { r.replay({true, false, true}); }, false},
    };
    for (const Case& c : cases) {
        Readout r;
        // Has to come before the start, since the window is decided from the devices and replay
        // mode at that moment.
        c.set(r);
        r.start_read();
        EXPECT_EQ(r.readout.window_open, c.open) << c.what;
    }
    // Calls the steps directly, leaving out the exchange that start_read would count.
    Readout r;
    close_ground_readout_window(r.readout);
    update_ground_readout_window(*r.state, r.readout, true);
    EXPECT_FALSE(r.readout.window_open) << "the start ran no exchange";
    close_ground_readout_window(r.readout);
    // Here the exchange did run, so only the failed return keeps the window shut.
    ++r.si.exchanges;
    update_ground_readout_window(*r.state, r.readout, false);
    EXPECT_FALSE(r.readout.window_open) << "the start failed";
}

TEST(GroundReadout, ADeadlineInThePastCausesNoWait) {
    Readout r;
    // 999,000 µs is 1 ms behind the clock's 1,000,000, so the wait returns at its first
    // comparison.
    r.pacing.deadline = 999'000;   // µs; the clock stands at 1 s
    r.start_read();
    run_ground_readout(*r.state, r.readout);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(r.readout.timer_tried) << "no timer was needed";
    EXPECT_EQ(r.answer(0)[0], 0);
    EXPECT_EQ(r.si.response.pending, 0) << "patched at once";
}

TEST(GroundReadout, WithoutTheTimerTheWaitSleepsWholeMillisecondsUntilTheDeadline) {
    Readout r;
    r.pacing.deadline = 1'002'500;   // 2.5 ms ahead
    r.start_read();
    run_ground_readout(*r.state, r.readout);
    // 2,500 µs rounds up to one sleep of 3 ms, which takes the clock to 1,003,000 µs, past the
    // deadline.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{3}));
    EXPECT_GE(clock_ns, std::int64_t{1'002'500'000});
    EXPECT_FALSE(r.readout.timer_tried);

    // A deadline years ahead is no frame's: the wait gives up after a second.
    sleeps.clear();
    const std::int64_t start = clock_ns;
    // The deadline is cut to now plus 1,000,000 µs, so the fake clock moves by exactly one sleep
    // of 1,000 ms.
    wait_for_read_deadline(r.readout, ~std::uint64_t{0} / 2);
    EXPECT_EQ(clock_ns - start, std::int64_t{1'000'000'000});

    // On the real clock, with the timer taken away and real sleeps, the wait still ends at the
    // deadline.
    GroundReadout real;
    // With sleep_ms left null, the thread itself sleeps; the deadline is 3 ms ahead.
    real.wait.timer_allowed = false;
    const std::uint64_t deadline = static_cast<std::uint64_t>(platform::steady_now_ns()) / 1'000 + 3'000;
    EXPECT_GE(wait_for_read_deadline(real, deadline), deadline);
    EXPECT_GE(static_cast<std::uint64_t>(platform::steady_now_ns()) / 1'000, deadline);
    EXPECT_EQ(real.wait_timer, nullptr);

    GroundReadout timed;
    const std::uint64_t later = static_cast<std::uint64_t>(platform::steady_now_ns()) / 1'000 + 3'000;
    // Holds with or without a working timer, since a failed one falls back to sleeping; the next
    // check is what shows that a timer was made.
    EXPECT_GE(wait_for_read_deadline(timed, later), later);
    EXPECT_NE(timed.wait_timer, nullptr) << "made at the first wait";
}

TEST(GroundReadout, WithTheSettingsOpenPadPortsReadNeutralAndOtherPortsKeepTheirs) {
    Readout r;
    // The poll's A and stick are already in the block, so the neutral answer below has to come
    // from the patch.
    r.state->input_state.pads[0] = {console_button::a, 40, 0, 1};
    r.start_read();
    // Set after the start, so the window is open and only the reading of devices is barred.
    ASSERT_TRUE(platform::set_window_property(r.root, settings_open_property, 1));
    fake_pad->buttons = xa;
    run_ground_readout(*r.state, r.readout);
    EXPECT_EQ(r.answer(0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(r.answer(1), (std::array<int, 3>{console_button::b, 5, -5}));
    // A neutral answer is still a patch, so the response counts as taken.
    EXPECT_EQ(r.si.response.pending, 0);
}

TEST(GroundReadout, ButtonsFromOtherSourcesSurviveTheLateSample) {
    Readout r;
    fake_pad->buttons = xa;
    r.start_read();
    // Leaves A in last_sample for device 0, which the second read depends on.
    run_ground_readout(*r.state, r.readout);   // the pad's A, now known to come from it
    ASSERT_EQ(r.answer(0)[0], console_button::a);

    // The poll's A was the pad's: released at the fetch, it is gone. Its Z came from elsewhere.
    r.state->input_state.pads[0] = {static_cast<std::uint16_t>(console_button::a | console_button::z), 0, 0, 1};
    r.start_read();
    fake_pad->buttons = 0;
    run_ground_readout(*r.state, r.readout);
    // The poll held A and Z, the last sample was A and the pad now gives nothing: A is masked out
    // and Z stays.
    EXPECT_EQ(r.answer(0)[0], console_button::z);
}

// The readout's own play state over the cartridge's game data: in game and unpaused in a play
// run, but never while the navigation mod drives the game, nor in a probe.
TEST(GroundReadout, ThePlayStateHoldsInPlayButNotWithTheNavigationModOrInAProbe) {
    SessionRecords s;
    // Full-size RAM, because the game variable's address comes from the linked data and is not
    // chosen by the test.
    std::vector<std::uint8_t> ram(execution::rdram_size);
    s.timing.rdram = ram.data();
    s.timing.rdram_size = ram.size();
    const console::LinkedGameData& data = console::linked_game_data();
    const auto reference = console::find_game_binding(*data.bindings, "globals.frontendMode", false);
    ASSERT_TRUE(reference);
    const std::uint32_t address = console::resolve_data_address(*data.descriptor, *reference, false).value_or(0);
    // A failed lookup gives 0, which must stop the test here, before the subtraction below wraps
    // to a huge offset.
    ASSERT_NE(address, 0u);
    // Subtracting 0x8000'0000 turns the guest's virtual address into an offset into RAM.
    ram[execution::byte_lane(address - 0x8000'0000u)] = 16;   // in game

    // The mode already says in game, so only the run's kind makes this false; setting play alone
    // turns it true.
    EXPECT_FALSE(ground_readout_play_state(s)) << "a probe run";
    s.probe_run.play = true;
    EXPECT_TRUE(ground_readout_play_state(s));
    game::NavigationState navigation;
    game::NavigationTickSession mods;
    mods.navigation = &navigation;
    s.input.live_mods = &mods;
    EXPECT_TRUE(ground_readout_play_state(s)) << "the mod is there but off";
    // The same record is switched on in place, so the mod's flag is the only thing that changed
    // since the last check.
    navigation.navigation_enabled = 1;
    EXPECT_FALSE(ground_readout_play_state(s));
}

}  // namespace
}  // namespace zvk::host
