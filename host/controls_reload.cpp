/*
 * Loads the controls files at startup and later applies newer versions of them to a running
 * session. start_controls must succeed first: it reads player 1's controller file and starts the
 * reader with a fixed list of requests. host_apply_controls_config is then called repeatedly and,
 * at most once per period, takes the reader's newest results and finds each file by its place in
 * that list. Files that are refused leave the current settings in force, and input state is reset
 * when the modern profile really changes.
 */
#include "host/controls_reload.h"

#include <algorithm>
#include <utility>

#include "host/input_poll_modern.h"
#include "platform/path.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {

namespace {

constexpr std::string_view controller_auto_file = "controller-auto.ini";

using Status = ConfigFileStatus;

Status status_of(const ConfigFileValue& value) { return static_cast<Status>(value.status); }

// Player indexes start at 0 but file names count from 1, and the first player has no number:
// "pc-input" gives "pc-input.ini" for 0 and "pc-input-2.ini" for 1.
std::string player_file(std::string_view stem, std::size_t player) {
    return player == 0 ? std::string(stem) + ".ini" : std::string(stem) + "-" + std::to_string(player + 1) + ".ini";
}

/// A controller file taken in: a device named by key becomes its slot, and a change of device
/// or key sends the player through automatic assignment again.
void apply_controller_file(InputSession& state, std::size_t player, ControllerConfig read) {
    // Must come before the comparison below. The applied record holds the resolved slot, so
    // comparing it with the -4 of the file would look like a device change on every pass.
    if (read.device == host::device_by_key) read.device = resolve_saved_device_key(state.device_slots, read.device_key);
    ControllerConfig& applied = state.controller_configs[player];
    if (read.device != applied.device || read.device_key != applied.device_key)
        state.assigned_device_slot[player] = -1;
    host::copy_controller_config(applied, read);
}

void apply_modern_file(InputSession& state, std::size_t player, const ConfigFileValue& value) {
    PlayerInputSettings& profile = state.player_input[player];
    switch (status_of(value)) {
    case Status::read: {
        // Parsing starts from a copy of the current profile, so a refused file cannot disturb it.
        // The printed forms are then compared, and a file that says the same as before returns
        // early; without this each pass would reset the player's input.
        PlayerInputSettings scratch = profile;
        if (!host::parse_modern_controls(value.content, scratch) ||
            host::format_modern_controls(scratch) == host::format_modern_controls(profile))
            return;
        profile = std::move(scratch);
        break;
    }
    case Status::absent:
        // A deleted profile turns modern controls off and keeps the rest for when it returns.
        if (!profile.enabled) return;
        profile.enabled = false;
        break;
    // The file's content cannot be used, so the profile stays as it is, unlike for a deleted file.
    case Status::unusable: return;
    }
    // Reached only when the profile was replaced or turned off, so state built up under the old
    // settings is dropped.
    reset_player_input(state, player);
    state.controls_reload.controls_changed = true;
}

}  // namespace

// The order is a contract with host_apply_controls_config, which expects player p's modern, pc and
// controller files at 3p, 3p + 1 and 3p + 2, with the automatic assignment file after all players.
// For the second player that is 3, 4 and 5.
std::vector<ConfigFileRequest> controls_file_requests(const std::filesystem::path& controller_config) {
    const std::filesystem::path folder = controller_config.parent_path();
    std::vector<ConfigFileRequest> requests;
    requests.reserve(controls_file_count);
    for (std::size_t player = 0; player < player_count; ++player) {
        requests.push_back({folder / player_file("modern-controls", player), host::modern_controls_file_byte_limit});
        requests.push_back({folder / player_file("pc-input", player), host::pc_input_file_byte_limit});
        // The first player's file keeps the name the caller gave; the others are derived, such as
        // "controller-2.ini" in the same folder.
        requests.push_back({player == 0 ? controller_config : folder / player_file("controller", player),
                            host::controller_file_byte_limit});
    }
    requests.push_back({folder / controller_auto_file, host::controller_auto_file_byte_limit});
    return requests;
}

std::int32_t resolve_saved_device_key(std::array<DeviceSlot, device_slot_count>& slots, std::string_view key) {
    return host::claim_device_slot(slots, key, host::saved_controller_name);
}

