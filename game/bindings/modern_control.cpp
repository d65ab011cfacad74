/*
 * Decides when a player's camera record may steer the guest's control record, and writes the
 * heading, velocity and aim fields when it may. Guest memory and session state pass through shared
 * predicates first, and a failed precondition ends in false, no_port or an early return. The
 * shoulder edit runs at the entry of resolved animation and update routines, refreshes aim_hold
 * and shoulder_transition in the camera record, then goes on to ground locomotion or to the air
 * aim, which calls back into guest code. The aim camera edit reads the shoulder_transition left
 * there, so it depends on that earlier pass.
 */
#include "game/bindings/modern_control.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "game/bindings/internal/modern_memory.h"
#include "game/bindings/presentation_bindings.h"

// Guest memory is hostile: actor, control record, camera and stack are checked before anything
// is read through them, and slot numbers before they index the session's arrays. The edits
// resolve every field offset once through the layout bindings and check it against the record
// sizes they test, so a precondition that holds covers every field an edit writes.

namespace zvk::game {
namespace {

constexpr std::uint64_t actor_bytes = actor_record_bytes;
constexpr std::uint64_t control_bytes = control_record_bytes;
// Extent slot_of_actor tests before it follows an actor's control pointer to the port byte.
constexpr std::uint64_t slot_control_bytes = 1520;
constexpr std::uint64_t aim_call_control_bytes = 1488;   // the camera-movement update reads this far
constexpr std::uint64_t camera_bytes = camera_record_bytes;
// Bytes below the guest stack pointer that must be resident before the air aim calls out. The
// 64-byte frame sits at the top of them, which leaves 1536 for the called routine.
constexpr std::uint64_t air_aim_stack_bytes = 1600;
constexpr std::uint32_t air_aim_frame = 64;
// The camera's yaw is the halfword at offset 0, so it has no constant here.
constexpr std::uint32_t camera_pitch_offset = 2, camera_x_offset = 12, camera_y_offset = 16, camera_z_offset = 20;
// Tested in the guest's controlButtons word. pad_r_flag has the same value but is tested in the
// session's pad flags, so the two are not interchangeable.
constexpr std::uint32_t r_trigger = 0x10;
constexpr std::uint8_t pad_r_flag = 0x10;
// Values of the control record's movement byte. The first two are also compared with the camera
// record's view_mode.
constexpr std::uint32_t swimming = 4, air_aim = 3, standing = 0;
constexpr std::int32_t manual_aim_limit = 3640;
// Passed to the guest as a negative and positive pair; -10922 travels as 0xFFFFD556.
constexpr std::int32_t pitch_limit = 10922;
// 65 times stick_scale is 4.0625, which is smoothing_reach, so a full stick and a capped movement
// vector reach the same speed.
constexpr float stick_reach = 65.0f;
constexpr float stick_scale = 0.0625f;
constexpr float smoothing_reach = 4.0625f;
constexpr std::string_view manual_aim_guard = "guard.game.controlGetManualAim.entry0";

// Names the data binding of a table of 5-byte rows, with the row count that bounds reads from it.
struct FamilyTable {
    std::string_view row;
    std::uint32_t rows;
};
// Indexed by character. The routine name arrays below use the same order, so reordering one
// without the others would pair a character with another's routines.
constexpr std::array<FamilyTable, character_count> family_tables = {
    {{"animation.mirv.families", 53}, {"animation.sarn.families", 51}, {"animation.kaddo.families", 28}}};
constexpr std::array<std::string_view, character_count> animation_routines = {
    "overlay.mirv.animation", "overlay.sarn.animation", "overlay.kaddo.animation"};
constexpr std::array<std::string_view, character_count> update_routines = {
    "overlay.mirv.update", "overlay.sarn.update", "overlay.kaddo.update"};
constexpr std::array<std::string_view, character_count> finalize_routines = {
    "overlay.mirv.control_finalize", "overlay.sarn.control_finalize", "overlay.kaddo.control_finalize"};
constexpr std::array<std::string_view, character_count> motion_callback_routines = {
    "overlay.mirv.motion_callback", "overlay.sarn.motion_callback", "overlay.kaddo.motion_callback"};
constexpr std::array<std::string_view, character_count> aim_routines = {"overlay.mirv.aim", "overlay.sarn.aim",
                                                                         "overlay.kaddo.aim"};
constexpr std::array<std::string_view, character_count> movement_handler_routines = {
    "overlay.mirv.movement_handler", "overlay.sarn.movement_handler", "overlay.kaddo.movement_handler"};
// Position here becomes the index in air_aim_consumers.
constexpr std::array<std::string_view, 4> air_aim_consumer_routines = {
    "overlay.instruments.single", "game.controlApplyPose", "game.controlFadePlayer", "game.controlUpdateWeapon"};

bool is_landing(std::uint32_t movement) noexcept { return movement == 10 || movement == 11; }
// Sign-extends, so a trace entry for -1 holds 64 set bits and not 0x00000000FFFFFFFF.
std::uint64_t signed_value(std::int32_t v) noexcept { return static_cast<std::uint64_t>(std::int64_t{v}); }
// Keeps the low 16 bits. Angles run 65536 to the turn, so 65636 wraps to 100.
std::uint16_t angle(std::int32_t v) noexcept { return static_cast<std::uint16_t>(v); }
// The negative wraps within 16 bits: 100 becomes 65436, or 0xFF9C.
std::uint16_t negated(std::int32_t v) noexcept { return static_cast<std::uint16_t>(-v); }

// Guest registers are held as 64 bits; addresses and argument words are the low half.
std::uint32_t low(std::uint64_t gpr) noexcept { return static_cast<std::uint32_t>(gpr); }

using modern::record;

using modern::write_word;
void write_float(const GameMemoryContext& m, std::uint32_t address, float value) {
    write_word(m, address, std::bit_cast<std::uint32_t>(value));
}

/// The session's layout, or this call's resolution of it.
ModernLayout layout_of(const ModernControlSession& s, const GameMemoryContext& m) {
    // Resolving here costs a name lookup per field and throws GameMemoryError when an offset
    // doesn't fit its record.
    return s.layout != nullptr ? *s.layout : resolve_modern_layout(m);
}

// The extents come first because the last test reads through the actor. It then requires the
// actor's own pointer to name this control record, so a stale pair is refused.
bool owns_control(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t actor, std::uint32_t control) {
    return m.contains(actor, actor_bytes) && m.contains(control, control_bytes) &&
           m.read_u32(actor + l.actor_control) == control;
}

/// The slot of a control record's player index byte; `no_port` when either is 4 or more.
std::uint32_t slot_of_control(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t control) {
    // Reads without an extent check, so callers test the control record first. The raw byte is
    // compared before it is handed to player_port.
    const std::uint8_t index = m.read_u8(control + l.port);
    return index >= no_port ? no_port : player_port(m, index);
}

// A true result also proves that s.cameras is set and the slot is in range, which lets callers
// index the camera array straight away.
bool slot_enabled(const ModernControlSession& s, std::uint32_t slot) noexcept {
    return slot < no_port && s.master_switch != 0 && s.slot_enabled[slot] != 0 && s.ram.bytes != nullptr &&
           s.cameras != nullptr;
}

// The camera record must be acquired for this actor, and the actor must still point at the control
// record it was acquired with. If the guest swaps the control record, the match fails.
bool slot_matches(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l,
                  std::uint32_t slot, std::uint32_t actor) {
    if (!slot_enabled(s, slot)) return false;
    const ModernCameraRecord& r = (*s.cameras)[slot];
    return r.acquired != 0 && r.actor == actor && m.contains(actor, actor_bytes) &&
           m.read_u32(actor + l.actor_control) == r.control;
}

// Needs the session's shoulder actor to be this one, unlocked, not in air movement and not in
// movement 4. It doesn't consult master_switch, so arms_aim_camera_call tests that for itself.
bool manual_aim_ready(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l,
                      std::uint32_t slot, std::uint32_t actor) {
    if (slot >= no_port || s.cameras == nullptr || s.shoulder_actor == nullptr || *s.shoulder_actor != actor)
        return false;
    const ModernCameraRecord& r = (*s.cameras)[slot];
    if (r.acquired == 0 || r.actor != actor || !m.is_player_unlocked(actor) || m.is_air_movement(actor)) return false;
    return m.contains(r.control, control_bytes) && m.read_u8(r.control + l.movement) != swimming;
}

// Goes from actor to control record to port byte, and gives no_port if either pointer leaves guest
// memory. No camera record is needed.
std::uint32_t slot_of_actor(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t actor) {
    if (!m.contains(actor, actor_bytes)) return no_port;
    const std::uint32_t control = m.read_u32(actor + l.actor_control);
    if (!m.contains(control, slot_control_bytes)) return no_port;
    return slot_of_control(m, l, control);
}

bool movement_applies(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l,
                      std::uint32_t actor, bool air) {
    const std::uint32_t slot = slot_of_actor(m, l, actor);
    if (!slot_matches(s, m, l, slot, actor)) return false;
    // slot_matches has proved the slot and the camera array, so the index is valid. The record's
    // movement_gate_allowance loosens or tightens just the ground test; air movement ignores it.
    return air ? m.is_air_movement(actor)
               : m.is_modern_movement_ready(actor, (*s.cameras)[slot].movement_gate_allowance != 0);
}

// Accepts the movement value that manual_aim_ready refuses, so for one control record the two
// can't both hold.
bool control_state_four(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l,
                        std::uint32_t actor) {
    const std::uint32_t slot = slot_of_actor(m, l, actor);
    if (!slot_matches(s, m, l, slot, actor) || !m.is_player_unlocked(actor)) return false;
    const std::uint32_t control = (*s.cameras)[slot].control;
    return m.contains(control, control_bytes) && m.read_u8(control + l.movement) == swimming;
}

/// The aim angles of the shoulder pose from the record's yaw and pitch.
void write_shoulder_angles(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t control,
                           const ModernCameraRecord& r) {
    // The guest's pitch fields take the opposite sign from the camera record: a pitch of 1000 is
    // stored as 64536. Yaw is stored unchanged.
    for (const std::uint16_t field : {l.manual_pitch, l.view_pitch, l.weapon_pitch, l.camera_pitch, l.aim_pitch})
        m.write_u16(control + field, negated(r.pitch));
    m.write_u16(control + l.camera_yaw, angle(r.yaw));
    m.write_u16(control + l.aim_yaw, angle(r.yaw));
    for (const std::uint16_t field : {l.aim_roll, l.weapon_roll, l.weapon_yaw}) m.write_u16(control + field, 0);
}

/// Restores the control record's heading however the air aim leaves.
class HeadingRestore {
public:
    // Reads the old heading at construction, so the object must exist before the heading is
    // overwritten. It keeps a reference to the memory context, which must outlive it.
    HeadingRestore(const GameMemoryContext& m, std::uint32_t address) : m_memory(m), m_address(address),
                                                                        m_saved(m.read_u16(address)) {}
    // Runs during unwinding too, so the heading returns even if the guest call throws. Destructors
    // are noexcept by default: a write that threw here would end the process, hence the need for
    // an address already checked.
    ~HeadingRestore() { m_memory.write_u16(m_address, m_saved); }   // inside the checked control record
    // A copy would write the saved heading a second time, at a moment its owner doesn't control.
    HeadingRestore(const HeadingRestore&) = delete;
    HeadingRestore& operator=(const HeadingRestore&) = delete;

private:
    const GameMemoryContext& m_memory;
    std::uint32_t m_address;
    std::uint16_t m_saved;
};

/// The take-off into the air aim: the record's movement vector turned into a heading and a speed.
void air_takeoff(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l, std::uint32_t actor,
                 std::uint32_t control, ModernCameraRecord& r) {
    const float x = r.movement_x, y = r.movement_y;
    const float length = std::hypot(x, y);
    float speed = 0.0f;
    std::int32_t heading = r.base_heading;
    // A vector that is not finite or is shorter than 0.0001 has no usable direction, so the
    // heading stays at base_heading and the speed at 0.
    if (std::isfinite(length) && length >= 0.0001f) {
        // The direction byte picks the sign for both speed and angle, so the resulting motion is
        // the same either way. With x 0 and y 4, direction 1 gives the base heading at speed 4;
        // direction 0 gives a heading half a turn away at speed -4.
        const float sign = m.read_u8(control + l.direction) != 0 ? 1.0f : -1.0f;
        const float turn = std::atan2(x * sign, y * sign) * 65536.0f / 6.2831855f;
        // The sum is made in 32 bits and cut to 16 afterwards, so passing a full turn wraps.
        heading = r.base_heading + static_cast<std::int32_t>(std::lround(turn));
        speed = sign * length;
    }
    const std::uint16_t written = angle(heading);
    write_float(m, control + l.forward_velocity, speed);
    // The heading already carries the sideways part of the vector; leaving a side velocity would
    // add it twice.
    write_float(m, control + l.side_velocity, 0.0f);
    m.write_u16(control + l.heading, written);
    record(s, "pc-air-takeoff", {s.poll_count, actor, written, std::bit_cast<std::uint32_t>(speed)});
    // Marks the take-off as done. apply_shoulder_and_takeoff skips it while view_mode keeps this
    // value.
    r.view_mode = air_aim;
}

/// Standing locomotion: the stick, or for smoothed keyboard movement the record's vector eased
/// toward it over the frame delta `frame_delta`.
void ground_locomotion(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l,
                       std::uint32_t slot, std::uint32_t control, const ModernCameraRecord& r, float frame_delta) {
    // The guest word is unsigned here, so it is cast before clamping: 0xFFFFFFB0 becomes -80,
    // where an unsigned clamp would give 127.
    float x = static_cast<float>(std::clamp(static_cast<std::int32_t>(m.read_resident_u32("globals.controlStickX", 0)), -127, 127));
    float y = static_cast<float>(std::clamp(static_cast<std::int32_t>(m.read_resident_u32("globals.controlStickY", 0)), -127, 127));
    const float reach = std::hypot(x, y);
    // Scales both axes together, so a diagonal keeps its direction but gains no speed. A stick at
    // (60, 80) has reach 100 and becomes (39, 52), which gives side 2.4375 and forward -3.25.
    if (reach > stick_reach) {
        x *= stick_reach / reach;
        y *= stick_reach / reach;
    }
    float side = x * stick_scale;
    float forward = -y * stick_scale;
    // The slot is tested before it indexes the input frames and the smoothing switches.
    if (slot < no_port && s.input.frames[slot].look_source == look_source::mouse_keyboard &&
        s.movement_smoothing[slot] != 0) {
        // The record's vector is already in velocity units with forward positive, so it needs
        // neither stick_scale nor the sign change applied to stick Y.
        float vx = r.movement_x, vy = r.movement_y;
        const float length = std::hypot(vx, vy);
        // A non-finite vector is zeroed here, which keeps NaN out of the guest's velocity fields.
        if (!std::isfinite(length)) {
            vx = vy = 0.0f;
        } else if (length > smoothing_reach) {
            vx *= smoothing_reach / length;
            vy *= smoothing_reach / length;
        }
        if (std::isfinite(frame_delta) && frame_delta > 0.0f) {
            // n is the share of the record's vector that is kept. With vx 4, side 0 and a delta of
            // 1, n is 0.95 and side becomes 3.8. The floor makes a delta below 1 keep the vector
            // whole, and the cap at 120 bounds the exponent, leaving about 0.002 of it.
            const float n = std::pow(0.95f, std::floor(std::min(frame_delta, 120.0f)));
            side = vx + (side - vx) * (1.0f - n);
            forward = vy + (forward - vy) * (1.0f - n);
        } else {
            // Without a positive, finite delta there is no step to ease over, so the capped vector
            // is used as it is.
            side = vx;
            forward = vy;
        }
    }
    write_float(m, control + l.forward_velocity, forward);
    write_float(m, control + l.side_velocity, side);
    m.write_u8(control + l.movement, standing);
    // A forward velocity of exactly 0 gives direction 0. air_takeoff later reads this byte to
    // choose the sign of its speed.
    m.write_u8(control + l.direction, forward > 0.0f ? 1 : 0);
    m.write_u16(control + l.turn_bank, 0);
}

}  // namespace

ModernLayout resolve_modern_layout(const GameMemoryContext& m) {
    // Throws rather than return a partial layout, so holders of a layout can add its offsets to a
    // checked record without testing them again.
    const auto field = [&m](std::string_view name, std::uint64_t record_bytes, std::uint32_t width) {
        const std::uint16_t offset = m.member_offset(name);
        // The field must end inside the record and be aligned to its width: a 4-byte field at
        // offset 18 is refused. The sum is made in 64 bits so it can't wrap.
        if (offset + std::uint64_t{width} > record_bytes || offset % width != 0)
            throw GameMemoryError(memory_error::invalid_member);
        return offset;
    };
    const auto control = [&field](std::string_view name, std::uint32_t width) { return field(name, control_bytes, width); };
    ModernLayout l;
    l.actor_control = field("layout.actor.control", actor_bytes, 4);
    l.actor_yaw = field("layout.actor.yaw", actor_bytes, 2);
    l.port = control("layout.playerControl.port", 1);
    l.movement = control("layout.playerControl.movement", 1);
    l.direction = control("layout.playerControl.direction", 1);
    l.forward_velocity = control("layout.playerControl.forwardVelocity", 4);
    l.side_velocity = control("layout.playerControl.sideVelocity", 4);
    l.turn_delta = control("layout.playerControl.turnDelta", 2);
    l.heading = control("layout.playerControl.heading", 2);
    l.turn_bank = control("layout.playerControl.turnBank", 2);
    l.camera_yaw = control("layout.playerControl.cameraYaw", 2);
    l.camera_pitch = control("layout.playerControl.cameraPitch", 2);
    l.aim_yaw = control("layout.playerControl.aimYaw", 2);
    l.aim_pitch = control("layout.playerControl.aimPitch", 2);
    l.aim_roll = control("layout.playerControl.aimRoll", 2);
    l.view_pitch = control("layout.playerControl.viewPitch", 2);
    l.weapon_roll = control("layout.playerControl.weaponRoll", 2);
    l.weapon_pitch = control("layout.playerControl.weaponPitch", 2);
    l.weapon_yaw = control("layout.playerControl.weaponYaw", 2);
    l.manual_pitch = control("layout.playerControl.manualPitch", 2);
    l.zoom = control("layout.playerControl.zoom", 4);
    return l;
}

// Looks up routine addresses by name. The code that uses them treats address 0 as absent, so an
// edit whose routine is missing stays off.
ModernRoutines resolve_modern_routines(const console::GameDescriptor& d, const console::GameBindings& b) {
    const auto entry = [&](std::string_view name) { return routine_address(d, b, name); };
    ModernRoutines routines;
    for (std::size_t c = 0; c < character_count; ++c) {
        routines.animation[c] = entry(animation_routines[c]);
        routines.update[c] = entry(update_routines[c]);
    }
    routines.update_camera_movement = entry("game.controlUpdateCameraMovement");
    routines.control_player = entry("game.controlPlayer");
    routines.manual_aim = entry("game.controlGetManualAim");
    routines.set_zoom = entry("game.camSetZoom");
    for (std::size_t c = 0; c < character_count; ++c) routines.control_finalize[c] = entry(finalize_routines[c]);
    // Two entries, mirv and sarn, in that order, unlike the tables filled for each character.
    routines.movement = {entry("overlay.mirv.movement"), entry("overlay.sarn.movement")};
    routines.control_walking_back = entry("game.controlWalkingBack");
    routines.control_half_turn = entry("game.controlHalfTurn");
    routines.update_camera = entry("game.controlUpdateCamera");
    routines.level_get_camera = entry("game.levelGetCamera");
    routines.camera_scenery_collision = entry("game.controlCameraSceneryCollision");
    routines.obj_move_xyz = entry("game.objMoveXYZ");
    routines.track_nearest_intersection = entry("game.trackNearestIntersection");
    routines.update_player_aim = entry("game.controlUpdatePlayerAim");
    routines.control_update_weapon = entry("game.controlUpdateWeapon");
    routines.track_draw_transparent_actors = entry("game.trackDrawTransparentActors");
    routines.control_read_joypad = entry("game.controlReadJoypad");
    routines.math_one_float_py = entry("game.mathOneFloatPY");
    routines.control_update_tavro = entry("game.controlUpdateTavro");
    routines.main_change_level = entry("game.mainChangeLevel");
    for (std::size_t c = 0; c < character_count; ++c) {
        // Interleaved by character: the motion callback at 2c and the aim routine at 2c + 1, so
        // sarn takes 2 and 3.
        routines.aim_motion[2 * c] = entry(motion_callback_routines[c]);
        routines.aim_motion[2 * c + 1] = entry(aim_routines[c]);
        routines.movement_handler[c] = entry(movement_handler_routines[c]);
    }
    for (std::size_t i = 0; i < air_aim_consumer_routines.size(); ++i)
        routines.air_aim_consumers[i] = entry(air_aim_consumer_routines[i]);
    const auto add = [&routines](std::uint32_t address) {
        // One bit per address, taken from six bits above the word alignment: 0x80000104 sets bit
        // 1. Addresses 256 bytes apart share a bit, so a set bit means a possible match and an
        // exact comparison must follow. Address 0 is left out, or it would set bit 0 for nothing.
        if (address != 0) routines.filter |= std::uint64_t{1} << ((address >> 2) & 63u);
    };
    // The filter covers the entries where the shoulder and aim camera edits act. A new entry point
    // for those edits has to be added here as well.
    for (std::size_t c = 0; c < character_count; ++c) {
        add(routines.animation[c]);
        add(routines.update[c]);
    }
    add(routines.update_camera_movement);
    return routines;
}

// The state after a reset is whatever the member initialisers of ModernCameraRecord give.
void reset_modern_camera_record(ModernCameraRecord& record) noexcept { record = ModernCameraRecord{}; }

bool modern_slot_enabled(const ModernControlSession& s, std::uint32_t slot) noexcept { return slot_enabled(s, slot); }

// The view counts as detached while locomotion_hold is set, unless the shoulder pose is on or the
// pad's R flag is down.
bool modern_view_detached(const ModernControlSession& s, std::uint32_t slot) noexcept {
    if (slot >= no_port || s.cameras == nullptr) return false;
    const ModernCameraRecord& r = (*s.cameras)[slot];
    return r.locomotion_hold != 0 && r.shoulder_transition == 0 && (s.input.pads[slot].flags & pad_r_flag) == 0;
}

// Memory is tested before the layout is resolved; a session without RAM reports no_port.
std::uint32_t player_slot_of_actor(const ModernControlSession& s, std::uint32_t actor) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return no_port;
    return slot_of_actor(m, layout_of(s, m), actor);
}

