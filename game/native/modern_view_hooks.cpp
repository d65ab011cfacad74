// The modern view's hooks in the session's hook chain. The weapon state trace (test 16) only reads;
// the player fade (17) runs the game's transparent-actor routine itself and sets the player's
// alpha from its distance to the camera, leaving the port's fade record for the graphics bridge;
// the companion hooks (25, 26, 27) steer the joined companion from the look input and the stick;
// the level change (29) forgets the modern view's history. Every failed condition lets the game's
// routine run unchanged, and every global a hook changes for a call is written back however the
// call ends.
#include <bit>
#include <cmath>

#include "game/native/internal/hook_support.h"
#include "game/native/modern_view.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {
namespace {

using guest_os::CallHook;
using guest_os::DispatchCall;
using guest_os::HookOutcome;
using guest_os::HookShape;

// The byte sizes a record must have inside guest memory before its fields are read. The hooks
// check them first, so a wild pointer ends in go_on and not in a read outside RAM.
constexpr std::uint32_t actor_bytes = 164, control_bytes = 1476, save_bytes = 1336;
// Offsets into the save: character 1's record starts at 348 + 118 = 466, and weapon 15's word lies
// at 1140 + 60 = 1200, still inside save_bytes.
constexpr std::uint32_t save_characters = 348, save_character_bytes = 118, save_weapon_words = 1140;
// Offsets from the stack pointer into the frame of the companion's flight code. The speed word at
// 292 is the last one read, so the frame check needs 292 + 4 = 296 bytes.
constexpr std::uint32_t flight_frame_bytes = 296, flight_velocity = 200, flight_length = 168, flight_speed = 292;
// The flight code passes the address of the companion's control record plus this offset as its
// first argument, and step_companion_velocity recognises the call by it.
constexpr std::uint32_t heading_argument = 96;
// The game's fixed words the weapon trace shows beside the player's.
constexpr std::uint32_t port_control_modes = 0x800A'317Cu, input_poll_state = 0x800F'B078u;
constexpr std::uint32_t r_button = 0x10, opaque = 255;
constexpr std::uint8_t weapon_count = 16;

// The cast is unchecked: data must be the ModernViewWork whose address attach_modern_view put in
// the hook.
ModernViewWork& work_of(void* data) noexcept { return *static_cast<ModernViewWork*>(data); }

// Guest floats are written as 32-bit words, so this passes the bit pattern on and does no numeric
// conversion.
std::uint32_t bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }
// Widens with the sign, so a traced look of -20 appears as FFFFFFFFFFFFFFEC and can be told from a
// large positive value.
std::uint64_t sign64(std::int32_t v) noexcept { return static_cast<std::uint64_t>(std::int64_t{v}); }

using detail::member_or;
using detail::read_point;

/// The slot of the control record's port byte, `no_port` when either is 4 or more.
std::uint32_t slot_of_control(const GameMemoryContext& m, std::uint32_t control) {
    // The port byte is an index that player_port turns into the slot, not the slot itself, so two
    // records with different bytes can share a slot.
    const std::uint8_t index = m.read_u8(control + member_or(m, "layout.playerControl.port", 0));
    return index >= no_port ? no_port : player_port(m, index);
}

// The three floats at +12, +16 and +20. The fade can throw GameMemoryError on a coordinate that is
// not finite, so callers read the position only once their other conditions have passed.
CameraPoint actor_position(const GameMemoryContext& m, std::uint32_t actor) { return read_point(m, actor + 12); }

// Register 2 is the MIPS v0, where a routine leaves its result, so this is meaningful only after
// run_translated has returned.
std::uint32_t return_value(const DispatchCall& call) noexcept { return static_cast<std::uint32_t>(call.ctx->gpr[2]); }
void set_return_value(DispatchCall& call, std::uint32_t v) noexcept {
    // A 32-bit value sits sign-extended in a 64-bit MIPS register, hence the step through int32_t
    // before widening.
    call.ctx->gpr[2] = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(v)});
}

// ---- Test 16: the weapon state trace ------------------------------------------------------------