bool start_controls(InputSession& state, const std::string& controller_config) {
    const std::filesystem::path path = platform::to_file_path(controller_config);
    // This file is required: if it cannot be read or parsed, the function returns false before the
    // reader is started.
    const ConfigFileValue file = read_config_file({path, host::controller_file_byte_limit});
    if (status_of(file) != Status::read || !host::parse_controller_config(file.content, state.startup_controller_config))
        return false;
    state.controls_folder = path.parent_path();
    const ConfigFileValue automatic =
        read_config_file({state.controls_folder / controller_auto_file, host::controller_auto_file_byte_limit});
    // This file is optional. The result is not checked because a refused text leaves the set
    // unchanged.
    if (status_of(automatic) == Status::read) host::parse_controller_auto_config(automatic.content, state.excluded_device_keys);
    state.controls_reader.start_config_reader(controls_file_requests(path), read_config_file);
    // Player 1 plays with the file from here on; the device it names is resolved when applied.
    ControllerConfig& applied = state.controller_configs[0];
    const ControllerConfig& loaded = state.startup_controller_config;
    // Compared before the copy below, which would erase the difference.
    if (loaded.device != applied.device || loaded.device_key != applied.device_key) state.assigned_device_slot[0] = -1;
    host::copy_controller_config(applied, loaded);
    return true;
}

void host_apply_controls_config(InputSession& state) {
    ControlsReload& reload = state.controls_reload;
    const std::int64_t now = reload.steady_now_ns();
    // The applied flag lets the first call through whatever the clock says; later calls return
    // until a full period has passed.
    if (reload.applied && now - reload.last_apply_ns < controls_apply_period_ns) return;
    reload.applied = true;
    // Set before the results are looked at, so a call that finds none also waits a period before
    // the next try.
    reload.last_apply_ns = now;
    const diagnostics::HostStageScope scope(state.gameplay_trace, "host-profile-config", reload.stage_profiling,
                                            state.execution.progress.vi_retraces,
                                            state.execution.progress.controller_polls);
    // Null without a controller settings path (the reader never started) and before its first pass.
    const ConfigFileValues values = state.controls_reader.newest();
    // The fixed indexes below rely on the full list, so a list of another size is not used.
    if (!values || values->size() != controls_file_count) return;
    const std::vector<ConfigFileValue>& files = *values;

    const ConfigFileValue& automatic = files[controls_auto_entry];
    if (status_of(automatic) == Status::read) {
        host::parse_controller_auto_config(automatic.content, state.excluded_device_keys);
    } else if (status_of(automatic) == Status::absent) {
        // Deleting the file means no exclusions, while a file that is present but unusable keeps
        // the last set.
        state.excluded_device_keys.clear();
    }
    for (std::size_t player = 0; player < player_count; ++player) {
        apply_modern_file(state, player, files[3 * player]);
        const ConfigFileValue& pc = files[3 * player + 1];
        // Needs no comparison with the old settings, since no input state is reset here.
        if (status_of(pc) == Status::read) host::parse_pc_input(pc.content, state.pc_input[player]);
        const ConfigFileValue& controller = files[3 * player + 2];
        ControllerConfig read;
        // A missing or refused controller file changes nothing, so the player goes on with the
        // last good mapping.
        if (status_of(controller) == Status::read && host::parse_controller_config(controller.content, read))
            apply_controller_file(state, player, std::move(read));
    }
    const bool any_modern = std::any_of(state.player_input.begin(), state.player_input.end(),
                                        [](const PlayerInputSettings& p) { return p.enabled; });
    // The shared state is reset only when the answer for all players together flips. If one of two
    // enabled players turns modern controls off, the other keeps it true and nothing shared is
    // reset.
    if (any_modern != state.any_modern_controls) {
        state.any_modern_controls = any_modern;
        reset_shared_input(state);
    }
}

void reset_player_input(InputSession& state, std::size_t player) {
    host::PlayerInputRecords& records = state.input_state.players[player];
    records.aim = {};
    reset_scope_actions(state, player);
    records.free_movement = {};
    // Has to follow the clearing above, which would overwrite it. -99 lies outside the device
    // indexes in use, -4 to 19.
    records.free_movement.device = -99;
    records.release = {host::device_none, 0, true};
    records.active = false;
    state.input_poll.reset_bytes[player] = 0;
}

// Clears what the players have in common, along with every player's aim and scope actions. The
// movement, release and active records are left to reset_player_input.
void reset_shared_input(InputSession& state) {
    InputState& input = state.input_state;
    for (host::PlayerInputRecords& records : input.players) records.aim = {};
    for (std::size_t p = 0; p < player_count; ++p) reset_scope_actions(state, p);
    input.look.fill({});
    input.wheel_key = 0;
    host::MouseLook& look = state.mouse_look;
    look.x = look.y = 0.0;
    look.wheel_remainder = look.wheel_notches = 0;
    look.wheel_pressed = false;
    // The old values returned by the exchanges are not needed; both flags simply end at 0.
    state.pointer_capture_request.exchange(0);
    state.pointer_capture_active.exchange(0);
    state.controls_reload.controls_changed = true;
}

}  // namespace zvk::host