bool modern_aim_applies(const ModernControlSession& s, std::uint32_t actor, std::uint32_t control) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    // Proves the control extent that the port and movement reads below rely on.
    if (!owns_control(m, l, actor, control)) return false;
    const std::uint32_t slot = slot_of_control(m, l, control);
    if (!slot_enabled(s, slot)) return false;
    const ModernCameraRecord& r = (*s.cameras)[slot];
    // The camera record must agree on both actor and control, so one acquired for an earlier
    // control record doesn't qualify.
    if (r.acquired == 0 || r.actor != actor || r.control != control || r.view_mode == swimming) return false;
    const ModernInputFrame& frame = s.input.frames[slot];
    if ((frame.action_flags & action_flag::modern_actions) == 0 ||
        (frame.look_source != look_source::mouse_keyboard && frame.look_source != look_source::controller) ||
        s.input.pads[slot].connected == 0 || s.input.takeover != 0)
        return false;
    if (!m.is_player_unlocked(actor) || m.read_resident_u8("globals.pauseActive", 0) != 0 ||
        m.is_static_camera_active(actor))
        return false;
    // R must be held. Movement 3 qualifies at once, but standing needs aim_hold from an earlier
    // pass, so an aim begun in the air can carry on standing, while pressing R when standing
    // doesn't start one.
    const std::uint8_t movement = m.read_u8(control + l.movement);
    return (m.read_resident_u32("globals.controlButtons", 0) & r_trigger) != 0 &&
           (movement == air_aim || (movement == standing && r.aim_hold != 0));
}

