#pragma once
// The navigation mod's state inside the session: the controller that steers the player from the
// tool's command files, the mod's switches, nonces and counters, and the NPC catalogue decoded from
// the game image. The command files are outside input: their readers refuse anything that is not
// exactly the expected tokens and never throw.

#include <cstdint>
#include <istream>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/bindings/npc_catalogue.h"

namespace zvk::game {

/// The controller's phases and outcomes. Labels point to these arrays (one object each in the
/// program, so a label is known by its address); nothing owns label text.
namespace navigation_label {
inline constexpr char off[] = "off";
inline constexpr char calibrating_forward[] = "calibrating_forward";
inline constexpr char calibrating_right[] = "calibrating_right";
inline constexpr char following[] = "following";
inline constexpr char corner_braking[] = "corner_braking";
inline constexpr char approach_braking[] = "approach_braking";
inline constexpr char jump_assist[] = "jump_assist";
inline constexpr char approach_complete[] = "approach_complete";
inline constexpr char controls_suspended[] = "controls_suspended";
inline constexpr char room_changed[] = "room_changed";
inline constexpr char map_disconnected[] = "map_disconnected";
inline constexpr char time_limit[] = "time_limit";
inline constexpr char calibration_blocked[] = "calibration_blocked";
inline constexpr char calibration_uncertain[] = "calibration_uncertain";
inline constexpr char route_deviation[] = "route_deviation";
inline constexpr char jump_timeout[] = "jump_timeout";
inline constexpr char blocked_needs_manual[] = "blocked_needs_manual";
inline constexpr char precision_approach[] = "precision_approach";
inline constexpr char interaction_press[] = "interaction_press";
inline constexpr char precision_complete[] = "precision_complete";
inline constexpr char action_complete[] = "action_complete";
inline constexpr char camera_unavailable[] = "camera_unavailable";
inline constexpr char interaction_timeout[] = "interaction_timeout";
inline constexpr char interaction_height_changed[] = "interaction_height_changed";
inline constexpr char jump_settling[] = "jump_settling";
inline constexpr char jump_takeoff[] = "jump_takeoff";
inline constexpr char jump_ascending[] = "jump_ascending";
inline constexpr char jump_descending[] = "jump_descending";
inline constexpr char jump_vertical_clearance[] = "jump_vertical_clearance";
inline constexpr char jump_landed[] = "jump_landed";
inline constexpr char jump_calibrated[] = "jump_calibrated";
inline constexpr char jump_missed_landing[] = "jump_missed_landing";
inline constexpr char jump_calibration_wrong_floor[] = "jump_calibration_wrong_floor";
inline constexpr char jump_calibration_fit_failed[] = "jump_calibration_fit_failed";
inline constexpr char jump_no_takeoff[] = "jump_no_takeoff";
inline constexpr char jump_controls_or_room_changed[] = "jump_controls_or_room_changed";
inline constexpr char jump_camera_unavailable[] = "jump_camera_unavailable";
inline constexpr char jump_map_disconnected[] = "jump_map_disconnected";
inline constexpr char jump_height_unreachable[] = "jump_height_unreachable";
inline constexpr char jump_range_unreachable[] = "jump_range_unreachable";
inline constexpr char invalid_command[] = "invalid_command";
inline constexpr char invalid_route[] = "invalid_route";
inline constexpr char invalid_interaction[] = "invalid_interaction";
inline constexpr char invalid_jump_command[] = "invalid_jump_command";
inline constexpr char changed_jump_command[] = "changed_jump_command";
inline constexpr char jump_needs_calibration[] = "jump_needs_calibration";
inline constexpr char stopped[] = "stopped";
inline constexpr char player_unavailable[] = "player_unavailable";
inline constexpr char jump_unexpected_grab_state[] = "jump_unexpected_grab_state";
inline constexpr char exit_warp[] = "exit_warp";
inline constexpr char manual_takeover[] = "manual_takeover";
inline constexpr char replay_active[] = "replay_active";
inline constexpr char dialogue_active[] = "dialogue_active";
}  // namespace navigation_label

/// True when `label` is one of the texts above (the very pointer, not an equal text).
bool is_navigation_label(const char* label);

/// A world position or direction; y is up.
struct NavigationPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    friend bool operator==(const NavigationPoint&, const NavigationPoint&) = default;
};

struct NavigationStick {
    std::int32_t x = 0;    // right
    std::int32_t y = 0;    // up
};

inline constexpr std::uint32_t navigation_button_a = 0x8000;
inline constexpr std::uint32_t navigation_button_c = 0x0008;
inline constexpr std::int32_t navigation_stick_limit = 80;