HookOutcome trace_weapon_state(void* data, DispatchCall& call) {
    // The trace is tested before anything is read from the guest. With no trace recording the hook
    // touches no memory, and even a control pointer outside RAM does no harm.
    const diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    if (t == nullptr || !t->recording()) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    // The offsets below belong to one known routine, so its first three guarded words must match
    // before the arguments are taken for an actor and a control record.
    if (!detail::guards_match(m, {"guard.game.controlUpdateWeapon.entry0", "guard.game.controlUpdateWeapon.entry4",
                                  "guard.game.controlUpdateWeapon.entry8"}))
        return HookOutcome::go_on;
    const std::uint32_t actor = call.a(0), control = call.a(1);
    const std::uint32_t save = m.read_resident_u32("globals.selectedPlayer", 0);
    if (!m.contains(actor, actor_bytes) || !m.contains(control, control_bytes) || !m.contains(save, save_bytes))
        return HookOutcome::go_on;
    // The actor must point back to the same control record, which proves that the two arguments
    // belong together before the player's fields are read from them.
    if (m.read_u32(actor + m.member_offset("layout.actor.control")) != control || !m.is_player_controllable(actor))
        return HookOutcome::go_on;
    // Two bits can hold 0 to 3, but the trace accepts only 0 to 2 as an index of a save character;
    // 3 is turned away below.
    const std::uint32_t character = m.read_u8(control + m.member_offset("layout.playerControl.characterFlags")) & 3u;
    const std::uint32_t slot = slot_of_control(m, control);
    if (character >= 3 || slot >= no_port) return HookOutcome::go_on;
    const std::uint32_t record = save + save_characters + save_character_bytes * character;
    const std::uint8_t weapon = m.read_u8(record + member_or(m, "layout.saveCharacter.selectedWeapon", 112));
    // At the default offsets ammo fills 20 to 51 and capacity starts at 52, room for sixteen
    // halfwords. Weapon 16 would read the first capacity as its ammo.
    if (weapon >= weapon_count) return HookOutcome::go_on;
    // Both tables hold one halfword per weapon: by default weapon 3 has its ammo at record + 26
    // and its capacity at record + 58.
    const std::uint32_t ammo = record + member_or(m, "layout.saveCharacter.ammo", 20) + 2u * weapon;
    const std::uint32_t capacity = record + member_or(m, "layout.saveCharacter.ammoCapacity", 52) + 2u * weapon;
    const std::uint32_t modes = port_control_modes + 4 * slot;
    const ModernViewWork& w = work_of(data);
    // The order of the thirteen values is the column order of the trace record, and readers pick
    // fields by position: character is 3, weapon 4 and the save's weapon word 8. The two fixed
    // words show 0 when they are outside guest memory.
    detail::trace(call, "pc-weapon-state",
                  {w.session(w.data).poll_count, actor, slot, character, weapon, m.read_u16(ammo), m.read_u16(capacity),
                   m.read_u8(control + m.member_offset("layout.playerControl.movement")),
                   m.read_u32(save + save_weapon_words + 4u * weapon),
                   m.read_u16(control + member_or(m, "layout.playerControl.fireCounter", 1338)),
                   m.read_u16(control + member_or(m, "layout.playerControl.weaponCounter", 1342)),
                   m.contains(modes, 4) ? m.read_u32(modes) : 0u,
                   m.contains(input_poll_state, 4) ? m.read_u32(input_poll_state) : 0u});
    return HookOutcome::go_on;
}

// ---- Test 17: the player fade -------------------------------------------------------------------

void store_fade(DispatchCall& call, const ModernViewWork& w, const GameMemoryContext& m, std::uint32_t slot,
                std::uint32_t actor, std::uint32_t control, std::uint32_t opacity) {
    // A null table only drops the record; the alpha the caller has put in the return register
    // still holds.
    if (w.fades == nullptr) return;
    // Both progress counters are stored with the opacity, since the entry is not cleared here when
    // the fade ends. A reader has to judge its age from them.
    const execution::GuestProgress& progress = call.session.progress();
    (*w.fades)[slot] = {actor, control, m.read_u32(actor + member_or(m, "layout.actor.header", 64)),
                        progress.vi_retraces, progress.completed_updates, opacity};
}

