#pragma once
// Modern controls' game-side state: whether modern controls own a player's movement or aim at a
// moment, the player slot of an actor, the playable characters' animation family tables, and the
// three edits the host-call handler makes at the characters' routines and after the game's
// camera-movement update. The camera records live in the session; the input members are the
// input poll's, read here through `ModernControlSession`.

#include <array>
#include <cstdint>

#include "game/bindings/bindings.h"
#include "game/bindings/modern_control_state.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::game {

/// What the input poll made of one slot's device at the last controller poll.
struct ModernInputFrame {
    std::uint8_t present = 0;
    std::uint8_t look_source = 0;     // 3 mouse and keyboard, 5 controller; 1 and 2 without look
    std::int16_t look_x = 0;
    std::int16_t look_y = 0;
    std::uint8_t action_flags = 0;    // bit 7 modern actions, bit 5 locomotion hold, bits 3-4 sidestep
};

namespace look_source {
inline constexpr std::uint8_t mouse_keyboard = 3, controller = 5;
}
namespace action_flag {
inline constexpr std::uint8_t modern_actions = 0x80, locomotion_hold = 0x20;
}

/// The console pad of one slot as the input poll left it.
struct ModernPadRecord {
    std::uint8_t flags = 0;           // the buttons' low byte; bit 4 is R
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    std::uint8_t connected = 0;       // a device feeds the slot
};

/// The input poll's members that modern controls read, as the session hands them over at each
/// use from their keepers (the poll's port records and pads, the controls settings); nothing here
/// writes them.
struct ModernInputMembers {
    std::array<ModernInputFrame, 4> frames{};
    std::array<ModernPadRecord, 4> pads{};
    std::array<std::uint32_t, 4> input_words{0xFFFF'FFFEu, 0xFFFF'FFFEu, 0xFFFF'FFFEu, 0xFFFF'FFFEu};
    std::array<std::uint8_t, 4> reset_bytes{};   // cleared when the slot's controls are applied
    std::uint8_t takeover = 0;                   // the player's input is suspended for a takeover
};

/// Field offsets of the records the edits write, taken once from the layout bindings and checked
/// against the record sizes the edits check, so that no edit stops half-way on a bad binding.
struct ModernLayout {
    std::uint16_t actor_control = 0, actor_yaw = 0;
    std::uint16_t port = 0, movement = 0, direction = 0, forward_velocity = 0, side_velocity = 0, turn_delta = 0,
                  heading = 0, turn_bank = 0, camera_yaw = 0, camera_pitch = 0, aim_yaw = 0, aim_pitch = 0,
                  aim_roll = 0, view_pitch = 0, weapon_roll = 0, weapon_pitch = 0, weapon_yaw = 0,
                  manual_pitch = 0, zoom = 0;
};

/// Throws `memory_error::invalid_member` when a field is absent, leaves its record (actor 164
/// bytes, control record 1,488) or a word field is not word-aligned.
ModernLayout resolve_modern_layout(const GameMemoryContext& memory);

inline constexpr std::size_t character_count = 3;   // 0 Mirv, 1 Sarn, 2 Kaddo