bool modern_movement_applies(const ModernControlSession& s, std::uint32_t actor) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    return movement_applies(s, m, layout_of(s, m), actor, false);
}

bool modern_air_movement_applies(const ModernControlSession& s, std::uint32_t actor) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    return movement_applies(s, m, layout_of(s, m), actor, true);
}

bool is_manual_aim_ready(const ModernControlSession& s, std::uint32_t slot, std::uint32_t actor) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    return manual_aim_ready(s, m, layout_of(s, m), slot, actor);
}

// Tests the control record over the camera-movement update's extent instead of using owns_control,
// then repeats the pointer comparison itself.
bool arms_aim_camera_call(const ModernControlSession& s, std::uint32_t actor, std::uint32_t control) {
    const GameMemoryContext m = s.memory();
    if (s.master_switch == 0 || !m.has_ram() || !m.contains(actor, actor_bytes) ||
        !m.contains(control, aim_call_control_bytes))
        return false;
    const ModernLayout l = layout_of(s, m);
    if (m.read_u32(actor + l.actor_control) != control) return false;
    const std::uint32_t slot = slot_of_control(m, l, control);
    if (slot >= no_port || s.combat_transparency[slot] != 0) return false;
    const std::uint8_t movement = m.read_u8(control + l.movement);
    // manual_aim_ready must come before the next statement, because it proves that the camera
    // array exists.
    if (!is_landing(movement) || !manual_aim_ready(s, m, l, slot, actor)) return false;
    return (*s.cameras)[slot].shoulder_transition != 0 && !m.is_static_camera_active(actor);
}