// Tries two fades in order: the player's own view, which ignores the game's alpha, then the orbit
// camera, which respects it. Both run the game's routine first and then correct its return value,
// so the conditions that can still answer go_on come before that run.
HookOutcome fade_player(void* data, DispatchCall& call) {
    ModernViewWork& w = work_of(data);
    if (!w.permits_modern_input(w.data)) return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    if (s.master_switch == 0) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    const std::uint32_t actor = call.a(0);
    // An actor outside guest memory gives control 0 here, so the one range check below covers both
    // a bad actor and a bad control pointer.
    const std::uint32_t control =
        m.contains(actor, actor_bytes) ? m.read_u32(actor + m.member_offset("layout.actor.control")) : 0;
    if (!m.contains(control, control_bytes)) return HookOutcome::go_on;
    if (!detail::guards_match(m, {"guard.game.trackDrawTransparentActors.entry0",
                                  "guard.game.trackDrawTransparentActors.entry4",
                                  "guard.game.trackDrawTransparentActors.entry8"}))
        return HookOutcome::go_on;
    // A paused game, a static camera or an actor the player does not control keeps the alpha the
    // game chose.
    if (!m.is_player_controllable(actor) || m.read_resident_u8("globals.pauseActive", 0) != 0 ||
        m.is_static_camera_active(actor))
        return HookOutcome::go_on;
    const std::uint32_t slot = slot_of_control(m, control);
    if (slot >= no_port || s.input.pads[slot].connected == 0) return HookOutcome::go_on;
    // Read before the game's routine runs, so the mode test and the trace both use the movement
    // the draw began with.
    const std::uint8_t movement = m.read_u8(control + m.member_offset("layout.playerControl.movement"));

    // The player's own view: the near camera fades it whatever the game drew.
    if (modern_slot_enabled(s, slot) && s.combat_transparency[slot] == 0 && m.player_actor_for_port(slot) == actor) {
        // Camera and routine are fetched before the run. Once the routine has run the hook must
        // answer call_performed, or the game would draw the actor a second time. If either is
        // missing, control falls through to the orbit path.
        const CameraObservation camera = read_controlled_camera(m);
        const GuestFunction routine = ::lookup_guest_function(call.guest_address);
        if (camera.known && routine != nullptr) {
            detail::run_translated(routine, call);
            const std::uint32_t game_alpha = return_value(call);
            // Starts from 255 and not from the game's alpha, so a fade of the game's own is
            // replaced. With the actor at (10, 0, -40), a camera at (10, 30, -28) gives 24 and one
            // at (10, 30, 60) gives 255.
            const std::uint32_t alpha = near_camera_actor_alpha(actor_position(m, actor), camera.position, opaque);
            set_return_value(call, alpha);
            detail::trace(call, "pc-combat-opacity", {s.poll_count, actor, game_alpha, alpha, movement, slot});
            store_fade(call, w, m, slot, actor, control, alpha);
            return HookOutcome::call_performed;
        }
    }

    // The orbit camera: it fades only what the game drew opaque.
    if (w.camera == nullptr) return HookOutcome::go_on;
    // An orbit counts only while it is active, belongs to this actor and is younger than
    // orbit_idle_polls: at poll 40 a stamp of 25 passes and one of 24 does not. A stamp ahead of
    // the poll count is refused before the unsigned subtraction.
    const OrbitRecord& orbit = w.camera->orbits[slot];
    const std::uint8_t source = s.input.frames[slot].look_source;
    if (orbit.active == 0 || orbit.actor != actor || orbit.stamp > s.poll_count ||
        s.poll_count - orbit.stamp >= orbit_idle_polls)
        return HookOutcome::go_on;
    // With R held the fade goes on only in movement modes 3 and 4; without it the mode does not
    // matter. The look must also come from source 3, 4 or 5.
    if (!flag_clear_or_mode_3_or_4((s.input.pads[slot].flags & r_button) != 0, movement) ||
        (source != 3 && source != 4 && source != 5))
        return HookOutcome::go_on;
    const CameraObservation camera = read_controlled_camera(m);
    const GuestFunction routine = ::lookup_guest_function(call.guest_address);
    if (!camera.known || routine == nullptr) return HookOutcome::go_on;
    // Taken before the routine runs, so the distance uses the place the actor had when the draw
    // was entered.
    const CameraPoint position = actor_position(m, actor);
    detail::run_translated(routine, call);
    const std::uint32_t game_alpha = return_value(call);
    const std::uint32_t alpha = near_camera_actor_alpha(position, camera.position, game_alpha);
    // Only an opaque 255 is replaced. If the game drew 100, the caller still gets 100 and the
    // record stores 255, which its readers take as no camera fade; if it drew 255 and the camera
    // gives 24, both become 24.
    if (game_alpha == opaque) set_return_value(call, alpha);
    store_fade(call, w, m, slot, actor, control, game_alpha == opaque ? alpha : opaque);
    if (alpha != game_alpha) detail::trace(call, "pc-camera-fade", {s.poll_count, actor, game_alpha, alpha});
    return HookOutcome::call_performed;
}

