/*
 * Hooks the guest's player update to keep a per-slot camera yaw and pitch, and eases the camera
 * position across a change of view. begin_shoulder_view runs on entry to the routine: it validates
 * the player, takes or refreshes the slot's record, applies the look input and may turn the
 * player. The view it returns goes to end_shoulder_view, which drops the published shoulder actor
 * and records the resulting state. Smoothing works on the same record but separately:
 * capture_camera_smoothing takes the starting point once, and smooth_camera_position then fades
 * the offset from it.
 */
#include "game/bindings/modern_control.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "game/bindings/internal/modern_memory.h"

// The shoulder view owns the player at the game's player update: the slot's camera record keeps
// the yaw and pitch the look input turns, and the player walks relative to that yaw. Everything
// it reads of the guest is checked before use; once the player is acquired a failed access
// throws, and the shoulder actor never outlives the call.

namespace zvk::game {
namespace {

constexpr std::uint64_t actor_bytes = actor_record_bytes;
constexpr std::uint64_t control_bytes = control_record_bytes;
constexpr std::uint64_t camera_bytes = camera_record_bytes;
constexpr std::uint32_t camera_pitch_offset = 2;
constexpr std::uint32_t actor_x_offset = 12, actor_y_offset = 16, actor_z_offset = 20;
// Angles count 65536 units to a turn, so this limit is just under 60 degrees either way.
constexpr std::int32_t pitch_limit = 10922;
constexpr std::uint32_t r_trigger = 0x10;
constexpr std::uint32_t swimming = 4, air_aim = 3, standing = 0;
constexpr std::uint32_t view_not_applying = 4;
constexpr double angle_to_radians = 6.283185307179586 / 65536.0;
constexpr float smoothing_time = 0.12f, smoothing_step_limit = 0.25f, smoothing_rest = 0.01f;

bool is_landing(std::uint32_t movement) noexcept { return movement == 10 || movement == 11; }
// Sign-extends for the event record, so -1 is stored as all one bits and not as 0xFFFFFFFF.
std::uint64_t signed_value(std::int32_t v) noexcept { return static_cast<std::uint64_t>(std::int64_t{v}); }
// Keeps the low 16 bits as a signed angle: 32768 becomes -32768, the same direction.
std::int32_t wrap_angle(std::int64_t v) noexcept { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
std::int32_t clamp_pitch(std::int64_t v) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -pitch_limit, pitch_limit));
}

using modern::record;

/// The shoulder actor as one call holds it: cleared on every way out unless the view is handed on.
class ShoulderActorHold {
public:
    // Clears the published actor at once, so a value left from an earlier call is gone before any
    // check can return.
    explicit ShoulderActorHold(std::uint32_t* actor) noexcept : m_actor(actor) { set(0); }
    ~ShoulderActorHold() {
        if (m_actor != nullptr && !m_kept) *m_actor = 0;
    }
    // A copy would have a destructor of its own and could clear an actor that the first hold had
    // kept.
    ShoulderActorHold(const ShoulderActorHold&) = delete;
    ShoulderActorHold& operator=(const ShoulderActorHold&) = delete;
    void set(std::uint32_t actor) noexcept {
        if (m_actor != nullptr) *m_actor = actor;
    }
    void keep() noexcept { m_kept = true; }

private:
    std::uint32_t* m_actor;
    bool m_kept = false;
};

bool finite(const CameraPoint& p) noexcept { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

void clear_smoothing(ModernCameraRecord& r) noexcept {
    r.smoothing_armed = r.smoothing_active = r.smoothing_pending = 0;
    r.smoothing_start = {};
    r.smoothing_offset = {};
    r.smoothing_elapsed = 0.0f;
}

/// The look of this call: the mouse delta once per poll, or the stick through its accumulator.
LookDelta look_delta(const ModernControlSession& s, std::uint32_t slot, std::uint32_t a0, std::uint32_t a1) {
    const ModernInputFrame& frame = s.input.frames[slot];
    const LookDelta delta{frame.look_x, frame.look_y};
    if (frame.look_source == look_source::mouse_keyboard) {
        if (s.mouse_delta_consumed == nullptr) return delta;
        std::uint8_t& consumed = (*s.mouse_delta_consumed)[slot];
        // The flag is read before it is set: the first call after it is cleared gets the delta,
        // and later calls get zero.
        const bool taken = consumed != 0;
        consumed = 1;
        return taken ? LookDelta{} : delta;
    }
    if (s.stick_look == nullptr) return {};
    // The register is read as signed, so a value with the top bit set becomes a negative scale,
    // which accumulate_stick_look rejects.
    const float scale = static_cast<float>(static_cast<std::int32_t>(a1));
    return accumulate_stick_look((*s.stick_look)[slot], delta, scale, a0);
}

}  // namespace