/// One command at a time: a route (ZVKNAV1..3), an interaction (ZVKINTERACT1) or a jump (ZVKJUMP1/2).
struct NavigationController {
    std::uint8_t jump_active = 0;
    std::uint8_t jump_started = 0;
    std::uint8_t camera_ok = 0;
    std::uint8_t airborne = 0;
    std::uint8_t descending_seen = 0;
    std::int32_t jump_mode = 0;             // 0 calibrate, 1 jump with the calibrated model
    std::int32_t settle_ticks = 0;
    std::int32_t jump_ticks = 0;
    std::int32_t airborne_ticks = 0;
    std::int32_t landing_ticks = 0;
    std::uint32_t jump_level = 0;
    std::uint64_t jump_generation = 0;
    std::uint64_t jump_id = 0;
    std::int64_t jump_seen_ms = 0;
    float camera_yaw = 0.0f;                // radians
    float landing_radius = 0.0f;
    float clearance = 0.0f;
    std::uint32_t jump_button = navigation_button_c;
    std::uint32_t calibrated_button = navigation_button_c;
    NavigationPoint target;
    NavigationPoint take_off;
    NavigationPoint previous_point;
    NavigationStick jump_stick;
    std::uint16_t jump_buttons = 0;
    std::vector<float> height_samples;
    const char* jump_label = navigation_label::off;
    std::uint8_t jump_model_valid = 0;
    float initial_speed = 0.0f;
    float gravity = 0.0f;
    float fit_error = 0.0f;
    float apex = 0.0f;
    std::int32_t landings = 0;
    std::uint8_t jump_command = 0;
    std::int32_t interaction_kind = -1;     // -1 route, 0 precision approach, 1 approach and press
    std::vector<NavigationPoint> route;
    std::uint64_t command_id = 0;
    std::uint64_t generation = 0;
    std::uint32_t level = 0;
    std::int64_t command_seen_ms = 0;
    // Whether this tick looked at the command file: between looks nothing can renew a command,
    // so only a look may find it stale (a slow game would otherwise drop a live route).
    std::uint8_t command_looked = 1;
    NavigationPoint previous_position;
    NavigationPoint anchor;
    NavigationPoint right_axis;
    NavigationPoint forward_axis;
    std::uint8_t started = 0;
    std::uint8_t jump_assist_allowed = 0;
    std::uint8_t route_active = 0;
    std::uint8_t calibrated = 0;
    std::uint8_t skip_calibration = 0;
    std::uint8_t camera_available = 0;
    std::uint8_t corner_braking = 0;
    std::uint8_t approach_braking = 0;
    NavigationPoint velocity;               // x and z; y stays 0
    std::int64_t calibrated_at_ms = 0;
    std::uint32_t ticks = 0;
    std::uint32_t no_progress = 0;
    std::uint32_t grounded = 0;
    std::uint32_t assist_ticks = 0;
    float best_distance = 1.0e30f;
    NavigationStick stick;
    std::uint16_t buttons = 0;
    std::int32_t from_index = -1;
    std::int32_t to_index = -1;
    std::uint8_t precise = 0;
    std::int64_t route_time_ms = 0;
    const char* label = navigation_label::off;
    std::uint32_t waypoint = 0;
    std::int32_t assist_used = 0;
};

/// A warp written into the game, waiting for the game's own exit handling.
struct PendingExitWarp {
    std::uint32_t player_actor = 0;
    std::uint32_t player_control = 0;
    std::uint32_t exit_actor = 0;
    std::uint32_t exit_control = 0;
    std::uint32_t exit_object_data = 0;
    std::uint32_t level = 0;
    std::int16_t destination = 0;
    std::uint64_t generation = 0;
    std::int64_t timestamp_ms = 0;
};

struct NavigationState {
    NavigationController controller;
    std::uint64_t confirm_token = 0;
    std::uint64_t confirm_count = 0;
    std::uint64_t dialogue_nonce = 0;
    DialogueSnapshot dialogue_snapshot;
    std::uint8_t navigation_enabled = 0;
    std::uint8_t live_output_enabled = 0;
    std::uint8_t mods_known = 0;
    std::uint8_t warp_exits = 0;
    std::uint8_t infinite_health = 0;
    std::uint8_t instant_kill = 0;
    std::uint64_t warp_nonce = 0;
    std::uint64_t weapons_nonce = 0;
    std::uint64_t weapons_gifts = 0;
    std::uint8_t weapons_applied = 0;
    std::uint64_t tavro_nonce = 0;
    std::uint64_t tavro_gifts = 0;
    PendingExitWarp pending_exit_warp;
    std::uint8_t pending_exit_warp_present = 0;
    std::uint32_t player_actor = 0;
    std::uint32_t mesh_track = 0;
    std::uint32_t mesh_level = 0xFFFF'FFFFu;    // -1 forces a new mesh export
    std::uint64_t tick = 0;
    std::uint64_t generation = 1;
    std::uint64_t invalid_reads = 0;
    std::uint64_t takeover_generation = 0;
    std::uint64_t enemies_cleared = 0;
    std::uint64_t health_restores = 0;
    std::uint32_t first_clear_level = 0;
    std::uint64_t first_clear_update = 0;
    std::uint8_t run_speed_enabled = 0;
    std::uint64_t run_speed_applied_count = 0;
    /// The tick's own memory: jump take-offs under the jump id `jump_attempts_id` (the live export's
    /// "jump_attempts") and whether the previous tick read the camera.
    std::uint32_t jump_attempts = 0;
    std::uint64_t jump_attempts_id = 0;
    std::uint8_t camera_was_known = 0;
    /// The NPC logic decoded from the game image for the live export and the mod.
    NpcCatalogue npc_catalogue;
};