// ---- Tests 25, 26, 27: the companion's flight ----------------------------------------------------

/// The companion record's fields, by their layout bindings.
struct CompanionFields {
    // These are byte offsets into the control record, not values. The aim fields are four-byte
    // floats there, the heading and turn fields halfwords.
    std::uint16_t aim_x, aim_y, heading_yaw, heading_pitch, turn_yaw, turn_pitch;
};
CompanionFields companion_fields(const GameMemoryContext& m) {
    return {member_or(m, "layout.sidekickControl.aimX", 72),        member_or(m, "layout.sidekickControl.aimY", 76),
            member_or(m, "layout.sidekickControl.headingYaw", 96),  member_or(m, "layout.sidekickControl.headingPitch", 98),
            member_or(m, "layout.sidekickControl.turnYaw", 102),    member_or(m, "layout.sidekickControl.turnPitch", 104)};
}
// The last field read is the turn pitch halfword at default offset 104, so the record must reach
// 104 + 2 bytes.
constexpr std::uint32_t companion_bytes = 106;

/// What every companion hook requires: modern input, no takeover, a companion whose port has
/// modern controls on and a pad; `join.sidekick` is 0 when any fails.
struct Companion {
    ModernControlSession session;
    SidekickJoinState join;
    ModernInputFrame frame;
    GuestFunction routine = nullptr;
};
// The join is copied in last, after every check, so a caller needs to test only join.sidekick. The
// session may already be filled when it is 0 and proves nothing by itself.
Companion companion_of(ModernViewWork& w, const DispatchCall& call, const GameMemoryContext& m) {
    Companion c;
    if (!w.permits_modern_input(w.data)) return c;
    c.session = w.session(w.data);
    const ModernControlSession& s = c.session;
    if (s.master_switch == 0 || s.input.takeover != 0) return c;
    const SidekickJoinState join = read_sidekick_join_state(m);
    if (join.sidekick == 0 || join.slot >= no_port || !modern_slot_enabled(s, join.slot) ||
        s.input.pads[join.slot].connected == 0 || !m.contains(join.sidekick_control, companion_bytes))
        return c;
    c.routine = ::lookup_guest_function(call.guest_address);
    if (c.routine == nullptr) return c;
    c.join = join;
    c.frame = s.input.frames[join.slot];
    return c;
}

bool modern_aim_held(const ModernInputFrame& frame) noexcept {
    return (frame.action_flags & action_flag::modern_actions) != 0;
}