bool is_control_state_four(const ModernControlSession& s, std::uint32_t actor) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    return control_state_four(s, m, layout_of(s, m), actor);
}

// Manual aim is enough alone. Otherwise the shoulder actor must be this one and ground movement,
// air movement or movement 4 must apply; those tests find the slot from the actor's control
// record, not from the argument.
bool is_modern_aim_active(const ModernControlSession& s, std::uint32_t slot, std::uint32_t actor) {
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    if (manual_aim_ready(s, m, l, slot, actor)) return true;
    if (slot >= no_port || s.shoulder_actor == nullptr || *s.shoulder_actor != actor) return false;
    return movement_applies(s, m, l, actor, false) || movement_applies(s, m, l, actor, true) ||
           control_state_four(s, m, l, actor);
}

std::uint32_t read_animation_family(const ModernControlSession& s, const LoadedOverlays& overlays,
                                    std::uint32_t character, std::uint32_t row) {
    if (character >= character_count || row >= family_tables[character].rows) return no_family;
    const GameMemoryContext m = s.memory();
    const console::DataBinding* binding = m.data_row(family_tables[character].row);
    if (binding == nullptr || binding->reference.part != 0) return no_family;
    const console::GameDescriptor& d = m.descriptor();
    const std::uint32_t segment = binding->reference.segment;
    if (segment >= d.segments.size()) return no_family;
    const std::uint32_t rows = family_tables[character].rows;
    // The table lies past the segment's text, so its place is the text size plus the binding's
    // offset. The end is passed on with every row counted: 53 rows add 265 bytes.
    const std::uint64_t table = std::uint64_t{d.segments[segment].text_size} + binding->reference.offset;
    const std::optional<OverlayModule> module = locate_overlay(m, overlays, segment, table + 5ull * rows);
    if (!module) return no_family;
    const auto family = [&](std::uint32_t r) {
        // The family is the first byte of a 5-byte row, so row 3 is read 15 bytes in.
        return module->memory().read_u8(module->field_address(binding->reference, 5 * r, 1));
    };
    // Rows 0, 1 and 3 hold families 0, 1 and 3 in this revision's tables.
    if (family(0) != 0 || family(1) != 1 || family(3) != 3) return no_family;
    return family(row);
}

