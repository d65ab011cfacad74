#include "host/modern_control_edits.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <sstream>
#include <vector>

#include "host/input_poll.h"
#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"
#include "host/testing/session_records.h"

namespace zvk::host {
namespace {


constexpr std::uint32_t actor = 0x8030'0000, control = 0x8030'1000;
constexpr std::uint8_t r_button = 0x10;

/// A session over the cartridge's resident code and data in guest RAM, with player 1's modern
/// profile on, the translated-call path with the edits installed, and port 0 replayed by poll.
struct Session {
    std::unique_ptr<SessionRecords> state = std::make_unique<SessionRecords>();
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    game::ModernLayout layout;
    std::vector<host::InputScriptEntry> script;

    Session() {
        state->timing.rdram = ram.data();
        state->timing.rdram_size = ram.size();
        state->any_modern_controls = true;
        state->player_input[0].enabled = true;
        console::GameImage image;
        EXPECT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
        const game::GameMemoryContext m = memory();
        const console::GameSegmentRecord& resident = console::linked_game_data().descriptor->segments[0];
        for (std::uint32_t i = 0; i < resident.text_size + resident.data_size; ++i)
            m.write_u8(resident.vram + i, image[resident.rom_offset + i]);
        layout = game::resolve_modern_layout(m);
        const std::uint32_t control_at = actor + layout.actor_control;
        m.write_u16(control_at, static_cast<std::uint16_t>(control >> 16));
        m.write_u16(control_at + 2, static_cast<std::uint16_t>(control));
        m.write_u8(m.range_address("globals.playerPorts", 0, 1, 1), 0);
        state->call_path = std::make_unique<guest_os::GameCallPath>(state->dispatch, state->cold_overlay, nullptr);
        install_modern_control_edits(*state, nullptr);
    }
    game::GameMemoryContext memory() { return game::GameMemoryContext({ram.data(), ram.size()}, true); }