/// The slot's look delta; the mouse's counts once per poll, for whichever hook takes it first.
LookDelta take_look(const Companion& c, bool mouse) {
    // Call this only when the hook is certain to act, because a mouse delta is spent by being
    // asked for. The first taker gets it and sets the slot's flag; a later one in the same poll
    // gets zero. Controller look is a held position, so it is returned in full each time.
    LookDelta look{c.frame.look_x, c.frame.look_y};
    if (mouse && c.session.mouse_delta_consumed != nullptr) {
        std::uint8_t& consumed = (*c.session.mouse_delta_consumed)[c.join.slot];
        if (consumed != 0) look = {};
        consumed = 1;
    }
    return look;
}

// Compares the return address with the named return points in the companion's code. A name without
// an instruction row is skipped, so a missing binding makes the answer false and the game's
// routine runs.
bool from_companion_code(const GameMemoryContext& m, std::uint32_t ra, std::initializer_list<const char*> returns) {
    for (const char* name : returns)
        if (m.instruction_row(name) != nullptr && ra == m.instruction_address(name)) return true;
    return false;
}

HookOutcome read_companion_joypad(void* data, DispatchCall& call) {
    ModernViewWork& w = work_of(data);
    const GameMemoryContext m = detail::memory_of(call);
    // The joypad routine has other callers too. Their reads must pass untouched and must not spend
    // the mouse delta, so the caller is identified first.
    if (!from_companion_code(m, call.ra(), {"native.sidekick_coop_return", "native.sidekick_owner_return"}))
        return HookOutcome::go_on;
    const Companion c = companion_of(w, call, m);
    if (c.join.sidekick == 0 || !c.join.joined || c.frame.look_source != look_source::mouse_keyboard ||
        !modern_aim_held(c.frame))
        return HookOutcome::go_on;
    const auto stick_x = detail::global_word(m, "globals.controlAbsoluteStickX");
    const auto stick_y = detail::global_word(m, "globals.controlAbsoluteStickY");
    if (!stick_x || !stick_y) return HookOutcome::go_on;
    // The game's read runs first, because it writes the sticks that are zeroed below. The zeros
    // stay after this hook, unlike the sticks update_companion sets for one call.
    detail::run_translated(c.routine, call);
    const LookDelta look = take_look(c, true);
    const CompanionFields f = companion_fields(m);
    const std::uint32_t record = c.join.sidekick_control;
    // Looking right lowers the yaw and looking up raises the pitch: look (300, -20) takes yaw
    // 0x1000 to 0x1000 - 300 and pitch 0 to 20. The pitch is read as signed so that a downward
    // angle stays negative.
    const LookDelta turned = relative_aim_angles(look, m.read_u16(record + f.heading_yaw),
                                                 static_cast<std::int16_t>(m.read_u16(record + f.heading_pitch)));
    m.write_u16(record + f.heading_yaw, static_cast<std::uint16_t>(turned.x));
    m.write_u16(record + f.heading_pitch, static_cast<std::uint16_t>(turned.y));
    // Clears the turn the game left in the record, so that only the mouse heading written above
    // remains.
    m.write_u16(record + f.turn_yaw, 0);
    m.write_u16(record + f.turn_pitch, 0);
    // The game's own stick reading has no say in the flight.
    guest_os::write_guest_word(call.view(), *stick_x, 0);
    guest_os::write_guest_word(call.view(), *stick_y, 0);
    detail::trace(call, "modern-tavro-flight",
                  {c.session.poll_count, c.join.slot, c.join.sidekick, sign64(look.x), sign64(look.y),
                   static_cast<std::uint16_t>(turned.x), static_cast<std::uint16_t>(turned.y)});
    return HookOutcome::call_performed;
}