// ---- Command files --------------------------------------------------------------------------
// Each reader takes the file content as a text stream, the game's current level and the room
// generation, and the wall-clock time in ms since 1970 (the caller's clock).

inline constexpr std::int64_t route_command_window_ms = 1500;
inline constexpr std::int64_t request_command_window_ms = 5000;
inline constexpr std::int64_t dialogue_command_window_ms = 1000;
inline constexpr std::int64_t confirm_command_window_ms = 1500;

/// `ai-command.txt`: a route, interaction or jump command; true when accepted or refreshed.
bool read_ai_command(NavigationController& controller, std::istream& text, std::uint32_t level,
                     std::uint64_t generation, std::int64_t now_ms);
/// `mods.txt`: true when valid and taken over (switches stored, mods known set).
bool read_mods_command(NavigationState& navigation, std::istream& text);

/// What the input poll knows when it reads `ai-dialogue.txt` and `ai-confirm.txt`.
struct PollCommandFacts {
    bool user_took_over = false;    // in this poll
    bool replay_active = false;
    std::uint32_t level = 0;
    std::uint64_t generation = 0;
    std::uint64_t takeover_generation = 0;
    std::int64_t now_ms = 0;
};
enum class DialogueCommandResult : std::int32_t { nothing = 0, advance = 1, choice_up = 2, choice_down = 3 };
/// `ai-dialogue.txt`; `nonce` is the stored dialogue nonce, read and written.
DialogueCommandResult read_dialogue_command(std::uint64_t& nonce, std::istream& text, const DialogueSnapshot& snapshot,
                                            const PollCommandFacts& facts);
/// `ai-confirm.txt`; true when the confirmation is granted (count + 1). `prompt_paused`: a
/// transition prompt is open while the game is paused.
bool read_confirm_command(std::uint64_t& token, std::uint64_t& count, std::istream& text, bool prompt_paused,
                          const PollCommandFacts& facts);

/// The common fields of `give-weapons.txt`, `give-tavro.txt` and `warp-exit.txt` (exit only in the last).
struct ModRequest {
    std::uint32_t level = 0;
    std::uint64_t generation = 0;
    std::uint64_t nonce = 0;
    std::int64_t timestamp_ms = 0;
    std::uint32_t exit_actor = 0;
};
enum class ModRequestCheck { refused, nonce_used, accepted };
/// Reads a request file of `magic` (with the exit field when `with_exit`). The stored `nonce` is
/// replaced once magic, syntax, no trailing token and the nonce order pass (`nonce_used`), before
/// level, generation and freshness within 5,000 ms decide `accepted`.
ModRequestCheck read_mod_request(std::uint64_t& nonce, std::istream& text, const char* magic, bool with_exit,
                                 std::uint32_t level, std::uint64_t generation, std::int64_t now_ms, ModRequest& out);

// ---- Controllers ----------------------------------------------------------------------------

/// Ends whatever runs with `outcome`; the calibration goes too unless it is "stopped" or
/// "approach_complete".
void stop_navigation(NavigationController& controller, const char* outcome);
/// One tick of the active route or interaction command (a jump command runs the jump controller).
void run_route_controller(NavigationController& controller, const NavigationPoint& position, bool controllable,
                          std::uint32_t level, std::uint64_t generation, std::int64_t now_ms);
/// One tick of a jump.
void run_jump_controller(NavigationController& controller, const NavigationPoint& position, bool controllable,
                         std::uint32_t level, std::uint64_t generation, std::int64_t now_ms);

struct JumpCommand {
    std::uint32_t level = 0;
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
    std::int64_t timestamp_ms = 0;
    std::int32_t jump_mode = 0;
    NavigationPoint target;
    float landing_radius = 0.0f;
    std::int32_t button = 0;
    float clearance = 0.0f;
};
/// True when the jump starts or is refreshed; a refusal sets the jump label to the reason.
bool start_jump_command(NavigationController& controller, const JumpCommand& command, std::int64_t now_ms);
bool waypoint_reached(const NavigationController& controller, const NavigationPoint& position);

}  // namespace zvk::game