// Acts at a routine's entry, while the argument registers still hold the caller's values. The
// address tests come first, so other addresses leave without touching guest memory.
void apply_shoulder_and_takeoff(const ModernControlSession& s, std::uint32_t guest_address, const zadezo_context& ctx) {
    if (s.routines == nullptr || !s.routines->may_act_at(guest_address)) return;
    if (!s.routines->acts_before(guest_address)) return;
    // The two kinds of entry differ twice below: animation entries act just on standing movement,
    // and their frame delta is in another register.
    const bool animation = std::find(s.routines->animation.begin(), s.routines->animation.end(), guest_address) !=
                           s.routines->animation.end();
    const GameMemoryContext m = s.memory();
    if (!m.has_ram() || s.cameras == nullptr) return;
    const ModernLayout l = layout_of(s, m);
    // Registers 4 and 5 are the first two arguments in the MIPS convention.
    const std::uint32_t actor = low(ctx.gpr[4]), control = low(ctx.gpr[5]);
    if (control % 4 != 0 || !owns_control(m, l, actor, control)) return;
    const std::uint32_t slot = slot_of_control(m, l, control);
    if (!manual_aim_ready(s, m, l, slot, actor)) return;
    ModernCameraRecord& r = (*s.cameras)[slot];
    if (r.view_mode == swimming) return;

    const std::uint32_t movement = m.read_u8(control + l.movement);
    const bool landing = is_landing(movement);
    // Lets through movements 0 to 3 and the landings 10 and 11. At an animation entry, movement 0
    // alone passes.
    if (!(movement < 4 || landing) || (animation && movement != standing)) return;
    const bool buttons_r = (m.read_resident_u32("globals.controlButtons", 0) & r_trigger) != 0;
    // Must be read before aim_hold is overwritten; both the hold and the landing test depend on
    // the old value.
    const bool previous_hold = r.aim_hold != 0;
    // A hold starts in movement 3 and survives into standing while R stays down. Landing clears
    // it, though the shoulder pose continues there.
    const bool hold = buttons_r && (movement == air_aim || (movement == standing && previous_hold)) &&
                      s.input.takeover == 0;
    r.aim_hold = hold ? 1 : 0;
    bool shoulder = false;
    if (landing || hold) {
        // Writes the angles when the pose begins, and once more on landing out of a hold. The next
        // landing pass finds aim_hold 0 and shoulder_transition 1, so it leaves them alone.
        if (r.shoulder_transition == 0 || (landing && previous_hold)) {
            write_shoulder_angles(m, l, control, r);
            record(s, "pc-shoulder-transition", {s.poll_count, actor, signed_value(r.yaw), signed_value(r.pitch)});
        }
        shoulder = true;
    }
    // Stored before modern_view_detached is asked, because that test reads it.
    r.shoulder_transition = shoulder ? 1 : 0;

    if (modern_view_detached(s, slot)) return;
    if (movement == air_aim) {
        // The take-off reads the direction byte and replaces the heading, so it must precede the
        // air aim, which saves and restores that heading.
        if (r.view_mode != air_aim) air_takeoff(s, m, l, actor, control, r);
        apply_air_aim(s, actor, control, ctx);
        return;
    }
    // Outside the air aim the actor and its heading face the camera yaw, and the turn delta is
    // cleared so that no earlier turn is left in the record.
    m.write_u16(actor + l.actor_yaw, angle(r.yaw));
    m.write_u16(control + l.heading, angle(r.yaw));
    m.write_u16(control + l.turn_delta, 0);
    if (movement == standing) {
        // The delta arrives as float bits in an integer register: the fourth argument at an
        // animation entry, the third at an update entry.
        const float frame_delta = std::bit_cast<float>(low(ctx.gpr[animation ? 7 : 6]));
        ground_locomotion(s, m, l, slot, control, r, frame_delta);
    }
}