HookOutcome step_companion_velocity(void* data, DispatchCall& call) {
    ModernViewWork& w = work_of(data);
    const GameMemoryContext m = detail::memory_of(call);
    // This maths routine is shared code, so the hook acts only on the one call that returns into
    // the companion's flight.
    if (!from_companion_code(m, call.ra(), {"native.sidekick_flight_return"})) return HookOutcome::go_on;
    const Companion c = companion_of(w, call, m);
    const std::uint32_t sp = call.reg(29), a1 = call.a(1);
    // The arguments must point at this companion's heading and at the velocity slot of the
    // caller's frame. Only then do the fixed stack offsets below mean what the hook takes them
    // for.
    if (c.join.sidekick == 0 || !c.join.joined || call.a(0) != c.join.sidekick_control + heading_argument ||
        !m.contains(sp, flight_frame_bytes) || a1 != sp + flight_velocity)
        return HookOutcome::go_on;
    // A signed byte: the sign gives the side of the strafe. At 0 there is nothing to add and the
    // game's velocity stands.
    const std::int8_t stick = c.session.input.pads[c.join.slot].stick_x;
    if (c.frame.look_source != look_source::mouse_keyboard || !modern_aim_held(c.frame) || stick == 0)
        return HookOutcome::go_on;
    // The routine writes the velocity the hook then steers, so it has to run before v is read.
    detail::run_translated(c.routine, call);
    // The frame keeps the speed as an integer, so it is converted and not reinterpreted: the word
    // 6 becomes 6.0f.
    const float speed = static_cast<float>(m.read_u32(sp + flight_speed));
    const std::int32_t yaw = m.read_u16(c.join.sidekick_control + companion_fields(m).heading_yaw);
    CameraPoint v = read_point(m, a1);
    const CameraPoint steered = steer_tavro_velocity(v, yaw, stick, speed);
    guest_os::write_guest_words3(call.view(), a1, {bits(steered[0]), bits(steered[1]), bits(steered[2])});
    // The frame also holds the vector's length. It is worked out again from the steered vector, so
    // that the two agree when the caller goes on.
    guest_os::write_guest_word(call.view(), sp + flight_length,
                               bits(static_cast<float>(std::hypot(steered[0], steered[1], steered[2]))));
    detail::trace(call, "modern-tavro-strafe",
                  {c.session.poll_count, c.join.slot, c.join.sidekick, sign64(stick), bits(steered[0]), bits(steered[1]),
                   bits(steered[2])});
    return HookOutcome::call_performed;
}

HookOutcome update_companion(void* data, DispatchCall& call) {
    ModernViewWork& w = work_of(data);
    const GameMemoryContext m = detail::memory_of(call);
    const Companion c = companion_of(w, call, m);
    const std::uint8_t mode = c.frame.look_source;
    // Either look source is served here, and the companion need not be joined, unlike in the other
    // two companion hooks. The arguments must name the very companion that was found, since its
    // record is written below.
    if (c.join.sidekick == 0 || call.a(0) != c.join.sidekick || call.a(1) != c.join.sidekick_control ||
        !detail::guards_match(m, {"guard.game.controlUpdateTavro.entry0"}) || !modern_aim_held(c.frame) ||
        (mode != look_source::mouse_keyboard && mode != look_source::controller) || c.session.aim_maths == nullptr)
        return HookOutcome::go_on;
    const auto stick_x = detail::global_word(m, "globals.controlAbsoluteStickX");
    const auto stick_y = detail::global_word(m, "globals.controlAbsoluteStickY");
    if (!stick_x || !stick_y) return HookOutcome::go_on;
    const bool mouse = mode == look_source::mouse_keyboard;
    // Taken after the last condition that can return go_on, so a refused call leaves the mouse
    // delta for another hook.
    const LookDelta look = take_look(c, mouse);
    SidekickAimAccumulator& accumulator = (*c.session.aim_maths)[c.join.slot].sidekick_aim;
    const CompanionFields f = companion_fields(m);
    const std::uint32_t record = c.join.sidekick_control;
    LookDelta stick{};
    if (mouse && c.join.joined) {
        // The mouse flies the joined companion through its heading: its aim rests.
        accumulator = {};
        // Each aim float is cleared as two halfwords, by default at 72, 74, 76 and 78.
        for (const std::uint16_t offset : {f.aim_x, static_cast<std::uint16_t>(f.aim_x + 2), f.aim_y,
                                           static_cast<std::uint16_t>(f.aim_y + 2)})
            m.write_u16(record + offset, 0);
    } else {
        // Packs companion, joined bit and look source into one key, so a change in any of them
        // gives the accumulator a different owner from the one its stored aim belongs to.
        const std::uint64_t owner = (std::uint64_t{c.join.sidekick} << 8) | (c.join.joined ? 0x80u : 0u) | mode;
        // Mouse counts build up from call to call, while controller look gives an absolute stick:
        // 1024 yields 33 on each call, and 30000 is held to 65.
        stick = accumulate_tavro_aim(accumulator, look, mouse, owner,
                                     std::bit_cast<float>(m.read_u32(record + f.aim_x)),
                                     std::bit_cast<float>(m.read_u32(record + f.aim_y)));
    }
    {
        // The block bounds the life of the restore object: the sticks hold the hook's values only
        // while the routine runs and get the game's back when the block is left, also by an
        // exception.
        detail::GlobalsRestore restore(call);
        restore.set(*stick_x, static_cast<std::uint32_t>(stick.x));
        restore.set(*stick_y, static_cast<std::uint32_t>(stick.y));
        const auto buttons = detail::global_word(m, "globals.controlButtons");
        const auto pressed = detail::global_word(m, "globals.controlPressedButtons");
        detail::trace(call, "modern-tavro-input",
                      {c.session.poll_count, c.join.slot, c.join.sidekick, c.join.joined ? 1u : 0u,
                       buttons ? m.read_u32(*buttons) : 0u, pressed ? m.read_u32(*pressed) : 0u, sign64(stick.x),
                       sign64(stick.y)});
        detail::run_translated(c.routine, call);
    }
    return HookOutcome::call_performed;
}

