/*
 * Drives whole controller polls against a fake XInput pad, fake clocks and dummy windows, then
 * checks the pads and records they leave. The Poll fixture installs the fakes and runs one poll
 * itself, so a test's first poll is already the second one. The pad and clocks are globals shared
 * by all tests; the fixture resets the pad and the steady clock. The InputPollRecords and
 * MenuSelect tests skip the fixture and call single functions on a bare session, mostly from
 * tables of cases.
 */
#include "host/input_poll.h"
#include "host/input_poll_modern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/window_messages.h"
#include "tools/test_support/test_support.h"
#include "host/testing/session_records.h"

namespace zvk::host {
namespace {


using host::console_button::a;
using host::console_button::b;
using host::console_button::start;

constexpr std::uint16_t xa = 0x1000, xb = 0x2000, xstart = 0x0010;   // XInput's bits
// Any nonzero value would mark a cutscene as set; the tests also expect the skip request to repeat
// this value exactly.
constexpr std::uint64_t scene = 0x0003'0001'8010'0000ull;

// An empty optional stands for an unplugged pad.
std::optional<host::XInputGamepad> fake_pad;
std::uint64_t fake_ms = 0;
std::uint32_t fake_get_state(std::uint32_t pad, host::XInputState* out) {
    // 1167 is the Windows code for a device that is not connected, which XInput returns for an
    // empty slot; 0 is success.
    if (pad != 0 || !fake_pad) return 1167;
    // The packet number never changes, even when the buttons do, so the tests rely on the poll
    // reading the gamepad fields regardless of it.
    out->packet = 0;
    out->gamepad = *fake_pad;
    return 0;
}
// Each reading is one second after the last. The count runs on across fixtures, so tests should
// not expect absolute values from it.
std::uint64_t fake_clock() noexcept { return fake_ms += 1'000; }
std::int64_t steady_ns = 0;
// This clock stands still until a test moves steady_ns, which makes hold times exact.
std::int64_t fake_steady() noexcept { return steady_ns; }

/// A session without guest RAM whose player 1 plays on XInput pad 0, optionally in a window.
struct Poll {
    std::unique_ptr<SessionRecords> state = std::make_unique<SessionRecords>();
    host::XInputLibrary xinput;
    platform::WindowHandle root = 0;

    // The fakes must be installed before the poll that ends the constructor, or that poll would
    // run without them. It serves as poll 0 with nothing pressed, and tests that count polls or
    // number script entries must allow for it.
    Poll() {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        fake_pad = host::XInputGamepad{};
        steady_ns = 0;
        xinput.get_state = &fake_get_state;
        xinput.now_ms = &fake_clock;
        state->input_state.xinput = &xinput;
        state->controls_reload.steady_now_ns = &fake_steady;
        state->controller_configs[0].device = 0;
        poll();
    }
    // The session drops its handle before the window is destroyed, so it never holds a dead one.
    // The foreground is reset because the dummy window state is shared with the next test.
    ~Poll() {
        state->game_window.hwnd = 0;
        if (root != 0) platform::dummy_windows::destroy_foreign_window(root);
        platform::dummy_windows::set_foreground(0);
    }
    // The window is brought to the front, because a game window behind another one has its input
    // held.
    void open_window(bool embedded = false) {
        root = platform::dummy_windows::create_foreign_window(0, 320, 240);
        platform::dummy_windows::set_foreground(root);
        state->game_window.hwnd = root;
        state->game_window.embedded = embedded;
    }
    void poll() { host_input_poll(*state, false); }
    void hold(std::uint16_t buttons) { fake_pad->buttons = buttons; }
    host::PlayerPad pad() const { return state->input_state.pads[0]; }
    // With by_poll set, an entry's start and end are poll numbers, so a script does not depend on
    // either fake clock.
    void replay(std::vector<host::InputScriptEntry>& entries) {
        state->replay_source.active = true;
        state->replay_source.entries = entries;
        state->replay_source.mode.by_poll = true;
    }
};

TEST(InputPoll, SettingsOpenClearsPortZeroAndInputStaysHeldUntilEveryPortIsReleased) {
    Poll p;
    p.open_window();
    p.hold(xa);
    // This first poll shows that A reaches the game, so the zero after the property is set must
    // come from the hold.
    p.poll();
    EXPECT_EQ(p.pad().buttons, a);
    EXPECT_FALSE(p.state->input_suspended);

    ASSERT_TRUE(platform::set_window_property(p.root, host::settings_open_property, 1));
    p.poll();
    EXPECT_EQ(p.pad().buttons, 0);
    EXPECT_TRUE(p.state->input_suspended);

    // The pads and the suspended flag recover separately: removing the property lets A through on
    // the next poll, while input_suspended lasts until a poll sees the button up.
    platform::remove_window_property(p.root, host::settings_open_property);
    p.poll();
    EXPECT_EQ(p.pad().buttons, a) << "the pad reaches the game again";
    EXPECT_TRUE(p.state->input_suspended) << "A is still held from before";
    p.hold(0);
    p.poll();
    EXPECT_FALSE(p.state->input_suspended);
    // Opening and closing the settings must not by itself count as a change of the controls.
    EXPECT_FALSE(p.state->controls_reload.controls_changed);
}

TEST(InputPoll, AnotherWindowInFrontHoldsEveryPadBack) {
    Poll p;
    p.open_window();
    const platform::WindowHandle other = platform::dummy_windows::create_foreign_window(0, 10, 10);
    // The game window still exists and is merely no longer in front, so focus alone causes the
    // hold.
    platform::dummy_windows::set_foreground(other);
    p.hold(xa);
    p.poll();
    EXPECT_EQ(p.pad().buttons, 0);
    EXPECT_TRUE(p.state->input_suspended);
    platform::dummy_windows::destroy_foreign_window(other);
}

TEST(InputPoll, AHeldAWholeSecondOverASkippableCutsceneConfirmsItOnce) {
    Poll p;
    p.state->cutscene_skip.state = scene;
    // A poll with A up comes first, so the press at 100 ms is a fresh one made during the
    // cutscene.
    p.poll();
    steady_ns = 100'000'000;
    p.hold(xa);
    p.poll();
    EXPECT_EQ(p.pad().buttons, 0) << "A never reaches the game while the cutscene is set";
    // The hold is measured from the poll that first saw A, at 100 ms: 1,099 ms gives 999 ms and no
    // request, 1,100 ms gives exactly 1,000 ms and the request. The progress reads one more than
    // the milliseconds held, so 999 shows as 1,000 and 1,000 as 1,001.
    steady_ns = 1'099'000'000;
    p.poll();
    EXPECT_EQ(p.state->cutscene_skip.request, 0u) << "999 ms";
    EXPECT_EQ(p.state->input_poll.cutscene_progress, 1'000u);
    steady_ns = 1'100'000'000;
    p.poll();
    EXPECT_EQ(p.state->cutscene_skip.request, scene);
    EXPECT_EQ(p.state->cutscene_skip.request_ms, 1'100u);
    EXPECT_EQ(p.state->input_poll.cutscene_progress, 1'001u);
    // Clearing the request acts as its consumer. A is still down 2,900 ms after the press, so a
    // second request here would mean that one hold can confirm twice.
    p.state->cutscene_skip.request = 0;
    steady_ns = 3'000'000'000;
    p.poll();
    EXPECT_EQ(p.state->cutscene_skip.request, 0u) << "once";
}

TEST(InputPoll, BAndStartNeverReachTheGameInACutsceneAndAHeldStartWaitsForItsRelease) {
    Poll p;
    p.state->cutscene_skip.state = scene;
    // The pair of A and B checks that the buttons are held back together as well as singly.
    for (const std::uint16_t held : {xb, xstart, static_cast<std::uint16_t>(xa | xb)}) {
        p.hold(held);
        p.poll();
        EXPECT_EQ(p.pad().buttons & (a | b | start), 0) << held;
    }
    // Start is down in the last poll of the cutscene and still down in the first poll after it, so
    // that poll must go on hiding it.
    p.hold(xstart);
    p.poll();
    p.state->cutscene_skip.state = 0;
    p.poll();
    EXPECT_EQ(p.pad().buttons, 0) << "Start still held from the cutscene";
    // This released poll is what ends the hiding; only then does the next press of Start reach the
    // game.
    p.hold(0);
    p.poll();
    p.hold(xstart);
    p.poll();
    EXPECT_EQ(p.pad().buttons, start);
}

TEST(InputPoll, WheelDeltasAddWholeNotchesUpToThirtyTwo) {
    Poll p;
    std::vector<host::InputScriptEntry> none;
    p.replay(none);   // nothing takes notches away between the polls
    // A wheel notch is 120 units on Windows, so 600 adds 5.
    p.state->window_input.add_wheel(600);
    p.poll();
    EXPECT_EQ(p.state->mouse_look.wheel_notches, 5);
    // Ten polls offer 50 notches in all. The count reaches 30 after the sixth, and the seventh
    // must stop at 32 instead of going to 35.
    for (int i = 0; i < 9; ++i) {
        p.state->window_input.add_wheel(600);
        p.poll();
    }
    EXPECT_EQ(p.state->mouse_look.wheel_notches, 32);
}

// Each case changes one condition from the standalone one, so a wrong result points to the replay
// or the embedding. The key must be cleared in all three, since an Escape that was ignored could
// otherwise still act on a later poll.
TEST(InputPoll, EscapeEndsAStandaloneSessionButNotAReplayOrAnEmbeddedOne) {
    struct Case {
        const char* name;
        bool embedded;
        bool replay;
        bool stops;
    };
    for (const Case& c : {Case{"standalone", false, false, true}, Case{"replay", false, true, false},
                          Case{"embedded", true, false, false}}) {
        Poll p;
        p.open_window(c.embedded);
        std::vector<host::InputScriptEntry> none;
        if (c.replay) p.replay(none);
        // 0x1B is the Windows virtual key code for Escape.
        p.state->window_input.set_key(0x1B, true, false);
        p.poll();
        EXPECT_EQ(p.state->stop_request, c.stops) << c.name;
        EXPECT_EQ(p.state->window_pressed[0x1B], 0) << c.name << ": the pressed keys are cleared";
    }
}

// Every reading moves the clock on by 3 ms, so a poll that reads it at its start and end seems to
// last at least that long.
std::int64_t slow_steady() noexcept { return steady_ns += 3'000'000; }

TEST(InputPoll, ASlowPollLeavesItsLineInTheHostTimingFile) {
    test_support::TempFolder folder;
    Poll p;
    const std::filesystem::path path = folder.path() / "timing.tsv";
    p.state->timing_trace.open(path, std::ios::out);
    p.state->execution.progress.vi_retraces = 7;
    p.state->execution.progress.vi_frames = 3;
    p.state->controls_reload.steady_now_ns = &fake_steady;
    // The poll on the standing clock must write nothing; otherwise the file would hold two lines
    // and the last check would fail.
    p.poll();   // no time passes
    p.state->controls_reload.steady_now_ns = &slow_steady;
    p.poll();
    // Closing flushes the line to disk before the file is read back.
    p.state->timing_trace.close();
    const std::string text = test_support::read_file(path);
    // Finding the text at position 0 proves that the line opens the file, with the frame count 3
    // before the retrace count 7. The search from position 1 then looks for a second line.
    EXPECT_EQ(text.find("host-controller\t3\t7\t"), 0u) << text;
    EXPECT_EQ(text.find("host-controller", 1), std::string::npos) << "one slow poll, one line";
}

TEST(InputPoll, AReplayDecidesPortZeroClearsTheOthersAndCountsConnects) {
    Poll p;
    // By poll: entry n is poll n's, and the fixture's own poll was poll 0.
    std::vector<host::InputScriptEntry> entries(4);
    // Entry 0 stays blank because the fixture has used up poll 0. Entry 1 presses and tilts, entry
    // 2 unplugs the pad through enabled = 0, and entry 3 plugs it back in with the stick at -5.
    entries[1].input.buttons = 0x8000;
    entries[1].input.stick_x = 80;
    entries[2].input.enabled = 0;
    entries[3].input.stick_y = -5;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].start = i;
        entries[i].end = i + 1;
    }
    p.replay(entries);
    // Port 2 gets a stale pad, so the empty one expected after the poll shows that the replay
    // cleared it.
    p.state->input_state.pads[2] = {0x1000, 1, 1, 1};
    p.poll();
    EXPECT_EQ(p.pad(), (host::PlayerPad{0x8000, 80, 0, 1}));
    EXPECT_EQ(p.state->input_state.pads[2], host::PlayerPad{});
    p.poll();
    EXPECT_EQ(p.pad().connected, 0);
    p.poll();
    EXPECT_EQ(p.pad(), (host::PlayerPad{0, 0, -5, 1}));
    // Entry 2 is the only disconnect, and entry 3 connects again after the first connection. The
    // four polls are the fixture's one and the three made here.
    EXPECT_EQ(p.state->input_poll.disconnects, 1u);
    EXPECT_GE(p.state->input_poll.connects, 2u);
    EXPECT_EQ(p.state->input_poll.polls, 4u);

    console::SiDevice si;
    copy_pads_to_controller_channels(*p.state, si);
    // The channel holds the signed stick value as a raw byte: -5 becomes 256 - 5 = 251, or 0xFB.
    EXPECT_EQ(si.channels[0].stick_y, 0xFB);
    EXPECT_EQ(si.channels[0].present, 1);
    EXPECT_EQ(si.channels[1].present, 0);
}


// Gives every flag byte an entry lasting one poll, after a blank entry for poll 0, so the first
// flag listed meets the first poll the test makes.
std::vector<host::InputScriptEntry> modern_script(std::initializer_list<std::uint8_t> flags) {
    std::vector<host::InputScriptEntry> entries(1);   // the fixture's own poll
    for (const std::uint8_t f : flags) {
        entries.emplace_back();
        entries.back().input.modern_flags = f;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].start = i;
        entries[i].end = i + 1;
    }
    return entries;
}

// Only the first count events are live, so the rest of the fixed array must stay out of the
// comparison.
std::vector<std::uint8_t> queued(const SessionRecords& state, std::size_t p = 0) {
    const host::ScopeActionQueue& q = state.input_poll.players[p].scope_actions;
    return {q.events.begin(), q.events.begin() + q.count};
}

TEST(InputPoll, ScopePressesOnTheModernPathQueueAndAPortOffItStartsOver) {
    Poll p;
    std::vector<std::uint8_t> ram(execution::rdram_size);   // a game with no player in it
    p.state->timing.rdram = ram.data();
    p.state->timing.rdram_size = ram.size();
    p.state->any_modern_controls = true;   // the replayed record is port 0's whole
    // The first 0x81 queues 1, the second is the same press still held, 0x80 releases it and 0x84
    // queues 4. The final 0x00 takes the port off the modern path, which empties the queue.
    std::vector<host::InputScriptEntry> entries = modern_script({0x81, 0x81, 0x80, 0x84, 0x00});
    entries[1].input.weapon_slot = 3;
    p.replay(entries);
    p.poll();
    EXPECT_EQ(p.state->input_poll.ports[0].weapon_slot, 3) << "a replayed shortcut stays the record's";
    p.poll();
    p.poll();
    p.poll();
    EXPECT_EQ(queued(*p.state), (std::vector<std::uint8_t>{1, 4}));
    // The toggle is set by hand just before the poll that leaves the modern path, so that its
    // reset can be seen.
    p.state->input_state.players[0].aim = {1, 1};
    p.poll();
    EXPECT_TRUE(queued(*p.state).empty());
    EXPECT_EQ(p.state->input_poll.players[0].scope_actions.last, 0);
    EXPECT_EQ(p.state->input_state.players[0].aim.latch, 0) << "the aim toggle starts over with them";
}

TEST(InputPoll, AFocusHoldResetsTheModernRecordsOfEveryPort) {
    Poll p;
    p.open_window();
    const platform::WindowHandle other = platform::dummy_windows::create_foreign_window(0, 10, 10);
    platform::dummy_windows::set_foreground(other);
    for (std::size_t port = 0; port < player_count; ++port) {
        // Every record starts with values unlike its default; otherwise a port that the poll
        // missed would still pass.
        p.state->input_poll.players[port].scope_actions = {1, {2}, 1, 0};
        p.state->input_poll.players[port].scoped_aim = {0x8010'0000u, 3, 50, 10, 10, 5, 5};
        p.state->input_state.players[port].aim = {1, 1};
    }
    p.poll();
    for (std::size_t port = 0; port < player_count; ++port) {
        EXPECT_EQ(p.state->input_poll.players[port].scope_actions, host::ScopeActionQueue{}) << port;
        EXPECT_EQ(p.state->input_poll.players[port].scoped_aim, host::ScopedAim{}) << port;
        EXPECT_EQ(p.state->input_state.players[port].aim.latch, 0) << port;
    }
    platform::dummy_windows::destroy_foreign_window(other);
}

TEST(InputPollRecords, AShortcutBecomesTheRequestOfAnEligiblePlayerOnly) {
    struct Case {
        const char* name;
        bool eligible;
        bool suspended;
        bool menu_choice;
        std::uint8_t connected;
        bool replaying;
        std::uint8_t request;
    };
    // The first case meets every condition, and each of the others breaks just one, so a refusal
    // has a single cause.
    const Case cases[] = {
        {"eligible", true, false, false, 1, false, 5},
        {"not eligible", false, false, false, 1, false, 0},
        {"suspended", true, true, false, 1, false, 0},
        {"a pointer menu choice", true, false, true, 1, false, 0},
        {"port 0 not connected", true, false, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<SessionRecords>();
        state->input_state.players[0].weapon.pending = 5;
        state->input_state.pads[0].connected = c.connected;
        state->input_suspended = c.suspended;
        PollEligibility eligibility{};
        eligibility[0].eligible = c.eligible;
        // The values in order are focus hold, replaying, menu choice, retrace 42 and poll count
        // 17; the last two must turn up in an accepted request.
        update_port_records(*state, eligibility, {false, c.replaying, c.menu_choice, 42, 17});
        // The slot reaches the port and the pending value is emptied even in the refused cases, so
        // a refused press cannot fire on a later poll.
        EXPECT_EQ(state->input_poll.ports[0].weapon_slot, 5) << c.name;
        EXPECT_EQ(state->input_state.players[0].weapon.pending, 0) << c.name << ": taken once";
        const WeaponShortcutRequest& r = state->input_poll.players[0].weapon_request;
        EXPECT_EQ(r.slot, c.request) << c.name;
        EXPECT_EQ(r.retrace, c.request != 0 ? 42u : 0u) << c.name;
        EXPECT_EQ(r.poll, c.request != 0 ? 17u : 0u) << c.name << ": aged by controller polls";
    }
    auto state = std::make_unique<SessionRecords>();
    state->input_poll.dpad_note = 7;
    // The device class is right for a D-pad note, which leaves the missing guest RAM as the reason
    // for dropping it. The held direction is still remembered for the next comparison.
    state->input_poll.ports[0].device_class = host::device_class::game_pad;
    state->input_state.pads[0].buttons = host::console_button::d_up;
    update_port_records(*state, {}, {});
    EXPECT_FALSE(state->input_poll.dpad_note) << "no game in play: no D-pad note";
    EXPECT_EQ(state->input_poll.dpad_previous, host::console_button::d_up);
}

TEST(InputPollRecords, OutOfPlayPlayersLoseTheirScopedAimCameraAndCompanionJoin) {
    auto state = std::make_unique<SessionRecords>();
    const game::SidekickJoinState join{0x8010'0000u, 0x8010'0100u, 0x8010'0200u, 1, true};
    // Player 0 keeps the default and may do nothing, player 1 has every right that matters here,
    // and player 2 is eligible but may not aim and is not on the companion's port.
    PollEligibility e{};
    e[1] = {true, true, true, true, false, join};   // the companion joined on port 1
    // The join itself is filled in here, so only the false companion flag can keep it out of
    // player 2's record.
    e[2] = {true, true, false, false, false, join};
    for (std::size_t p = 0; p < player_count; ++p) {
        // Marks every player's records, so what survives can be told from what was reset.
        state->input_poll.players[p].scoped_aim.x = 9;
        state->modern_play_state.cameras[p].acquired = 1;
    }
    clear_out_of_play_records(*state, e);
    EXPECT_EQ(state->input_poll.players[0].scoped_aim, host::ScopedAim{}) << "not eligible";
    EXPECT_EQ(state->input_poll.players[1].scoped_aim.x, 9);
    EXPECT_EQ(state->input_poll.players[1].companion_join.slot, 1u);
    EXPECT_EQ(state->input_poll.players[2].companion_join.slot, game::no_port) << "the join is not on its port";
    EXPECT_EQ(state->modern_play_state.cameras[1].acquired, 1);
    EXPECT_EQ(state->modern_play_state.cameras[2].acquired, 0) << "may not aim";
    // A reset camera has a boom length of -1, not 0, so zero-filling the record would not be a
    // proper reset.
    EXPECT_EQ(state->modern_play_state.cameras[2].boom_length, -1.0f);

    // Eligibility stays as it was, so the loss of player 1's scoped aim and join comes from the
    // suspension alone.
    state->input_suspended = true;
    clear_out_of_play_records(*state, e);
    EXPECT_EQ(state->input_poll.players[1].scoped_aim, host::ScopedAim{});
    EXPECT_EQ(state->input_poll.players[1].companion_join.slot, game::no_port);
}


// What a chosen menu item must match before it is taken; without guest RAM no page can take the
// item into its bytes, so those choices are refused (and dropped by the poll), never kept.
TEST(MenuSelect, AChoiceIsTakenOnlyForTheMenuInForce) {
    struct Case {
        const char* name;
        host::MenuSnapshot menu;
        std::int32_t type, item;
        bool context_matches;
        bool accepted;
    };
    const std::uint64_t word = 0x0130'0000'0000'0003ull;
    // In the mask, bit n allows item n: 7 is binary 111 and allows item 1, while 5 is 101 and does
    // not. The mask is not the only limit, since 0x1FF allows item 8 and menu 8 still refuses it
    // as past its items.
    const Case cases[] = {
        {"the title menu", {2, 0, 7, true, word}, 2, 1, true, true},
        {"the pause root's confirm row", {5, 0, 0x1FF, true, word}, 5, 8, true, true},
        {"another menu", {2, 0, 7, true, word}, 5, 1, true, false},
        {"not valid", {2, 0, 7, false, word}, 2, 1, true, false},
        {"another selection context", {2, 0, 7, true, word}, 2, 1, false, false},
        {"an item out of its mask", {2, 0, 5, true, word}, 2, 1, true, false},
        {"past the menu's items", {8, 0, 0x1FF, true, word}, 8, 8, true, false},
        {"a save slot with no page to take it", {3, 0, 63, true, word}, 3, 2, true, false},
        {"an options item with no page to take it", {8, 0, 0xFF, true, word}, 8, 2, true, false},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<SessionRecords>();
        // The context is a pair of words made from the menu itself. Adding 1 to the second is
        // enough for a mismatch, so both words must agree.
        state->menu_pointer.context = {host::menu_context_word(c.menu, 0),
                                       host::menu_context_word(c.menu, 1) + (c.context_matches ? 0u : 1u)};
        EXPECT_EQ(apply_menu_select(*state, c.menu, c.type, c.item), c.accepted) << c.name;
        // Only an accepted choice in menu type 2 leaves its item here; the accepted pause choice
        // and every refusal leave -1.
        EXPECT_EQ(state->input_poll.title_menu_item, c.accepted && c.type == 2 ? c.item : -1) << c.name;
        EXPECT_FALSE(state->input_poll.menu_hover_pending) << c.name;
    }
}

}  // namespace
}  // namespace zvk::host