LookDelta accumulate_stick_look(StickLookAccumulator& a, LookDelta delta, float scale, std::uint32_t owner) noexcept {
    // A fraction built up for one actor must not move the view of the next.
    if (a.owner != owner) {
        a.x = a.y = 0.0;
        a.owner = owner;
    }
    // The finite test also stops NaN, which the comparison alone would let through.
    if (!std::isfinite(scale) || scale <= 0.0f) {
        a = {};
        return {};
    }
    // The scale is capped at 5, so the factor is 0.125 times the scale and at most 0.625.
    const double c = static_cast<double>(std::min(scale, 5.0f)) * 256.0 / 2048.0;
    const auto step = [c](double& fraction, std::int32_t d) {
        // With scale 1 and a delta of 3, calls add 0.375: the totals 0.375 and 0.75 give 0, then
        // 1.125 gives 1 and carries 0.125. A delta of 0 drops the carry, so a released stick
        // leaves nothing behind.
        fraction = d != 0 ? std::clamp(d, -18432, 18432) * c + fraction : 0.0;
        const double whole = std::trunc(fraction);
        fraction -= whole;
        return static_cast<std::int32_t>(whole);
    };
    const std::int32_t x = step(a.x, delta.x);
    const std::int32_t y = step(a.y, delta.y);
    return {x, y};
}

