/*
 * Links the game's rumble routines to the envelopes and the envelopes to the motor thread. The
 * installed step sees a call, records it when a trace runs and updates the envelope of the
 * player's port; the sync then advances all ports, scales their levels by the player's setting and
 * hands the motor levels to the worker. The envelopes and last levels are kept in the session
 * state, so the sync can also run without a request.
 */
#include "host/rumble_session.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string_view>

#include "host/input_devices.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {

namespace {

struct RumbleRoutine {
    std::string_view name;
    std::optional<host::RumbleKind> kind;   // none: stop
};
constexpr std::array<RumbleRoutine, 4> rumble_routines{{
    {"game.rumbleMax", host::RumbleKind::max},
    {"game.rumbleAlter", host::RumbleKind::alter},
    {"game.rumbleStart", host::RumbleKind::start},
    {"game.rumbleStop", std::nullopt},
}};
constexpr std::uint64_t no_port_value = 255;

std::uint32_t register_word(const zadezo_context& ctx, unsigned n) noexcept { return static_cast<std::uint32_t>(ctx.gpr[n]); }

// An unresolved symbol gives an empty address, which matches nothing. Null means that the address
// belongs to none of the listed routines.
const RumbleRoutine* routine_at(const game::GameMemoryContext& memory, std::uint32_t address) {
    for (const console::SymbolBinding& symbol : memory.bindings().symbols)
        for (const RumbleRoutine& routine : rumble_routines)
            if (symbol.name == routine.name &&
                console::resolve_entry_address(memory.descriptor(), symbol.reference) == address)
                return &routine;
    return nullptr;
}

/// The dispatcher's row: the request recorded as the game made it, then served; the game's own
/// routine still runs.
guest_os::HookOutcome rumble_request_step(void* data, guest_os::DispatchCall& call) {
    InputSession& state = *static_cast<InputSession*>(data);
    const zadezo_context& ctx = *call.ctx;
    const std::uint32_t a0 = call.a(0);
    if (state.gameplay_trace.recording()) {
        const game::GameMemoryContext memory(session_guest_ram(state), true);
        // The player number comes from the game, so it is checked before it indexes the table; 255
        // is recorded for a number out of range.
        const std::uint64_t port = a0 < 4 ? memory.read_resident_u8("globals.playerPorts", a0) : no_port_value;
        state.gameplay_trace.record("pc-rumble-request",
                                    {state.dispatch.progress().vi_retraces, call.guest_address, a0, call.a(1), call.a(2),
                                     memory.read_resident_u8("globals.rumbleEnabled", 0),
                                     memory.read_resident_u8("globals.pauseActive", 0), port});
    }
    native_rumble_request(state, call.guest_address, ctx);
    return guest_os::HookOutcome::go_on;
}

}  // namespace

PcInputSettings effective_pc_input_settings(const InputSession& state, std::size_t player) {
    if (has_modern_controls(state, player)) return state.player_input[player].pc;
    PcInputSettings own = state.pc_input[player];
    // The zero rumble strength is what makes `is_rumble_allowed` refuse a player without modern
    // controls.
    own.modern = own.rumble_strength = own.mouse_aim = own.dual_stick = 0;
    return own;
}

bool is_rumble_allowed(const InputSession& state, const game::GameMemoryContext& memory, std::uint32_t port) {
    const InputState& input = state.input_state;
    const bool replay = state.replay_source.active;
    if (!state.any_modern_controls || state.input_suspended || state.stop_request || !(state.play || replay))
        return false;
    if (memory.read_resident_u8("globals.rumbleEnabled", 0) == 0 ||
        memory.read_resident_u8("globals.rumbleGameplayAllowed", 0) == 0 ||
        memory.read_resident_u8("globals.pauseActive", 0) != 0)
        return false;
    if (effective_pc_input_settings(state, port).rumble_strength <= 0 || input.pads[port].connected == 0) return false;
    // A replay needs no assigned device, so its envelopes and trace still run; `sync_pc_rumble`
    // keeps the motors themselves at 0.
    return replay || (input.devices[port] >= 0 && input.players[port].active);
}

void native_rumble_request(InputSession& state, std::uint32_t routine, const zadezo_context& ctx) {
    native_rumble_request(state, routine, ctx, game::linked_game_data_check());
}