/// The guest routines the edits act at, resolved once from the symbol bindings (an overlay
/// routine at its segment's VRAM plus its offset); 0 where the bindings have none.
struct ModernRoutines {
    std::array<std::uint32_t, character_count> animation{};
    std::array<std::uint32_t, character_count> update{};
    std::uint32_t update_camera_movement = 0;
    /// `game.controlPlayer`: the shoulder view's.
    std::uint32_t control_player = 0;
    std::uint32_t manual_aim = 0;
    std::uint32_t set_zoom = 0;
    // What the modern-controls observers act at.
    std::array<std::uint32_t, character_count> control_finalize{};
    std::array<std::uint32_t, 2> movement{};        // Mirv and Sarn
    std::uint32_t control_walking_back = 0;
    std::uint32_t control_half_turn = 0;
    /// overlay.instruments.single, game.controlApplyPose, game.controlFadePlayer, game.controlUpdateWeapon.
    std::array<std::uint32_t, 4> air_aim_consumers{};
    // What the modern camera's hooks act at (not in the observers' filter: they are dispatch hooks).
    std::uint32_t update_camera = 0;
    std::uint32_t level_get_camera = 0;
    std::uint32_t camera_scenery_collision = 0;
    std::uint32_t obj_move_xyz = 0;
    std::uint32_t track_nearest_intersection = 0;
    // What the modern aim's hooks act at (dispatch hooks too).
    std::uint32_t update_player_aim = 0;
    /// Each character's motion callback and aim routine: Mirv's two, Sarn's two, Kaddo's two.
    std::array<std::uint32_t, 2 * character_count> aim_motion{};
    /// Each character's movement handler, which the aim jump runs in place of those two.
    std::array<std::uint32_t, character_count> movement_handler{};
    // What the modern view's hooks act at (dispatch hooks too).
    std::uint32_t control_update_weapon = 0;
    std::uint32_t track_draw_transparent_actors = 0;
    std::uint32_t control_read_joypad = 0;
    std::uint32_t math_one_float_py = 0;
    std::uint32_t control_update_tavro = 0;
    std::uint32_t main_change_level = 0;
    /// Bit (address >> 2) & 63 of each routine the edits act at: most calls leave at this test.
    std::uint64_t filter = 0;

    bool may_act_at(std::uint32_t address) const noexcept { return ((filter >> ((address >> 2) & 63u)) & 1u) != 0; }
    bool any() const noexcept { return filter != 0; }
    /// A character's animation or update routine: the shoulder edit's.
    bool acts_before(std::uint32_t address) const noexcept {
        for (std::size_t c = 0; c < character_count; ++c)
            if (address != 0 && (animation[c] == address || update[c] == address)) return true;
        return false;
    }
};
ModernRoutines resolve_modern_routines(const console::GameDescriptor& descriptor, const console::GameBindings& bindings);

/// Runs guest routine `function` for an edit as the host-call handler's guest calls do: on a copy
/// of `caller` with sp = `stack_pointer`, a0..a3 sign-extended and the words at sp + 16 and
/// sp + 20 written; returns v0.
struct GuestCallPort {
    std::int32_t (*call)(void* data, const zadezo_context& caller, std::uint32_t stack_pointer, std::uint32_t function,
                         const std::array<std::uint32_t, 4>& arguments, std::uint32_t stack_word0,
                         std::uint32_t stack_word1) = nullptr;
    void* data = nullptr;
};