ShoulderView begin_shoulder_view(const ModernControlSession& s, std::uint32_t guest_address,
                                 const zadezo_context& ctx) {
    // Tested before the hold is built, so calls to other routines leave the shoulder actor alone.
    // An unresolved routine address of 0 matches nothing.
    if (s.routines == nullptr || s.routines->control_player == 0 || guest_address != s.routines->control_player)
        return {};
    ShoulderActorHold shoulder(s.shoulder_actor);
    const GameMemoryContext m = s.memory();
    if (!m.has_ram() || s.cameras == nullptr) return {};
    // The MIPS calling convention passes the first two arguments in registers 4 and 5; the low 32
    // bits are the guest values.
    const std::uint32_t a0 = static_cast<std::uint32_t>(ctx.gpr[4]);
    const std::uint32_t a1 = static_cast<std::uint32_t>(ctx.gpr[5]);
    // Step 1: the player, its control record in KSEG0 and its slot.
    if (!m.contains(a0, actor_bytes)) return {};
    const ModernLayout l = s.layout != nullptr ? *s.layout : resolve_modern_layout(m);
    const std::uint32_t control = m.read_u32(a0 + l.actor_control);
    if ((control & 0xE000'0000u) != 0x8000'0000u || !m.contains(control, control_bytes)) return {};
    const std::uint8_t port = m.read_u8(control + l.port);
    if (port >= no_port) return {};
    const std::uint32_t slot = player_port(m, port);
    if (slot >= no_port) return {};
    const std::uint16_t character_flags = m.member_offset("layout.playerControl.characterFlags");
    const std::uint16_t animation_timer = m.member_offset("layout.playerControl.animationTimer");
    if (character_flags >= control_bytes || animation_timer >= control_bytes)
        throw GameMemoryError(memory_error::invalid_member);

    // Step 2: the views the game's own movement may hold.
    const std::uint32_t movement = m.read_u8(control + l.movement);
    const bool unlocked = m.is_player_unlocked(a0);
    const bool movement_view = modern_movement_applies(s, a0);
    const bool air_view = modern_air_movement_applies(s, a0);
    // Swimming needs the slot enabled and the player unlocked; movement_view is the one view that
    // lets step 3 pass for a locked player.
    const bool swim_view = s.slot_enabled[slot] != 0 && movement == swimming && unlocked;
    const bool any_view = movement_view || air_view || swim_view;

    // Step 3: whether the modern view applies at all.
    const ModernInputFrame& frame = s.input.frames[slot];
    const bool applies =
        modern_slot_enabled(s, slot) && (frame.action_flags & action_flag::modern_actions) != 0 &&
        (frame.look_source == look_source::mouse_keyboard || frame.look_source == look_source::controller) &&
        s.input.pads[slot].connected != 0 && (m.read_u8(control + character_flags) & 3u) < 3 &&
        (movement <= air_aim || is_landing(movement) || air_view || swim_view) && (unlocked || movement_view) &&
        m.read_resident_u8("globals.pauseActive", 0) == 0 && !m.is_static_camera_active(a0) &&
        m.instruction_matches("guard.game.controlPlayer.entry0") &&
        m.instruction_matches("guard.game.controlPlayer.entry4");
    ModernCameraRecord& r = (*s.cameras)[slot];
    // A refusal resets the record and returns an empty view, which end_shoulder_view does not
    // report.
    if (!applies) {
        record_view_reset_cause(s, m, slot, view_not_applying);
        reset_modern_camera_record(r);
        return {};
    }

    // Step 4.
    const ShoulderView view{a0, control, a1, slot};
    // Published from here on; a guest access that throws below clears it again through the hold's
    // destructor.
    shoulder.set(a0);

    // Step 5: the aim hold.
    const bool r_held = (m.read_resident_u32("globals.controlButtons", 0) & r_trigger) != 0;
    const bool takeover = s.input.takeover != 0;
    // The guest field has the opposite sign to the record: pitch 1000 is written as 0xFC18, and
    // step 6 negates it back to 1000. Writing it during a landing carries the aim's pitch through.
    if (r.aim_hold != 0 && is_landing(movement) && r_held && !takeover)
        m.write_u16(control + l.manual_pitch, static_cast<std::uint16_t>(-r.pitch));
    // The hold can start only in air_aim. Standing merely continues one that the previous call
    // stored in the record.
    const bool aim_hold = r_held && !takeover && (movement == air_aim || (movement == standing && r.aim_hold != 0));

    // Step 6: where the pitch comes from.
    std::uint8_t transition = 1;
    // Used only if step 7 acquires; an already acquired record keeps its own pitch.
    std::int32_t pitch_source = 0;
    if (any_view || (!is_landing(movement) && !aim_hold)) {
        transition = 0;
        // The camera of the slot's port; its pitch counts 0 while the cameras are not in RAM.
        if (m.is_resident("globals.cameraActors")) {
            const auto stride = static_cast<std::uint32_t>(camera_bytes);
            const std::uint32_t camera = m.range_address("globals.cameraActors", stride * slot, stride, 2);
            pitch_source = static_cast<std::int16_t>(m.read_u16(camera + camera_pitch_offset));
        }
    } else {
        pitch_source = -static_cast<std::int32_t>(static_cast<std::int16_t>(m.read_u16(control + l.manual_pitch)));
    }

    // Step 7: acquire, unless this player is already the record's.
    const std::uint16_t heading = m.read_u16(control + l.heading);
    // A change of actor or control record counts as a new player, so yaw and pitch are taken
    // afresh from the guest and the old look is not carried over.
    if (r.acquired == 0 || r.actor != a0 || r.control != control) {
        reset_modern_camera_record(r);
        r.acquired = 1;
        r.actor = a0;
        r.control = control;
        r.yaw = static_cast<std::int16_t>(heading);
        r.pitch = clamp_pitch(pitch_source);
        record(s, "pc-shoulder-acquire",
               {s.poll_count, a0, control, heading, static_cast<std::uint16_t>(r.pitch)});
    }

    // Step 8: the record follows this call.
    r.aim_hold = aim_hold ? 1 : 0;
    r.locomotion_hold = (frame.action_flags & action_flag::locomotion_hold) != 0 ? 1 : 0;
    // Survives a move from swimming into air_aim, and ends with any other movement.
    r.swim_state = movement == swimming || (movement == air_aim && r.swim_state != 0) ? 1 : 0;
    r.movement_gate_allowance = movement_view ? 1 : 0;
    r.view_mode = movement;
    // Taken from the guest again on each call; step 11 relies on it as the heading to turn from.
    r.base_heading = static_cast<std::int16_t>(heading);
    r.movement_x = std::bit_cast<float>(m.read_u32(control + l.side_velocity));
    r.movement_y = std::bit_cast<float>(m.read_u32(control + l.forward_velocity));
    r.poll_stamp = s.poll_count;
    r.shoulder_transition = transition;

    // Step 9: the look input turns the camera.
    if (transition == 0 && !takeover) {
        const LookDelta delta = look_delta(s, slot, a0, a1);
        // A positive delta lowers both angles. Pitch stops at its limit, while yaw wraps: -32000
        // less 1000 becomes 32536. The 64-bit sums cannot overflow.
        r.pitch = clamp_pitch(std::int64_t{r.pitch} - delta.y);
        r.yaw = wrap_angle(std::int64_t{r.yaw} - delta.x);
    }

    // Step 10: the game's own view keeps the player.
    if (any_view) {
        const char* event = swim_view ? "pc-swimming-view" : air_view ? "pc-ledge-view" : "pc-landing-view";
        record(s, event,
               {s.poll_count, a0, m.read_u8(control + animation_timer), static_cast<std::uint16_t>(r.yaw),
                static_cast<std::uint16_t>(r.pitch), m.read_resident_u32("globals.controllerDisabled", 0)});
        shoulder.keep();
        return view;
    }

    // Step 11: the player turns with the camera.
    if (!modern_view_detached(s, slot)) {
        // While aiming in the air the actor takes the guest's heading, and the heading itself is
        // not replaced by the camera yaw.
        if (movement == air_aim) {
            m.write_u16(a0 + l.actor_yaw, m.read_u16(control + l.heading));
        } else {
            // Rotates the movement into the new heading without changing its length. From heading
            // 0 to yaw 16384 the turn is a quarter circle back, so side 0 and forward 1 become
            // side -1 and forward 0. The difference needs no wrapping, because sine and cosine
            // repeat each turn.
            const double turn = static_cast<double>(r.base_heading - r.yaw) * angle_to_radians;
            const double sine = std::sin(turn), cosine = std::cos(turn);
            // Both inputs are copied first, since movement_x is overwritten before movement_y is
            // computed.
            const double x = r.movement_x, y = r.movement_y;
            r.movement_x = static_cast<float>(sine * y + cosine * x);
            r.movement_y = static_cast<float>(cosine * y - sine * x);
            r.base_heading = r.yaw;
            const auto yaw = static_cast<std::uint16_t>(r.yaw);
            m.write_u16(a0 + l.actor_yaw, yaw);
            m.write_u16(control + l.heading, yaw);
            m.write_u16(control + l.turn_delta, 0);
        }
    }
    shoulder.keep();
    return view;
}

void end_shoulder_view(const ModernControlSession& s, const ShoulderView& view) {
    // Never kept here: the actor is cleared on construction, before the checks below, so it is
    // dropped even for an empty view.
    ShoulderActorHold shoulder(s.shoulder_actor);
    if (view.actor == 0 || view.slot >= no_port || s.cameras == nullptr) return;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return;
    const ModernLayout l = s.layout != nullptr ? *s.layout : resolve_modern_layout(m);
    const ModernCameraRecord& r = (*s.cameras)[view.slot];
    const std::uint32_t camera = m.read_resident_u32("globals.controlledCamera", 0);
    // Without a usable camera the two camera values are recorded as 0, and the event is still
    // written.
    const bool camera_usable = m.contains(camera, camera_bytes);
    record(s, "pc-shoulder",
           {s.poll_count, view.actor, m.read_u8(view.control + l.movement), signed_value(r.yaw), signed_value(r.pitch),
            m.read_u16(view.actor + l.actor_yaw), m.read_u16(view.control + l.heading),
            m.read_u32(view.actor + actor_x_offset), m.read_u32(view.actor + actor_y_offset),
            m.read_u32(view.actor + actor_z_offset), m.read_u32(view.control + l.forward_velocity),
            m.read_u32(view.control + l.side_velocity), camera_usable ? m.read_u16(camera) : 0u,
            camera_usable ? m.read_u16(camera + camera_pitch_offset) : 0u, view.a1});
}

bool capture_camera_smoothing(ModernCameraRecord& r, const CameraPoint& point) noexcept {
    if (r.smoothing_armed == 0) return false;
    // One capture per arming, even when the point is not finite and smoothing does not start.
    r.smoothing_armed = 0;
    const bool usable = finite(point);
    r.smoothing_active = r.smoothing_pending = usable ? 1 : 0;
    r.smoothing_start = point;
    r.smoothing_elapsed = 0.0f;
    return usable;
}

CameraPoint smooth_camera_position(ModernCameraRecord& r, const CameraPoint& point, float seconds) noexcept {
    if (r.smoothing_active == 0) return point;
    if (!finite(point)) {
        clear_smoothing(r);
        return point;
    }
    if (r.smoothing_pending != 0) {
        // The offset waits for the first target point. It is start minus target, so adding it back
        // begins the motion exactly at the captured position.
        for (std::size_t i = 0; i < 3; ++i) r.smoothing_offset[i] = r.smoothing_start[i] - point[i];
        r.smoothing_pending = 0;
    }
    // A frame time that is not finite counts as 0, and a long stall advances the fade by at most
    // 0.25 seconds.
    const float c = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, smoothing_step_limit) : 0.0f;
    const float elapsed = r.smoothing_elapsed;
    // Ratio of (1 + t/T)·exp(-t/T) between the new and old elapsed time. The result does not
    // depend on the frame split: one step of 0.12 s leaves about 0.736 of the offset, and so do
    // two steps of 0.06 s.
    const float e = std::exp(-c / smoothing_time) * (elapsed + c + smoothing_time) / (elapsed + smoothing_time);
    r.smoothing_elapsed = elapsed + c;
    for (float& v : r.smoothing_offset) v *= e;
    const CameraPoint& o = r.smoothing_offset;
    if (std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) >= smoothing_rest)
        return {point[0] + o[0], point[1] + o[1], point[2] + o[2]};
    // Below the rest length the remainder is dropped, and later calls return their point unchanged
    // at the first check.
    r.smoothing_active = 0;
    r.smoothing_offset = {};
    return point;
}

}  // namespace zvk::game