    /// One poll of the replayed port-0 record `input`.
    void poll(const host::ExtendedPortInput& input) {
        host::ReplaySource& replay = state->replay_source;
        replay.active = true;
        replay.mode.by_poll = true;
        script = {{state->input_poll.polls, state->input_poll.polls + 1, input}};
        replay.entries = script;
        host_input_poll(*state, false);
    }
    /// The shoulder view's acquisition of port 0's player after the poll (a poll resets the view of a
    /// player it cannot aim, and this fixture's player is not unlocked), as that view leaves the record inside
    /// `game.controlPlayer`.
    void acquire(std::uint8_t locomotion_hold) {
        game::ModernCameraRecord& r = state->modern_play_state.cameras[0];
        r.acquired = 1;
        r.actor = actor;
        r.control = control;
        r.yaw = 0x2000;
        r.locomotion_hold = locomotion_hold;
        state->modern_play_state.shoulder_actor = actor;
    }
    /// The path's before-call work at `address` with the player in a0 and a1.
    void before(std::uint32_t address) {
        zadezo_context ctx{};
        ctx.gpr[4] = execution::sign_extend_32(actor);
        ctx.gpr[5] = execution::sign_extend_32(control);
        guest_os::DispatchCall dispatch{state->dispatch, address, ram.data(), &ctx};
        guest_os::TranslatedCall call{dispatch};
        state->call_path->before(guest_os::BeforeCall::shoulder_and_takeoff).run(call);
    }
};

host::ExtendedPortInput port_input(std::uint16_t buttons, std::uint8_t pointer_kind, std::uint8_t modern_flags) {
    host::ExtendedPortInput in = host::neutral_port_input();
    in.buttons = buttons;
    in.pointer_kind = pointer_kind;
    in.pointer_x = 12;
    in.pointer_y = -7;
    in.modern_flags = modern_flags;
    return in;
}

// What the poll made of port 0 is what modern controls read: its record's pointer kind, pointer
// and flags as the frame, its pad's buttons as the pad flags; the other ports stay neutral.
TEST(ModernControlEdits, TheEditsReadThePollsPortRecordsAndPads) {
    Session s;
    s.poll(port_input(r_button | 0x8000, host::pointer_kind::modern_stick, host::modern_flag::modern_path));
    const game::ModernInputMembers in = modern_input_members(*s.state);
    EXPECT_EQ(in.frames[0].present, 1);
    EXPECT_EQ(in.frames[0].look_source, game::look_source::controller);
    EXPECT_EQ(in.frames[0].look_x, 12);
    EXPECT_EQ(in.frames[0].look_y, -7);
    EXPECT_EQ(in.frames[0].action_flags, game::action_flag::modern_actions);
    EXPECT_EQ(in.pads[0].flags, r_button) << "the buttons' low byte";
    EXPECT_EQ(in.pads[0].connected, 1);
    EXPECT_EQ(in.frames[1].look_source, 0);
    EXPECT_EQ(in.pads[1].connected, 0);
    EXPECT_EQ(in.takeover, 0);
    EXPECT_EQ(in.input_words[0], 0xFFFF'FFFEu);
    const game::ModernControlSession session = modern_control_session(*s.state);
    EXPECT_EQ(session.master_switch, 1);
    EXPECT_EQ(session.slot_enabled, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
}

// The shoulder view marks the mouse delta it took in the poll's bytes, and every poll clears them:
// the delta is used once per poll however often the player update runs.
TEST(ModernControlEdits, EveryPollClearsTheMouseDeltaTheShoulderViewTook) {
    Session s;
    const game::ModernControlSession session = modern_control_session(*s.state);
    ASSERT_EQ(session.mouse_delta_consumed, &s.state->input_poll.mouse_delta_consumed);
    ASSERT_EQ(session.stick_look, &s.state->modern_play_state.stick_look);
    s.state->input_poll.mouse_delta_consumed = {1, 1, 1, 1};
    s.poll(port_input(0, host::pointer_kind::modern_mouse, host::modern_flag::modern_path));
    EXPECT_EQ(s.state->input_poll.mouse_delta_consumed, (std::array<std::uint8_t, 4>{}));
}

// Modern aim holds for the polled frame only with modern actions on and a look source that looks.
TEST(ModernControlEdits, ModernAimFollowsThePolledFrame) {
    struct Case {
        const char* name;
        std::uint8_t pointer_kind, flags;
        bool applies;
    };
    const Case cases[] = {
        {"controller look", host::pointer_kind::modern_stick, host::modern_flag::modern_path, true},
        {"mouse look", host::pointer_kind::modern_mouse, host::modern_flag::modern_path, true},
        {"classic stick", host::pointer_kind::classic_stick, host::modern_flag::modern_path, false},
        {"modern actions off", host::pointer_kind::modern_stick, host::modern_flag::free_movement, false},
    };
    for (const Case& c : cases) {
        Session s;
        const game::GameMemoryContext m = s.memory();
        m.write_u8(control + s.layout.movement, 3);
        m.write_u8(m.range_address("globals.controlButtons", 3, 1, 1), r_button);
        s.poll(port_input(r_button, c.pointer_kind, c.flags));
        s.acquire(0);
        EXPECT_EQ(game::modern_aim_applies(modern_control_session(*s.state), actor, control), c.applies) << c.name;
    }
}

// Before the Sarn update, a detached view (locomotion hold, no shoulder pose) walks the player in
// the camera's terms only while the polled pad holds R: the actor turns to the view's yaw.
TEST(ModernControlEdits, TheShoulderWorkOnThePathWalksADetachedViewOnlyWithThePolledR) {
    for (const bool r_held : {true, false}) {
        Session s;
        ASSERT_NE(s.state->modern_routines.update[1], 0u);
        const game::GameMemoryContext m = s.memory();
        m.write_u8(control + s.layout.movement, 1);
        s.poll(port_input(r_held ? r_button : 0, host::pointer_kind::modern_stick, host::modern_flag::modern_path));
        s.acquire(1);
        s.before(s.state->modern_routines.update[1]);
        EXPECT_EQ(m.read_u16(actor + s.layout.actor_yaw), r_held ? 0x2000 : 0) << r_held;
        EXPECT_EQ(m.read_u16(control + s.layout.heading), r_held ? 0x2000 : 0) << r_held;
    }
}

// A mouse-and-keyboard player standing still: with the profile's original acceleration on, the
// shoulder work walks on the view's movement vector (no frame delta: unblended); off, on the
// game's centred stick.
TEST(ModernControlEdits, TheProfilesOriginalAccelerationSmoothsKeyboardMovement) {
    for (const bool smoothing : {true, false}) {
        Session s;
        s.state->player_input[0].mouse_original_acceleration = smoothing;
        const game::GameMemoryContext m = s.memory();
        m.write_u8(control + s.layout.movement, 0);
        s.poll(port_input(0, host::pointer_kind::modern_mouse, host::modern_flag::modern_path));
        s.acquire(0);
        game::ModernCameraRecord& r = s.state->modern_play_state.cameras[0];
        r.movement_x = 1.0f;
        r.movement_y = 2.0f;
        s.before(s.state->modern_routines.update[1]);
        EXPECT_EQ(std::bit_cast<float>(m.read_u32(control + s.layout.side_velocity)), smoothing ? 1.0f : 0.0f);
        EXPECT_EQ(std::bit_cast<float>(m.read_u32(control + s.layout.forward_velocity)), smoothing ? 2.0f : 0.0f);
    }
}

// The modern controls act in play or in a replay, never while an input record of the classic
// format is made, which could not replay their input.
TEST(ModernControlEdits, ModernInputIsPermittedInPlayOrReplayUnlessAClassicRecordIsMade) {
    struct Case {
        bool modern, play, replay;
        int record;   // 0 none, else the record's format version
        bool permitted;
    };
    for (const Case c : {Case{true, true, false, 0, true}, Case{true, false, true, 0, true},
                         Case{true, false, false, 0, false}, Case{false, true, false, 0, false},
                         Case{true, true, false, 9, true}, Case{true, true, false, 2, false},
                         Case{true, false, true, 2, false}}) {
        SessionRecords state;
        state.any_modern_controls = c.modern;
        state.probe_run.play = c.play;
        state.replay_source.active = c.replay;
        std::ostringstream record;
        if (c.record != 0)
            state.input_poll.recorder.open(record, c.record == 9 ? InputRecordFormat::v9 : InputRecordFormat::v2);
        EXPECT_EQ(modern_input_permitted(state.input), c.permitted)
            << c.modern << c.play << c.replay << " record v" << c.record;
    }
}

}  // namespace
}  // namespace zvk::host
