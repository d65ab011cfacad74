/*
 * Runs the device update and the rumble session against a fake XInput and the fixture's game
 * memory, so no hardware is involved. Devices wires a session to both, and its tests change keys,
 * pads or game globals, poll, and compare what a player feeds the game. State carries over between
 * polls, and a player becomes active only in a poll with nothing held, so most tests poll once
 * before pressing anything. Rumble builds on Devices and adds a trace file, which is closed before
 * it is read back. The fake pads and clock are globals shared by the tests.
 */
#include "host/input_devices.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <optional>
#include <sstream>

#include "host/rumble_session.h"
#include "game/bindings/game_state_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"
#include "host/testing/session_records.h"

namespace zvk::host {
namespace {


using host::console_button::a;
using host::console_button::b;
using host::console_button::c_right;
using host::console_button::c_up;
using host::console_button::r;
using host::console_button::start;
namespace binding = host::binding;

// XInput's button bits.
constexpr std::uint16_t xa = 0x1000, xy = 0x8000, xback = 0x0020, xstart = 0x0010;

// The fake XInput: a pad per number, absent while empty.
std::array<std::optional<host::XInputGamepad>, 4> fake_pads;
// Not reset between tests; the fake clock only moves forward.
std::uint64_t fake_ms = 0;
// `packet` stays 0 even when the buttons change, so a reader cannot use it here to notice new
// input.
std::uint32_t fake_get_state(std::uint32_t pad, host::XInputState* out) {
    if (!fake_pads[pad]) return 1167;   // not connected
    out->packet = 0;
    out->gamepad = *fake_pads[pad];
    return 0;
}
// Each call jumps a second ahead, so a pad that is plugged back in is found by the very next poll.
std::uint64_t fake_clock() noexcept { return fake_ms += 1'000; }   // past every retry pause

/// A session over the gate fixture's game: its player on port 0, a cooperative sidekick on port 1.
struct Devices {
    game::testing::GateFixture game;
    // Points into the RAM of `game`, which is declared earlier and so is destroyed later.
    std::unique_ptr<SessionRecords> state = std::make_unique<SessionRecords>();
    host::XInputLibrary xinput;

    Devices() {
        // The pads are global, so whatever an earlier test plugged in has to be removed.
        fake_pads.fill(std::nullopt);
        state->timing.rdram = game.ram.data();
        state->timing.rdram_size = game.ram.size();
        xinput.get_state = &fake_get_state;
        xinput.now_ms = &fake_clock;
        // The session now points at a member of this object, so a Devices has to stay where it was
        // built.
        state->input_state.xinput = &xinput;
    }
    // Passing false skips the search for game controllers, so the device slots keep what a test
    // puts in them.
    void poll() { update_input_devices(*state, false, game.check); }
    host::PlayerPad pad(std::size_t p = 0) const { return state->input_state.pads[p]; }
    // Both flags are needed: has_modern_controls checks the session-wide one as well as the
    // player's own.
    void modern(std::size_t p) {
        state->player_input[p].enabled = true;
        state->any_modern_controls = true;
    }
    // Changes only the held state; window_pressed is left as it was.
    void key(std::int32_t code, bool down) { state->window_keys[static_cast<std::size_t>(code)] = down ? 1 : 0; }
    /// Player `p` on XInput pad `n`, with nothing held so that it becomes active.
    void pad_player(std::size_t p, std::uint32_t n) {
        state->controller_configs[p].device = static_cast<std::int32_t>(n);
        fake_pads[n] = host::XInputGamepad{};
        poll();
    }
    // The pad must be plugged in already, since this writes through the optional without checking
    // it.
    void hold(std::uint32_t n, std::uint16_t buttons, std::int16_t lx = 0) {
        fake_pads[n]->buttons = buttons;
        fake_pads[n]->thumb_lx = lx;
    }
    // Outside a race this is enough to make the player's situation blocked, which is how tests
    // enter and leave a block.
    void pause(bool on) { game.put_global_u8("globals.pauseActive", on ? 1 : 0); }
};

// Forward notches give key 256 and backward ones 257. Each case polls once more than twice its
// notches, so five notches take eleven polls and the extra 0 shows that nothing is left queued.
TEST(UpdateInputDevices, EachWheelNotchIsOnePollHeldAndOneReleased) {
    struct Case {
        std::int32_t notches;
        std::vector<std::int32_t> keys;
    };
    for (const Case& c : {Case{1, {256, 0, 0}}, Case{5, {256, 0, 256, 0, 256, 0, 256, 0, 256, 0, 0}},
                          Case{-2, {257, 0, 257, 0, 0}}}) {
        Devices f;
        f.state->mouse_look.wheel_notches = c.notches;
        std::vector<std::int32_t> seen;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            f.poll();
            seen.push_back(f.state->input_state.wheel_key);
        }
        EXPECT_EQ(seen, c.keys) << c.notches;
        EXPECT_EQ(f.state->mouse_look.wheel_notches, 0);
    }
}

TEST(UpdateInputDevices, BackThenStartHidesBothUntilBothAreReleased) {
    Devices f;
    // The Back and Start latch is applied only while this is set.
    f.state->menu_shortcut_available = true;
    f.pad_player(0, 0);
    f.hold(0, xstart);
    f.poll();
    EXPECT_EQ(f.pad().buttons, start) << "Start alone is the game's";
    f.hold(0, 0);
    f.poll();
    // Back has to be down a poll ahead of Start, because the order of the presses is what arms the
    // latch.
    f.hold(0, xback);
    f.poll();
    f.hold(0, xback | xstart);
    f.poll();
    EXPECT_EQ(f.pad().buttons, 0);
    f.hold(0, xstart);
    f.poll();
    EXPECT_EQ(f.pad().buttons, 0) << "Start stays hidden while it is held";
    // One poll with both up ends the hiding, so the Start press after it is the game's again.
    f.hold(0, 0);
    f.poll();
    f.hold(0, xstart);
    f.poll();
    EXPECT_EQ(f.pad().buttons, start);
}

TEST(UpdateInputDevices, JumpIsAInARaceAndCUpInPlay) {
    Devices f;
    f.modern(0);
    f.poll();   // the keyboard becomes player 1's and active
    f.key(host::vk::space, true);
    f.poll();
    EXPECT_EQ(f.pad().buttons, c_up);
    EXPECT_EQ(f.pad().connected, 1);
    // Overlay 30 resident through the runlink pairs, and a race.
    f.game.put_u32(guest_os::runlink_pairs_address, game::testing::GateFixture::list);
    // The overlay number goes in the second word of the first pair. Residency alone is not enough
    // for a race, so the racing global is set too.
    f.game.put_u32(guest_os::runlink_pairs_address + 4, 30);
    f.game.put_global_u8("globals.racingInGame", 1);
    // Space was never released: the same held key turns from C-up into A because the situation is
    // worked out afresh in each poll.
    f.poll();
    EXPECT_EQ(f.pad().buttons, a);
}

TEST(UpdateInputDevices, MenuRightInAPauseOutweighsTheStick) {
    Devices f;
    f.modern(0);
    f.state->player_input[0].pad[binding::menu_right] = 3;   // Y
    f.pad_player(0, 0);
    f.pause(true);
    // Y and a stick pushed fully left are held together. The stick alone would give -80, so a
    // result of 80 can only come from the menu direction.
    f.hold(0, xy, -32767);
    f.poll();
    EXPECT_EQ(f.pad().stick_x, 80);
    f.hold(0, 0, -32767);
    f.poll();
    EXPECT_EQ(f.pad().stick_x, -80) << "the stick's own value without a menu direction";
}

// Follows one key, E, through a menu that turns its A into B and out again while it is still down.
// The press must reach play as neither button, which is why the check masks both A and B. Only a
// poll with E up frees it.
TEST(UpdateInputDevices, AnAPressInAProtectedMenuIsBAndStaysWithheldAfterTheMenu) {
    Devices f;
    f.modern(0);
    f.poll();
    f.pause(true);
    f.state->input_state.menu_snapshot = {6, 0, 0, true, 0};
    f.key('E', true);   // menu_confirm in menus, interact in play
    f.poll();
    EXPECT_EQ(f.pad().buttons, b);
    f.poll();
    EXPECT_EQ(f.pad().buttons, b) << "for as long as it is held";
    f.pause(false);
    f.state->input_state.menu_snapshot = {};
    f.poll();
    EXPECT_EQ(f.pad().buttons & (a | b), 0);
    f.key('E', false);
    f.poll();
    f.key('E', true);
    f.poll();
    EXPECT_EQ(f.pad().buttons, a) << "a new press in play";
}

TEST(UpdateInputDevices, NewlyPressedEquipKeysChooseTheLowestWeapon) {
    Devices f;
    f.modern(0);
    f.poll();
    f.key('1', true);
    f.key('8', true);
    f.poll();
    // With 1 and 8 pressed in the same poll, the lower weapon wins. Pressing 8 alone later gives
    // 2, which shows that the key works and was merely outranked here.
    EXPECT_EQ(f.state->input_state.players[0].weapon.pending, 1);
    f.key('1', false);
    f.key('8', false);
    // A poll with both keys up is needed, because only a new press chooses a weapon.
    f.poll();
    f.key('8', true);
    f.poll();
    EXPECT_EQ(f.state->input_state.players[0].weapon.pending, 2);
}

// In a boss fight D arrives as a C button, so the stick must stay at 0 rather than also move the
// player.
TEST(UpdateInputDevices, MoveRightInABossFightIsCRightWithTheStickCentred) {
    Devices f;
    f.game.build_boss();
    f.modern(0);
    f.poll();
    f.key('D', true);
    f.poll();
    EXPECT_EQ(f.pad().buttons, c_right);
    EXPECT_EQ(f.pad().stick_x, 0);
    EXPECT_EQ(f.pad().stick_y, 0);
}

TEST(UpdateInputDevices, ARepluggedPadStaysNeutralUntilEverythingIsReleased) {
    Devices f;
    f.pad_player(1, 1);
    f.hold(1, xa);
    f.poll();
    EXPECT_EQ(f.pad(1), (host::PlayerPad{a, 0, 0, 1}));
    // Emptying the optional makes fake_get_state report the pad as missing, so the port falls back
    // to an all-zero pad with `connected` at 0.
    fake_pads[1].reset();
    f.poll();
    EXPECT_EQ(f.pad(1), host::PlayerPad{});
    fake_pads[1] = host::XInputGamepad{};
    // A is already down when the pad returns. The port reads as connected at once, but its buttons
    // are withheld.
    f.hold(1, xa);
    f.poll();
    EXPECT_EQ(f.pad(1), (host::PlayerPad{0, 0, 0, 1}));
    // In this second poll the device and connection no longer differ from the release record, so
    // it is the waiting flag alone that keeps the input neutral.
    f.poll();
    EXPECT_EQ(f.pad(1).buttons, 0) << "still held";
    f.hold(1, 0);
    f.poll();
    f.hold(1, xa);
    f.poll();
    EXPECT_EQ(f.pad(1).buttons, a);
}

TEST(UpdateInputDevices, AimToggleLatchesRUntilBlocked) {
    Devices f;
    f.modern(0);
    f.state->player_input[0].aim_toggle = true;
    f.poll();
    f.key(host::vk::right_button, true);
    f.poll();
    EXPECT_EQ(f.pad().buttons, r);
    f.key(host::vk::right_button, false);
    f.poll();
    EXPECT_EQ(f.pad().buttons, r) << "latched";
    f.pause(true);
    f.poll();
    // The check comes after the pause has ended, so a 0 means the latch itself is gone and not
    // just hidden by the block.
    f.pause(false);
    f.poll();
    EXPECT_EQ(f.pad().buttons, 0) << "a block drops the latch";
}

TEST(UpdateInputDevices, TheStartUpConfigurationIsPlayerOnesWithItsDevice) {
    Devices f;
    f.state->controller_configs[0].invert_y = 1;
    f.poll();
    EXPECT_EQ(f.state->startup_controller_config.device, host::device_keyboard_mouse);
    EXPECT_EQ(f.state->startup_controller_config.invert_y, 1);
    // Bit 0 alone: the keyboard counts as a connected pad for player 1, and no other port has a
    // device.
    EXPECT_EQ(connected_controller_mask(*f.state), 1u);
}

}  // namespace
}  // namespace zvk::host