void apply_air_aim(const ModernControlSession& s, std::uint32_t actor, std::uint32_t control, const zadezo_context& ctx) {
    if (s.routines == nullptr || s.routines->manual_aim == 0 || s.guest_call.call == nullptr) return;
    if (!modern_aim_applies(s, actor, control)) return;
    const GameMemoryContext m = s.memory();
    const std::uint32_t sp = low(ctx.gpr[29]);
    // sp must be at least 1600 or the subtraction would wrap to a high address. The guard requires
    // the expected instruction at the manual aim entry before it is called.
    if (control % 4 != 0 || sp % 8 != 0 || sp < air_aim_stack_bytes ||
        !m.contains(sp - static_cast<std::uint32_t>(air_aim_stack_bytes), air_aim_stack_bytes) ||
        !m.instruction_matches(manual_aim_guard))
        return;
    const ModernLayout l = layout_of(s, m);
    const std::uint32_t slot = slot_of_control(m, l, control);
    if (slot >= no_port) return;
    ModernCameraRecord& r = (*s.cameras)[slot];

    const std::uint32_t frame = sp - air_aim_frame;
    // Builds outgoing stack words for the call: two pointers to adjacent halfwords inside the
    // frame, then the third argument register as received. With sp 0x80001000 the frame is
    // 0x80000FC0 and the pointers are 0x80000FF0 and 0x80000FF2.
    write_word(m, frame + 24, frame + 48);
    write_word(m, frame + 28, frame + 50);
    write_word(m, frame + 32, low(ctx.gpr[6]));
    std::int32_t aimed = 0;
    {
        // The routine must see the camera yaw as heading, but the take-off heading has to survive.
        // The block ends right after the call, so the old heading is back before the trace reads
        // it.
        const HeadingRestore restore(m, control + l.heading);
        m.write_u16(control + l.heading, angle(r.yaw));
        m.write_u16(control + l.manual_pitch, negated(r.pitch));
        aimed = s.guest_call.call(s.guest_call.data, ctx, frame, s.routines->manual_aim,
                                  {actor, control, manual_aim_limit, manual_aim_limit},
                                  static_cast<std::uint32_t>(-pitch_limit), pitch_limit);
    }
    // Written after the call so that the camera record's angles replace whatever the routine left
    // there. manual_pitch is not among them and keeps the routine's result.
    m.write_u16(control + l.camera_yaw, angle(r.yaw));
    m.write_u16(control + l.aim_yaw, angle(r.yaw));
    for (const std::uint16_t field : {l.camera_pitch, l.aim_pitch, l.view_pitch, l.weapon_pitch})
        m.write_u16(control + field, negated(r.pitch));
    for (const std::uint16_t field : {l.aim_roll, l.weapon_roll, l.weapon_yaw}) m.write_u16(control + field, 0);
    // The zoom is passed as its raw word, with no float conversion.
    if (aimed != 0 && s.routines->set_zoom != 0) {
        s.guest_call.call(s.guest_call.data, ctx, frame, s.routines->set_zoom,
                          {m.read_u8(control + l.port), m.read_u32(control + l.zoom), 0, 0},
                          static_cast<std::uint32_t>(-pitch_limit), pitch_limit);
    }
    // Keeps the pose on, so apply_aim_camera will act, and lets the next pass see a hold in
    // progress.
    r.shoulder_transition = 1;
    r.aim_hold = 1;
    record(s, "pc-air-aim",
           {s.poll_count, actor, m.read_u8(control + l.movement), m.read_u16(control + l.heading),
            m.read_u16(control + l.camera_yaw), m.read_u16(control + l.manual_pitch)});
}