// ---- Test 29: the level change ------------------------------------------------------------------

HookOutcome reset_modern_view(void* data, DispatchCall& call) {
    ModernViewWork& w = work_of(data);
    const ModernControlSession s = w.session(w.data);
    if (s.master_switch == 0) return HookOutcome::go_on;
    // Clears all four ports, whichever are in use, so no orbit or aim from the old level is picked
    // up in the new one. Each record table may be null and is then passed over.
    for (std::size_t p = 0; p < 4; ++p) {
        if (s.cameras != nullptr) reset_modern_camera_record((*s.cameras)[p]);
        if (w.camera != nullptr) w.camera->orbits[p] = {};
        if (s.aim_maths != nullptr) {
            (*s.aim_maths)[p].sidekick_aim = {};
            (*s.aim_maths)[p].manual_aim = {};
        }
    }
    detail::trace(call, "pc-view-area-reset", {s.poll_count, call.a(0), call.a(1)});
    // The hook changes only the session's records; the game's level change itself still has to
    // run.
    return HookOutcome::go_on;
}

}  // namespace

void attach_modern_view(guest_os::HookChain& chain, ModernViewWork& work) {
    // Without these three no hook could decide anything, so none is entered. The camera and fades
    // pointers may be null; the hooks check them when called.
    if (work.routines == nullptr || work.session == nullptr || work.permits_modern_input == nullptr) return;
    const ModernRoutines& r = *work.routines;
    const auto add = [&](std::uint32_t test, std::uint32_t address, HookShape shape,
                         HookOutcome (*run)(void*, DispatchCall&)) {
        // Address 0 marks a routine that was not resolved: its hook is left out and the others
        // still go in. The chain keeps the address of work and not a copy, so later changes to it
        // are seen.
        if (address != 0) chain.add(test, CallHook{address, false, shape, run, &work});
    };
    add(hook_test::weapon_state, r.control_update_weapon, HookShape::observe, &trace_weapon_state);
    add(hook_test::player_fade, r.track_draw_transparent_actors, HookShape::replace, &fade_player);
    add(hook_test::companion_joypad, r.control_read_joypad, HookShape::replace, &read_companion_joypad);
    add(hook_test::companion_velocity, r.math_one_float_py, HookShape::replace, &step_companion_velocity);
    add(hook_test::companion_update, r.control_update_tavro, HookShape::replace, &update_companion);
    add(hook_test::level_change, r.main_change_level, HookShape::edit, &reset_modern_view);
}

}  // namespace zvk::game
