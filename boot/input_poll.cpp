/*
 * Runs one input poll of the session and hands its result to the console's controller channels.
 * Window input is taken first; port 0 then comes from the replay or, live, from the devices, and a
 * focus loss or diagnostic hold may blank it before rumble, the input record and the traces see
 * it. The work is shared through the session state: the input state holds the pads, the poll state
 * the extended ports, counters and recorder. Setup has to run before the first poll for input to
 * be recorded, and the channel copy reads the pads as the latest poll left them.
 */
#include "boot/input_poll.h"

#include <algorithm>

#include "boot/controls_reload.h"
#include "boot/host_window_service.h"
#include "boot/input_devices.h"
#include "boot/play_session_end.h"
#include "boot/rumble_session.h"
#include "platform/window_messages.h"

namespace zvk::boot::native::detail {
namespace {

constexpr std::uint32_t escape_key = 0x1B;

// What gameplay-time replay asks of the game at the landmark poll.
class SessionLandmarkProbe final : public host::GameplayLandmarkProbe {
public:
    explicit SessionLandmarkProbe(const State& state) : m_state(state) {}
    // A failed memory read counts as the player not being in control, so an exception does not
    // reach the replay code that asks.
    bool under_player_control() override {
        try {
            const game::GameMemoryContext memory(session_guest_ram(m_state), true);
            const std::uint32_t actor = memory.player_actor_for_port(0);
            return actor != 0 && memory.is_player_unlocked(actor) && !memory.is_static_camera_active(actor);
        } catch (...) {
            return false;
        }
    }
    std::uint32_t player_actor() override {
        try {
            return game::GameMemoryContext(session_guest_ram(m_state), true).player_actor_for_port(0);
        } catch (...) {
            // Zero is also what the lookup gives when port 0 has no actor, so callers need one
            // test for both cases.
            return 0;
        }
    }
    std::uint32_t current_level() override {
        try {
            return game::GameMemoryContext(session_guest_ram(m_state), true).read_resident_u32("globals.currentLevel", 0);
        } catch (...) {
            return 0;
        }
    }

private:
    // Held by reference, so the probe must not outlive the session state; the poll makes one on
    // its stack for a single replay call.
    const State& m_state;
};

// Looks at all players, not just port 0: one held button or tilted stick on any pad means not
// released. A player with modern controls must also have neutral actions and no look movement,
// which the pad fields alone would not show.
bool is_released(const State& state) noexcept {
    const InputState& input = state.input_state;
    for (std::size_t p = 0; p < player_count; ++p) {
        const host::PlayerPad& pad = input.pads[p];
        if (pad.buttons != 0 || pad.stick_x != 0 || pad.stick_y != 0) return false;
        if (has_modern_controls(state, p) && (!input.neutral[p] || input.look[p] != host::LookVector{})) return false;
    }
    return true;
}

void record(State& state, const char* event, std::initializer_list<std::uint64_t> values) noexcept {
    if (!state.gameplay_trace.recording()) return;
    try {
        state.gameplay_trace.record_span(event, values.begin(), values.size());
    } catch (...) {
        // A trace that cannot take the record changes nothing in the poll.
    }
}

struct Focus {
    bool settings_open = false;
    bool unfocused = false;
};

// Settings count as open and the game as unfocused only when the session has a game window.
Focus window_focus(const State& state) {
    const platform::WindowHandle window = state.game_window.hwnd;
    if (window == 0) return {};
    const platform::WindowHandle root = platform::window_root(window);
    Focus focus;
    focus.settings_open = root != 0 && platform::window_property(root, host::settings_open_property).has_value();
    // Open settings count as unfocused even while the game's own root window is in front.
    focus.unfocused = root != platform::foreground_window() || focus.settings_open;
    return focus;
}

// Both ends of the range are held: with {10, 12}, retraces 10, 11 and 12 are suspended and 13 is
// not. Live input is not affected.
bool diagnostic_hold(const InputPoll& poll, bool replaying, std::uint64_t retrace) noexcept {
    if (!replaying || !poll.diagnostic_suspend) return false;
    return retrace >= poll.diagnostic_suspend->first && retrace <= poll.diagnostic_suspend->second;
}

bool escape_down(const State& state) noexcept {
    return state.window_keys[escape_key] != 0 || state.window_pressed[escape_key] != 0;
}

}  // namespace

void start_input_poll(State& state, std::string_view record_header, bool play,
                      const std::optional<std::pair<std::uint32_t, std::uint32_t>>& diagnostic_suspend) {
    InputPoll& poll = state.input_poll;
    if (state.input_record.is_open()) poll.recorder.open(state.input_record, host::input_record_format(record_header));
    // The hook keeps a reference to the state, so the state must live as long as the trap can call
    // it. It lets a line still pending when the run ends through the trap reach the record.
    state.trap.flush_pending_input_row = [&state] { host::write_pending_record_line(state.input_poll.recorder); };
    poll.pointer_capture_allowed = play;
    poll.diagnostic_suspend = diagnostic_suspend;
}

void host_input_poll(State& state, bool defer_record) {
    InputPoll& poll = state.input_poll;
    InputState& input = state.input_state;
    const execution::GuestProgress& progress = state.execution.progress;
    // Writes the line a deferring poll left behind. This has to come before set_pending below, so
    // that lines go out in poll order.
    host::write_pending_record_line(poll.recorder);
    const diagnostics::HostStageScope stage(state.gameplay_trace, "host-profile-input",
                                            state.controls_reload.stage_profiling, progress.vi_retraces,
                                            progress.controller_polls);
    const bool replaying = state.replay_source.active;
    const std::uint64_t retrace = progress.vi_retraces;

    host::WindowInputSnapshot snapshot;
    host::take_window_input_snapshot(state.window_input, snapshot, state.window_keys, state.window_pressed,
                                     state.stop_request, false);
    state.pointer_sample = host::pointer_sample_of(snapshot);
    fold_window_input(state, snapshot);

    // A replay leaves the devices unread, so a connected pad cannot mix into it, but the controls
    // configuration is still applied because the modern or classic choice below depends on it.
    if (replaying)
        host_apply_controls_config(state);
    else
        update_input_devices(state, true);

    poll.ports.fill(host::neutral_port_input());
    host::PlayerPad port0 = input.pads[0];
    host::ExtendedPortInput replayed = host::neutral_port_input();
    if (replaying) {
        SessionLandmarkProbe probe(state);
        replayed = host::replay_port_input(state.replay_source, poll.polls, retrace, probe, state.trap,
                                           &state.gameplay_trace);
        // The record's enabled field becomes the connected flag, so a replay can also unplug port
        // 0. With classic controls the extended port takes just the device class and its other
        // fields stay neutral.
        port0 = {replayed.buttons, replayed.stick_x, replayed.stick_y, replayed.enabled};
        if (state.any_modern_controls)
            poll.ports[0] = replayed;
        else
            poll.ports[0].device_class = replayed.device_class;
    }

    const Focus focus = window_focus(state);
    bool suspended = false;
    if (focus.unfocused) {
        // Marking the controls as changed makes the suspension outlast the focus loss: a button
        // still held when focus returns keeps input suspended until a poll finds everything
        // released.
        state.controls_reload.controls_changed = true;
        suspended = true;
    } else if (state.controls_reload.controls_changed) {
        // Released against the poll's own port 0, which the replay may have decided.
        const host::PlayerPad kept = input.pads[0];
        // is_released reads the pads from the state, so port 0's candidate is swapped in for the
        // test and the old value put back afterwards.
        input.pads[0] = port0;
        if (is_released(state))
            state.controls_reload.controls_changed = false;
        else
            suspended = true;
        input.pads[0] = kept;
    }
    const bool diagnostic = diagnostic_hold(poll, replaying, retrace);
    // A replay ignores focus, so its result does not depend on which window is in front; the
    // diagnostic range alone can suspend it.
    const bool now_suspended = (suspended && !replaying) || diagnostic;
    // The trace gets a record when the suspension starts or ends, not one per poll.
    if (now_suspended != state.input_suspended) {
        state.input_suspended = now_suspended;
        record(state, "pc-input-suspended", {retrace, now_suspended ? 1u : 0u});
    }
    const bool focus_hold = focus.unfocused && !replaying;
    poll.focus_suspended = focus_hold;
    poll.settings_open = focus.settings_open;

    // Clears buttons, sticks and pointer movement but leaves the connected flags alone, so a hold
    // does not look to the game like an unplugged pad. The mask keeps the two mode flags and drops
    // the other modern flags.
    if (focus_hold || diagnostic) {
        for (host::ExtendedPortInput& port : poll.ports) {
            port.pointer_x = 0;
            port.pointer_y = 0;
            port.modern_flags &= host::modern_flag::modern_path | host::modern_flag::free_movement;
        }
        port0.buttons = 0;
        port0.stick_x = 0;
        port0.stick_y = 0;
        for (host::PlayerPad& pad : input.pads) {
            pad.buttons = 0;
            pad.stick_x = 0;
            pad.stick_y = 0;
        }
    }

    if (focus.settings_open && !replaying) {
        port0.buttons = 0;
        port0.stick_x = 0;
        port0.stick_y = 0;
    }

    // Written back after the holds, so the pads carry the same port 0 input as the record and
    // traces below.
    input.pads[0] = port0;
    // The replay supplies port 0 alone; the other pads are emptied so that none keeps an earlier
    // value.
    if (replaying)
        for (std::size_t p = 1; p < player_count; ++p) input.pads[p] = {};
    const bool connected = port0.connected != 0;
    // Counts changes, not polls: connected, connected, disconnected adds one disconnect.
    if (connected != poll.port0_connected) {
        if (connected)
            ++poll.connects;
        else
            ++poll.disconnects;
        poll.port0_connected = connected;
    }

    if (!replaying) {
        // A disconnected pad has no class even if a device is still assigned. Otherwise -3 is
        // mouse and keyboard, zero and up a game pad, and other negative values none.
        for (std::size_t p = 0; p < player_count; ++p) {
            const std::int32_t device = input.devices[p];
            poll.ports[p].device_class = input.pads[p].connected == 0 ? host::device_class::none
                                         : device == -3               ? host::device_class::mouse_and_keyboard
                                         : device >= 0                ? host::device_class::game_pad
                                                                      : host::device_class::none;
        }
    }

    sync_pc_rumble(state);

    if (poll.recorder.recording()) {
        // The modern fields come from the extended port and the classic ones from port 0 after the
        // holds, so the record holds blanked input as blank.
        host::ExtendedPortInput line = poll.ports[0];
        line.enabled = port0.connected;
        line.buttons = port0.buttons;
        line.stick_x = port0.stick_x;
        line.stick_y = port0.stick_y;
        poll.recorder.set_pending(retrace, line);
        if (!defer_record) host::write_pending_record_line(poll.recorder);
    }

    std::ofstream& poll_trace = state.diagnostic_streams.poll_trace;
    if (poll_trace.is_open())
        host::write_poll_trace_line(poll_trace,
                                    {poll.polls, retrace, progress.vi_frames, port0.buttons, port0.stick_x, port0.stick_y},
                                    guest_ram_view(state));
    // Stepped between the two traces, so the first poll is 0 in the poll trace and 1 in its
    // "input" record.
    ++poll.polls;
    // Sticks are widened with their sign before the unsigned cast: -3 is traced as
    // 0xfffffffffffffffd.
    record(state, "input",
           {retrace, poll.polls, port0.connected, port0.buttons, static_cast<std::uint64_t>(std::int64_t{port0.stick_x}),
            static_cast<std::uint64_t>(std::int64_t{port0.stick_y})});
    if (port0.buttons != 0 || port0.stick_x != 0 || port0.stick_y != 0) ++poll.active_polls;

    // Escape ends the run just for a live game in its own window; an embedded window or a replay
    // ignores it.
    if (state.game_window.hwnd != 0 && !state.game_window.embedded && !replaying && escape_down(state))
        state.stop_request = true;
    // Cleared after the Escape test, so a press counts for one poll and is not seen again by the
    // next.
    state.window_pressed.fill(0);
}

void copy_pads_to_controller_channels(const State& state, console::SiDevice& si) noexcept {
    for (std::size_t p = 0; p < console::controller_channel_count; ++p) {
        const host::PlayerPad& pad = state.input_state.pads[p];
        // Sticks go over as two's complement bytes, so -40 becomes 0xD8.
        si.channels[p] = {pad.buttons, static_cast<std::uint8_t>(pad.stick_x), static_cast<std::uint8_t>(pad.stick_y),
                          pad.connected};
    }
}

}  // namespace zvk::boot::native::detail
