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
    ModernInputMembers input;
    std::array<ModernCameraRecord, 4>* cameras = nullptr;
    std::uint32_t* shoulder_actor = nullptr;
    /// Set when the shoulder view took a slot's mouse delta; the input poll clears them each poll.
    std::array<std::uint8_t, 4>* mouse_delta_consumed = nullptr;
    std::array<StickLookAccumulator, 4>* stick_look = nullptr;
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

using CameraPoint = std::array<float, 3>;
/// Starts the aim-return smoothing the aim camera armed, from `point`; false when it was not
/// armed or the point is not finite.
bool capture_camera_smoothing(ModernCameraRecord& record, const CameraPoint& point) noexcept;
/// The camera target `point` with the remaining return offset, which decays over `seconds`.
CameraPoint smooth_camera_position(ModernCameraRecord& record, const CameraPoint& point, float seconds) noexcept;

}  // namespace zvk::game