/// A pair of look or angle deltas in the game's 16-bit angle units.
struct LookDelta {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

/// One slot's stick look: the fractions the last deltas left, for the owner they were made for.
struct StickLookAccumulator {
    double x = 0.0;
    double y = 0.0;
    std::uint32_t owner = 0;
};

/// The controller look of one poll scaled by `scale` (at most 5); the fractions carry over to the
/// next call for the same owner. A zero delta on an axis drops that axis' fraction.
LookDelta accumulate_stick_look(StickLookAccumulator& accumulator, LookDelta delta, float scale,
                                std::uint32_t owner) noexcept;

using CameraPoint = std::array<float, 3>;

// The aim and camera maths of the modern aim and camera: pure functions of their arguments, or of
// a small per-slot record whose owner token says for which player and purpose it holds values (a
// different owner starts it over). Angles are the game's 16-bit units; stick values are clamped
// to +-80.

/// Side and forward rates of a stick: radial (scaled into the unit circle), or per axis.
struct AimRates {
    float side = 0.0f;
    float forward = 0.0f;
};
AimRates stick_to_aim_rates(std::int32_t stick_x, std::int32_t stick_y, bool per_axis) noexcept;
/// `rate` (clamped to 0..32,767) divided by the zoom's step factor; a zoom outside 1..5 counts as 1.
std::int32_t zoom_aim_rate(std::int32_t rate, float zoom) noexcept;
/// The camera pulled in toward `focus` when the probe from `origin` hit `hit` near its line.
CameraPoint camera_collision_pullback(const CameraPoint& focus, const CameraPoint& camera, const CameraPoint& origin,
                                      const CameraPoint& hit) noexcept;
/// The centre and the two points 20 units to either side of it across the line to the camera.
std::array<CameraPoint, 3> camera_side_probes(const CameraPoint& centre, const CameraPoint& camera) noexcept;
/// The camera moved toward `a` when `b` lies between them, close to the line.
CameraPoint camera_target_pullin(const CameraPoint& a, const CameraPoint& b, const CameraPoint& camera) noexcept;
float distance_squared(const CameraPoint& a, const CameraPoint& b) noexcept;
/// Look source 3 keeps the delta, 4 scales it by the sensitivity; other sources look nowhere.
LookDelta scale_look_delta(std::uint8_t look_source, LookDelta delta, float sensitivity) noexcept;
/// The actor fades out as the camera comes within 80 units of its body: 24 at 20 or nearer.
std::uint32_t near_camera_actor_alpha(const CameraPoint& actor, const CameraPoint& camera, std::uint32_t alpha) noexcept;
/// `point` pushed out to 180 units from `origin` when neither flag is set.
CameraPoint extend_probe_180(const CameraPoint& origin, const CameraPoint& point, bool flag0, bool flag1) noexcept;
/// (yaw - delta yaw, pitch - delta pitch clamped to min..max); unchanged for a bad range.
LookDelta clamp_aim_pitch_range(std::int32_t yaw, std::int32_t pitch, LookDelta delta, std::int32_t min,
                                std::int32_t max) noexcept;
LookDelta relative_aim_angles(LookDelta base, std::int32_t yaw, std::int32_t pitch) noexcept;
/// Steers the sidekick's ground velocity by the stick along `heading`, at most `speed`.
CameraPoint steer_tavro_velocity(CameraPoint& velocity, std::int32_t heading, std::int32_t stick, float speed) noexcept;
LookDelta invert_aim_pitch(LookDelta pair, bool invert) noexcept;
bool flag_clear_or_mode_3_or_4(bool flag, std::uint32_t mode) noexcept;
CameraPoint direction_from_yaw_pitch(std::int32_t yaw, std::int32_t pitch, float length) noexcept;

/// The aim zoom steps queued since the last zoom update: 1 cycle, 2 up, any other down.
struct ZoomStepQueue {
    std::array<std::int32_t, 9> steps{};
    std::uint64_t count = 0;
};
/// The zoom after the queued steps; the queue is emptied in every case.
float step_aim_zoom(ZoomStepQueue& queue, float zoom) noexcept;

/// The manual aim's overshoot beyond its reach, kept for the next call of the same owner.
struct ManualAimLimiter {
    LookDelta offset{};
    std::uint64_t owner = 0;
    std::uint8_t active = 0;
};
struct ManualAim {
    LookDelta aim{};
    LookDelta offset{};
};
ManualAim clamp_manual_aim(ManualAimLimiter& limiter, LookDelta current, std::int32_t base_yaw, LookDelta input,
                           std::int32_t pitch_min, std::int32_t pitch_max, LookDelta rate, std::uint64_t owner,
                           LookDelta initial_offset) noexcept;

/// The sidekick's aim cursor.
struct SidekickAimAccumulator {
    double x = 0.0;
    double y = 0.0;
    std::uint64_t owner = 0;
    std::uint8_t active = 0;
};
LookDelta accumulate_tavro_aim(SidekickAimAccumulator& accumulator, LookDelta delta, bool accumulate,
                               std::uint64_t owner, float aim_x, float aim_y) noexcept;

/// The fractions a zoomed aim delta left.
struct ZoomDeltaDivider {
    double x = 0.0;
    double y = 0.0;
    std::uint64_t owner = 0;
};
LookDelta zoom_divide_aim_delta(ZoomDeltaDivider& divider, LookDelta delta, float zoom, std::uint64_t owner) noexcept;

/// The per-slot records of the aim maths, kept beside the camera records and reset with them.
struct AimMathRecords {
    ZoomStepQueue zoom_steps;
    ManualAimLimiter manual_aim;
    SidekickAimAccumulator sidekick_aim;
    ZoomDeltaDivider zoom_divider;
};

/// A weapon shortcut an eligible modern player asked for: the weapon number plus one (0 none),
/// the actor it was made for, and the retrace and controller poll when it was made.
struct WeaponKeyRequest {
    std::uint8_t slot = 0;
    std::uint32_t actor = 0;
    std::uint64_t retrace = 0;
    std::uint64_t poll = 0;