void native_rumble_request(InputSession& state, std::uint32_t routine, const zadezo_context& ctx, game::GameDataCheck& check) {
    const game::GameMemoryContext memory(session_guest_ram(state), true, check);
    const std::uint32_t player = register_word(ctx, 4);
    // Player and port both index tables of four, so other values end the request before any
    // envelope is touched, and without a sync.
    if (player >= 4) return;
    const std::uint32_t port = memory.read_resident_u8("globals.playerPorts", player);
    if (port >= 4) return;
    const RumbleRoutine* which = routine_at(memory, routine);
    host::RumbleEnvelope& envelope = state.rumble_envelopes[port];
    if (which != nullptr && !which->kind) {
        // A stop needs no permission, and it also clears a cool-down.
        envelope = {};
    } else if (which != nullptr && is_rumble_allowed(state, memory, port)) {
        const auto strength = static_cast<std::int32_t>(register_word(ctx, 5));
        // The register holds the bits of a float, so they are reinterpreted and not converted as a
        // number.
        const float duration = std::bit_cast<float>(register_word(ctx, 6));
        envelope.request(*which->kind, strength, duration, state.timing.clock, host::rumble_count_rate);
    }
    sync_pc_rumble(state, check);
}

void sync_pc_rumble(InputSession& state) { sync_pc_rumble(state, game::linked_game_data_check()); }

void sync_pc_rumble(InputSession& state, game::GameDataCheck& check) {
    const game::GameMemoryContext memory(session_guest_ram(state), true, check);
    InputState& input = state.input_state;
    for (std::uint32_t p = 0; p < player_count; ++p) {
        host::RumbleEnvelope& envelope = state.rumble_envelopes[p];
        const std::int32_t device = input.devices[p];
        // A changed device or a lost permission, such as a pause, discards the rumble; it does not
        // resume when play goes on.
        if (device != input.rumble_devices[p] || !is_rumble_allowed(state, memory, p)) envelope = {};
        input.rumble_devices[p] = device;
        const auto strength = static_cast<std::uint32_t>(std::clamp(effective_pc_input_settings(state, p).rumble_strength, 0, 100));
        envelope.advance(state.timing.clock);
        // Level 65535 at strength 50 gives 32767. An envelope that ran out keeps its level, so
        // `active` has to decide, and `advance` must come first to update it.
        const auto level = static_cast<std::uint16_t>(envelope.active ? envelope.level * strength / 100 : 0);
        if (level != input.rumble_levels[p]) {
            // The device is widened and shifted by 3 so that small negative codes stay readable as
            // unsigned values: -1 is recorded as 2.
            state.gameplay_trace.record("pc-rumble-envelope",
                                        {state.dispatch.progress().vi_retraces, p, level,
                                         static_cast<std::uint64_t>(static_cast<std::int64_t>(device) + 3)});
            input.rumble_levels[p] = level;
        }
    }
    host::MotorLevels motors = host::motor_levels_of(input.devices, input.rumble_levels);
    if (!state.play || state.replay_source.active) motors.fill(0);

    host::XInputLibrary& xinput = session_xinput(state);
    const bool driving = std::any_of(motors.begin(), motors.end(), [](std::uint16_t m) { return m != 0; });
    // The thread starts with the first motor level above 0; from then on zeros are handed over
    // too, which silences the pads. The setter holds a reference to `xinput`, which must outlive
    // the worker.
    if (xinput.set_state != nullptr && !input.rumble_worker && driving) {
        input.rumble_worker.reset();
        input.rumble_worker = host::start_rumble_worker(
            [&xinput](std::uint32_t pad, std::uint16_t level) { return host::set_xinput_motors(xinput, pad, level); },
            &host::is_rumble_window_active);
    }
    if (input.rumble_worker) {
        const platform::WindowHandle window = state.game_window.hwnd;
        // Each hand-over renews the 250 ms limit, so a steady rumble needs syncs closer together
        // than that. Without a window the root is 0, which the window check refuses.
        input.rumble_worker->hand_over(motors, window != 0 ? platform::window_root(window) : 0);
    }
}

void stop_rumble_worker(InputSession& state) {
    // The stopped worker stays in place, so a later sync starts no second thread.
    if (state.input_state.rumble_worker) state.input_state.rumble_worker->stop();
}

void install_rumble_requests(InputSession& state) {
    const console::LinkedGameData& data = console::linked_game_data();
    for (const console::SymbolBinding& symbol : data.bindings->symbols)
        for (const RumbleRoutine& routine : rumble_routines)
            if (symbol.name == routine.name)
                if (const auto address = console::resolve_entry_address(*data.descriptor, symbol.reference))
                    state.dispatch.steps.before_bookkeeping.add(
                        {*address, false, guest_os::HookShape::observe, &rumble_request_step, &state});
    state.trap.stop_rumble_worker = [&state] { stop_rumble_worker(state); };
}

}  // namespace zvk::host