namespace zvk::host {
namespace {

/// The fixture's game with the rumble globals and routines bound, rumble on, and player 1 a
/// modern player on XInput pad 0 in a play run.
struct Rumble : Devices {
    // Two functions of the fixture's revision.
    static constexpr std::uint32_t start_routine = 0x8002'F700, stop_routine = 0x8003'2F00;
    test_support::TempFolder folder;

    Rumble() {
        game.data.push_back({"globals.rumbleEnabled", {game::testing::us, 0, 1, 0x130, 1, 1}, 1});
        game.data.push_back({"globals.rumbleGameplayAllowed", {game::testing::us, 0, 1, 0x131, 1, 1}, 1});
        // Symbols are stored as offsets from 0x80000400, so the start routine becomes 0x2F300 and
        // the stop routine 0x32B00.
        game.symbols.push_back({"game.rumbleStart", {game::testing::us, 0, start_routine - 0x8000'0400u}});
        game.symbols.push_back({"game.rumbleStop", {game::testing::us, 0, stop_routine - 0x8000'0400u}});
        // Comes after all four entries are added and before the two globals are written by name.
        game.relink();
        game.put_global_u8("globals.rumbleEnabled", 1);
        game.put_global_u8("globals.rumbleGameplayAllowed", 1);
        state->probe_run.play = true;
        modern(0);
        // Half strength, so that a scaled motor level can be told from the unscaled envelope
        // level.
        state->player_input[0].pc.rumble_strength = 50;
        EXPECT_TRUE(state->gameplay_trace.open(trace_path(), 1 << 20, true));
        // Last, since its poll makes player 1 active on the pad with all the settings above in
        // place.
        pad_player(0, 0);
    }
    ~Rumble() { state->gameplay_trace.close(); }   // before its folder goes
    std::filesystem::path trace_path() const { return folder.path() / "gameplay.tsv"; }
    // Passes the arguments as the guest's calling convention does, in registers 4 to 6. The
    // strength is sign-extended to 64 bits and the float travels as its raw bits, so 0.5 becomes
    // 0x3F000000.
    void request(std::uint32_t routine, std::uint32_t player, std::int32_t strength, float seconds) {
        zadezo_context ctx{};
        ctx.gpr[4] = player;
        ctx.gpr[5] = static_cast<std::uint64_t>(static_cast<std::int64_t>(strength));
        ctx.gpr[6] = std::bit_cast<std::uint32_t>(seconds);
        native_rumble_request(*state, routine, ctx, game.check);
    }
    /// The values of the trace's `event` records.
    std::vector<std::vector<std::string>> records(std::string_view event) {
        // Closing puts everything recorded so far into the file before it is read, so call this
        // only after the last action to be checked.
        state->gameplay_trace.close();
        return test_support::trace_records(test_support::read_file(trace_path()), event);
    }
};

// The envelope runs at the full 65,535, and the player's strength of 50 percent brings the motor
// level to 32,767. The trace shows that level in hexadecimal as 7fff, and then 0 once the stop
// routine has run.
TEST(RumbleSession, APlayersStrengthScalesTheLevelAndEachChangeIsTraced) {
    Rumble f;
    f.state->timing.clock = 1'000;
    f.request(Rumble::start_routine, 0, 70, 0.5f);
    EXPECT_EQ(f.state->rumble_envelopes[0].level, 65'535);
    EXPECT_EQ(f.state->input_state.rumble_levels[0], 32'767);
    f.request(Rumble::stop_routine, 0, 0, 0.0f);
    EXPECT_FALSE(f.state->rumble_envelopes[0].active);
    EXPECT_EQ(f.state->rumble_envelopes[0].level, 0);
    EXPECT_EQ(f.state->input_state.rumble_devices[0], 0);
    EXPECT_EQ(f.records("pc-rumble-envelope"), (std::vector<std::vector<std::string>>{{"0", "0", "7fff", "3"}, {"0", "0", "0", "3"}}));
}

TEST(RumbleSession, ReplayKeyboardAndGateFailuresKeepTheMotorsStill) {
    struct Case {
        const char* what;
        void (*change)(Rumble&);
        std::uint16_t envelope_level;
    };
    const Case cases[] = {
        {"rumble off in the game", [](Rumble& f) { f.game.put_global_u8("globals.rumbleEnabled", 0); }, 0},
        {"a pause", [](Rumble& f) { f.pause(true); }, 0},
        {"a probe run", [](Rumble& f) { f.state->probe_run.play = false; }, 0},
        {"no rumble strength", [](Rumble& f) { f.state->player_input[0].pc.rumble_strength = 0; }, 0},
        {"input held back", [](Rumble& f) { f.state->input_suspended = true; }, 0},
        {"the keyboard", [](Rumble& f) {
             f.state->controller_configs[0].device = host::device_keyboard_mouse;
             f.poll();
             f.poll();
         }, 0},
    };
    for (const Case& c : cases) {
        Rumble f;
        // Applied to a player who could otherwise rumble, so a still motor can be put down to this
        // one change. A fresh Rumble per case keeps the changes apart.
        c.change(f);
        f.request(Rumble::start_routine, 0, 70, 0.5f);
        EXPECT_EQ(f.state->rumble_envelopes[0].level, c.envelope_level) << c.what;
        EXPECT_EQ(f.state->input_state.rumble_worker, nullptr) << c.what;
    }
}

// Player 4 is just past the last valid index. Next, each byte of playerPorts becomes 4, so player
// 0 is valid but its port is not. Either way the envelopes must stay at their defaults.
TEST(RumbleSession, APlayerOrPortOutsideTheFourIsIgnored) {
    Rumble f;
    f.request(Rumble::start_routine, 4, 70, 0.5f);
    f.game.put_global_u32("globals.playerPorts", 0x0404'0404);
    f.request(Rumble::start_routine, 0, 70, 0.5f);
    EXPECT_EQ(f.state->rumble_envelopes, (std::array<host::RumbleEnvelope, 4>{}));
}

TEST(RumbleSession, TwoPlayersOnOnePadTakeTheLargerAndOtherDevicesDriveNothing) {
    // Two players share pad 2, which takes the larger of 100 and 300. Devices 5 and -3 are not
    // XInput pads, so their 900 reaches no motor.
    EXPECT_EQ(host::motor_levels_of({2, 2, 5, -3}, {100, 300, 900, 900}), (host::MotorLevels{0, 0, 300, 0}));
}

TEST(RumbleSession, OnlyAnEnabledModernProfileCanRumble) {
    Rumble f;
    // Player 2 has no modern profile, so both values read back as 0 despite being set here. Player
    // 1 gets the 50 from its modern settings.
    f.state->pc_input[1].rumble_strength = 80;
    f.state->pc_input[1].mouse_aim = 1;
    const PcInputSettings own = effective_pc_input_settings(*f.state, 1);
    EXPECT_EQ(own.rumble_strength, 0);
    EXPECT_EQ(own.mouse_aim, 0);
    EXPECT_EQ(effective_pc_input_settings(*f.state, 0).rumble_strength, 50);
}

TEST(UpdateInputDevices, ResettingAPlayerWhoseViewOwnsAPlayerRecordsTheCause) {
    Rumble f;
    game::ModernCameraRecord& camera = f.state->modern_play_state.cameras[2];
    // Without an acquired player the reset would record nothing for this camera.
    camera.acquired = 1;
    camera.actor = game::testing::GateFixture::actor;
    f.poll();   // nobody plays port 2: not connected, so reset
    const auto records = f.records("pc-view-reset-cause");
    ASSERT_FALSE(records.empty());
    // The last record is the one checked: its second value is the cause and its third the port.
    EXPECT_EQ(records.back().size(), game::view_reset_value_count);
    EXPECT_EQ(records.back()[1], "1") << "cause 1, the input poll";
    EXPECT_EQ(records.back()[2], "2");
}

// Reports success and ignores the levels, so the worker can run without a motor.
std::uint32_t fake_set_state(std::uint32_t, host::XInputVibration*) { return 0; }

// All three cases reach the same envelope and motor level; they differ only in whether a worker
// thread is started to drive a pad.
TEST(RumbleSession, OnlyAnXInputPlayerInPlayStartsTheWorkerTheOthersTraceOnly) {
    struct Case {
        const char* what;
        void (*arrange)(Rumble&);
        bool worker;
    };
    const Case cases[] = {
        {"an XInput pad in play", [](Rumble&) {}, true},
        {"an input replay", [](Rumble& f) {
             f.state->replay_source.active = true;
             f.state->input_state.pads[0].connected = 1;   // as the replay's poll leaves it
         }, false},
        {"a game controller", [](Rumble& f) {
             // Slot 4 is the first one after the XInput pads 0 to 3. Pad 0 is also unplugged, so
             // only the game controller is left for player 1.
             f.state->device_slots[4] = {"sdl:" + std::string(64, 'c'), "pad", {}, true, false};
             f.state->controller_configs[0].device = 4;
             fake_pads[0].reset();
             f.poll();
             sync_pc_rumble(*f.state, f.game.check);   // as the poll hook does: it sees the new device
         }, false},
    };
    for (const Case& c : cases) {
        Rumble f;
        f.xinput.set_state = &fake_set_state;
        c.arrange(f);
        f.request(Rumble::start_routine, 0, 70, 0.5f);
        EXPECT_EQ(f.state->rumble_envelopes[0].level, 65'535) << c.what;
        EXPECT_EQ(f.state->input_state.rumble_levels[0], 32'767) << c.what << ": traced";
        EXPECT_EQ(f.state->input_state.rumble_worker != nullptr, c.worker) << c.what;
        // Called in every case, with or without a worker, before the fixture and the fake XInput
        // inside it are destroyed.
        stop_rumble_worker(*f.state);
    }
}

}  // namespace
}  // namespace zvk::host