    bool operator==(const WeaponKeyRequest&) const = default;
};

/// The player of the `game.controlPlayer` call in progress, as modern actions hold it for the
/// observers nested in that call.
struct ModernActionContext {
    std::uint32_t actor = 0;
    std::uint32_t control = 0;
    std::uint8_t action_flags = 0;
    std::uint8_t look_source = 0;
    std::uint8_t present = 0;
};

/// The session as the operations below see it: its guest RAM and game data, the input members
/// and switches the input side owns, and the camera records and shoulder actor owned here.
struct ModernControlSession {
    RamView ram;                                  // no bytes: no guest RAM
    GameDataCheck* check = nullptr;               // null: the linked game data
    std::uint8_t master_switch = 0;
    std::array<std::uint8_t, 4> slot_enabled{};   // settings byte 0 of each slot
    /// Settings byte 6 of each slot: keyboard movement keeps the game's own acceleration, blended
    /// from the view's movement vector.
    std::array<std::uint8_t, 4> movement_smoothing{};
    /// Settings byte 4 of each slot (combat transparency): when set, the player's fade is the
    /// orbit camera's only, not the near camera's of its own view.
    std::array<std::uint8_t, 4> combat_transparency{};
    ModernInputMembers input;
    std::array<ModernCameraRecord, 4>* cameras = nullptr;
    std::uint32_t* shoulder_actor = nullptr;
    /// Set when the shoulder view took a slot's mouse delta; the input poll clears them each poll.
    std::array<std::uint8_t, 4>* mouse_delta_consumed = nullptr;
    std::array<StickLookAccumulator, 4>* stick_look = nullptr;
    /// Each slot's records of the aim maths, kept beside its camera record.
    std::array<AimMathRecords, 4>* aim_maths = nullptr;
    /// Each slot's weapon shortcut request, the input poll's record; null: none.
    std::array<WeaponKeyRequest*, 4> weapon_requests{};
    ModernActionContext* action_context = nullptr;
    /// The actor whose animation routine is running, 0 outside them.
    std::uint32_t* locomotion_actor = nullptr;
    LoadedOverlays overlays{};
    diagnostics::GameplayTrace* trace = nullptr;  // records only while it is recording
    std::uint64_t poll_count = 0;
    const ModernRoutines* routines = nullptr;
    const ModernLayout* layout = nullptr;         // null: resolved by each operation
    GuestCallPort guest_call;