void apply_aim_camera(const ModernControlSession& s, std::uint32_t guest_address, std::uint32_t actor,
                      std::uint32_t control) {
    if (s.routines == nullptr || s.routines->update_camera_movement == 0 ||
        guest_address != s.routines->update_camera_movement)
        return;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram() || s.cameras == nullptr) return;
    const ModernLayout l = layout_of(s, m);
    if (!owns_control(m, l, actor, control)) return;
    const std::uint32_t slot = slot_of_control(m, l, control);
    if (!manual_aim_ready(s, m, l, slot, actor)) return;
    ModernCameraRecord& r = (*s.cameras)[slot];
    // No shoulder pose, no edit: the flag comes from the shoulder pass or the air aim.
    if (r.shoulder_transition == 0) return;
    const std::uint32_t camera = m.read_resident_u32("globals.controlledCamera", 0);
    // The camera pointer comes from a guest global, so its extent is tested before the writes.
    if (!m.contains(camera, camera_bytes)) return;
    // The camera's yaw runs the other way from a half-turn offset: 0 becomes 0x8000 and 0x2000
    // becomes 0x6000. Its pitch isn't negated, unlike the control record's.
    m.write_u16(camera, static_cast<std::uint16_t>(0x8000 - r.yaw));
    m.write_u16(camera + camera_pitch_offset, angle(r.pitch));
    // On landing, boom and smoothing values from before are dropped so that they don't carry into
    // the next view. Smoothing is left armed, but neither active nor pending.
    if (is_landing(m.read_u8(control + l.movement))) {
        r.boom_length = -1.0f;
        r.boom_hold = 0.0f;
        r.boom_full_length = -1.0f;
        r.boom_probes = 0;
        r.boom_probed = 0;
        r.boom_fallback = 0;
        r.smoothing_armed = 1;
        r.smoothing_active = 0;
        r.smoothing_pending = 0;
        r.smoothing_offset = {};
        r.smoothing_elapsed = 0.0f;
    }
    record(s, "pc-aim-camera",
           {s.poll_count, actor, m.read_u32(camera + camera_x_offset), m.read_u32(camera + camera_y_offset),
            m.read_u32(camera + camera_z_offset), m.read_u16(camera), m.read_u16(camera + camera_pitch_offset)});
}

// For callers without a memory context; those that hold one use the overload below.
void record_view_reset_cause(const ModernControlSession& s, std::uint32_t slot, std::uint32_t cause) {
    record_view_reset_cause(s, s.memory(), slot, cause);
}

void record_view_reset_cause(const ModernControlSession& s, const GameMemoryContext& memory, std::uint32_t slot,
                             std::uint32_t cause) {
    // Guards the slot for the pad, frame, input word and reset byte arrays as well as for the
    // cameras.
    if (slot >= no_port || s.cameras == nullptr) return;
    ViewResetFacts facts;
    facts.poll_count = s.poll_count;
    facts.master_switch = s.master_switch != 0;
    facts.pad_connected = s.input.pads[slot].connected != 0;
    facts.takeover = s.input.takeover != 0;
    facts.look_source = s.input.frames[slot].look_source;
    facts.action_flags = s.input.frames[slot].action_flags;
    facts.input_word = s.input.input_words[slot];
    facts.reset_byte = s.input.reset_bytes[slot];
    const auto values = view_reset_cause_values(memory, (*s.cameras)[slot], slot, cause, facts);
    // An empty result, or a trace that isn't recording, leaves no entry.
    if (values && s.trace != nullptr && s.trace->recording())
        s.trace->record_span("pc-view-reset-cause", values->data(), values->size());
}

}  // namespace zvk::game