    GameMemoryContext memory() const {
        return check != nullptr ? GameMemoryContext(ram, true, *check) : GameMemoryContext(ram, true);
    }
};

// Predicates: false, `no_port` or 0xFFFFFFFF for every failed condition; they change nothing.
/// Modern controls are on for the slot: the master switch, the slot's settings, guest RAM.
bool modern_slot_enabled(const ModernControlSession& session, std::uint32_t slot) noexcept;
/// The slot's view leaves the player's facing alone: locomotion hold on, no shoulder transition,
/// R not held on the pad.
bool modern_view_detached(const ModernControlSession& session, std::uint32_t slot) noexcept;
std::uint32_t player_slot_of_actor(const ModernControlSession& session, std::uint32_t actor);
bool modern_aim_applies(const ModernControlSession& session, std::uint32_t actor, std::uint32_t control);
bool modern_movement_applies(const ModernControlSession& session, std::uint32_t actor);
bool modern_air_movement_applies(const ModernControlSession& session, std::uint32_t actor);
bool is_manual_aim_ready(const ModernControlSession& session, std::uint32_t slot, std::uint32_t actor);
bool is_control_state_four(const ModernControlSession& session, std::uint32_t actor);
/// The aim-camera call record: the player actor and stack pointer of the game's camera-movement
/// update in progress that aims the combat camera; 0 while none does.
struct AimCameraCallRecord {
    std::uint32_t aim_camera_call_actor = 0;
    std::uint32_t aim_camera_call_stack = 0;
};
/// Whether the game's camera-movement update for `actor` and its control record aims the combat
/// camera: modern controls on, the slot's camera option clear, the player aiming from the ground
/// (movement 10 or 11) with the manual aim ready, the shoulder transition made and no static
/// camera.
bool arms_aim_camera_call(const ModernControlSession& session, std::uint32_t actor, std::uint32_t control);

bool is_modern_aim_active(const ModernControlSession& session, std::uint32_t slot, std::uint32_t actor);

inline constexpr std::uint32_t no_family = 0xFFFF'FFFFu;
/// Row `row` of character `character`'s animation family table in its loaded overlay copy (in
/// RAM or in the overlay's mapped memory), or `no_family` while the table is not available.
std::uint32_t read_animation_family(const ModernControlSession& session, const LoadedOverlays& overlays,
                                    std::uint32_t character, std::uint32_t row);

// The edits. Each returns without writing when a precondition fails; a write the preconditions
// did not cover that leaves RAM throws `memory_error::invalid_range`.
/// Before a character's animation or update routine; any other address returns at once.
void apply_shoulder_and_takeoff(const ModernControlSession& session, std::uint32_t guest_address,
                                const zadezo_context& ctx);
/// Runs the game's manual-aim routine on the modern camera's angles.
void apply_air_aim(const ModernControlSession& session, std::uint32_t actor, std::uint32_t control,
                   const zadezo_context& ctx);
/// After the game's camera-movement update with that call's actor and control record.
void apply_aim_camera(const ModernControlSession& session, std::uint32_t guest_address, std::uint32_t actor,
                      std::uint32_t control);
/// The "pc-view-reset-cause" record of an acquired slot; the game's state read through `memory`
/// (the session's own by default).
void record_view_reset_cause(const ModernControlSession& session, std::uint32_t slot, std::uint32_t cause);
void record_view_reset_cause(const ModernControlSession& session, const GameMemoryContext& memory, std::uint32_t slot,
                             std::uint32_t cause);

/// Resets a camera record: zero everywhere but the boom lengths, which become unset.
void reset_modern_camera_record(ModernCameraRecord& record) noexcept;

/// The shoulder view of one `game.controlPlayer` call: the player it acquired (0: none), its
/// control record, the call's a1 and the slot.
struct ShoulderView {
    std::uint32_t actor = 0;
    std::uint32_t control = 0;
    std::uint32_t a1 = 0;
    std::uint32_t slot = no_port;
};

/// Before `game.controlPlayer`: decides whether the modern view owns the player, acquires it,
/// turns the slot's camera by the look input and the player with the camera. Any other address
/// returns an empty view at once. The shoulder actor holds the acquired player until the end.
ShoulderView begin_shoulder_view(const ModernControlSession& session, std::uint32_t guest_address,
                                 const zadezo_context& ctx);
/// After the call: traces "pc-shoulder" for an acquired view and clears the shoulder actor.
void end_shoulder_view(const ModernControlSession& session, const ShoulderView& view);

/// Starts the aim-return smoothing the aim camera armed, from `point`; false when it was not
/// armed or the point is not finite.
bool capture_camera_smoothing(ModernCameraRecord& record, const CameraPoint& point) noexcept;
/// The camera target `point` with the remaining return offset, which decays over `seconds`.
CameraPoint smooth_camera_position(ModernCameraRecord& record, const CameraPoint& point, float seconds) noexcept;

// ---- The modern-controls observers -------------------------------------------------------------
// Each is built before one call of the routines it observes and ended after it (only when its
// begin answered true). A begin that fails a condition writes nothing; after its checks a failed
// access throws `memory_error::invalid_range`. Each end restores what its begin changed.

/// The game's two control tables of nine button masks.
inline constexpr std::array<std::uint32_t, 9> normal_control_set = {8192, 8, 4, 32768, 16384, 2, 1, 32768, 16384};
inline constexpr std::array<std::uint32_t, 9> expert_control_set = {8192, 16384, 32768, 8, 4, 2, 1, 8, 4};
inline constexpr std::array<std::uint32_t, 9> modern_control_set = {8192, 16384, 32, 8, 4, 2, 1, 8, 4};

struct ModernActions {
    ModernActionContext saved{};
    std::uint32_t weapon_address = 0;
    std::uint32_t character = 0;
    std::uint8_t previous_weapon = 0;
    std::uint8_t requested_weapon = 0;
    bool installed = false;
};
struct ModernStickRemap {
    std::uint32_t saved_x = 0;
    std::uint32_t saved_y = 0;
    bool active = false;
};
struct ModernButtonRemap {
    std::uint32_t saved_buttons = 0;
    bool active = false;
};
struct ModernWalkBack {
    std::uint32_t actor = 0;
    std::uint32_t control = 0;
    std::uint8_t backward = 0;
    std::uint32_t slot = no_port;
};
struct ModernCharacterUpdate {
    std::uint32_t actor = 0;
    std::uint32_t slot = no_port;
};
struct PcLocomotion {
    std::uint32_t saved_actor = 0;
};
struct PcAirAimConsumer {
    std::uint32_t control = 0;
    std::uint16_t saved_pair = 0;      // movement high byte, direction low byte
    std::uint16_t saved_heading = 0;
};

/// Around `game.controlPlayer` (a0 the player): the modern set in both control tables, the
/// action context, and a fresh weapon shortcut request applied to the control record.
bool begin_modern_actions(const ModernControlSession& session, std::uint32_t guest_address, std::uint32_t a0,
                          ModernActions& observer);
void end_modern_actions(const ModernControlSession& session, const ModernActions& observer);
/// Around the walk-back and half-turn routines: a sidestep with neither stick nor turn.
bool begin_modern_stick_remap(const ModernControlSession& session, std::uint32_t guest_address, zadezo_context& ctx,
                              ModernStickRemap& observer);
void end_modern_stick_remap(const ModernControlSession& session, const ModernStickRemap& observer);
/// Around the Mirv and Sarn movement routines: the sidestep as a C button.
bool begin_modern_button_remap(const ModernControlSession& session, std::uint32_t guest_address,
                               const zadezo_context& ctx, ModernButtonRemap& observer);
void end_modern_button_remap(const ModernControlSession& session, const ModernButtonRemap& observer);
/// Around the walk-back routine: the crawl walks back while the stick points back.
bool begin_modern_walk_back(const ModernControlSession& session, std::uint32_t guest_address,
                            const zadezo_context& ctx, ModernWalkBack& observer);
void end_modern_walk_back(const ModernControlSession& session, const ModernWalkBack& observer);
/// Around the characters' update routines: the aiming player faces the camera afterwards.
bool begin_modern_character_update(const ModernControlSession& session, std::uint32_t guest_address,
                                   const zadezo_context& ctx, ModernCharacterUpdate& observer);
void end_modern_character_update(const ModernControlSession& session, const ModernCharacterUpdate& observer);
/// The animation routines hold the locomotion actor; the control finalisation picks the
/// standing player's animation from its velocity.
bool begin_pc_locomotion(const ModernControlSession& session, std::uint32_t guest_address, zadezo_context& ctx,
                         PcLocomotion& observer);
void end_pc_locomotion(const ModernControlSession& session, const PcLocomotion& observer);
/// Around the routines that read the air aim: movement 11 and the camera's yaw for the call.
bool begin_pc_air_aim_consumer(const ModernControlSession& session, std::uint32_t guest_address,
                               const zadezo_context& ctx, PcAirAimConsumer& observer);
void end_pc_air_aim_consumer(const ModernControlSession& session, const PcAirAimConsumer& observer);

}  // namespace zvk::game
