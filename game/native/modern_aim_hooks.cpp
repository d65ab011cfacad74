// The modern aim's hooks in the session's hook chain. The manual aim wrap (test 28) runs the
// game's manual-aim routine itself with the look input as its stick (or, for aim input, with the
// stick at rest and the aim angles written after it), the scope's zoom keys hidden from it, and
// the boss fight's aim limits; the player aim update (23) is replaced while the modern aim owns
// the player; the jump while aiming (24) runs the character's movement handler in place of its
// motion or aim routine. Every failed condition lets the game's routine run unchanged, and every
// global a hook changes for a call is written back however the call ends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "game/native/internal/hook_support.h"
#include "game/native/modern_aim.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {
namespace {

using guest_os::CallHook;
using guest_os::DispatchCall;
using guest_os::HookOutcome;
using guest_os::HookShape;

// The lengths that must lie inside RAM before a record's fields are read. The jump takes the
// control record as 12 bytes longer and looks up its animation lock against that length.
constexpr std::uint32_t actor_bytes = 164, control_bytes = 1476, jump_control_bytes = 1488;
// The frame lengths end just after the last word read from them: 36 covers the scale at sp + 32,
// and 92 covers the base yaw's two bytes at sp + 90.
constexpr std::uint32_t boss_bytes = 164, stack_bytes = 36, boss_stack_bytes = 92, table_bytes = 36;
// Used to recognise the boss routine's call: the rate must be in both a2 and a3, and the limits
// must be exactly -10922 and 10922.
constexpr std::int32_t boss_rate = 3640, boss_pitch_limit = 10922;
// Offsets from the stack pointer at the call. The base yaw at 90 is the low half of the big-endian
// word at 88.
constexpr std::uint32_t boss_yaw_out = 86, boss_pitch_out = 84, boss_pattern_word = 88, boss_base_yaw = 90;
constexpr std::uint32_t c_up = 0x8, c_down = 0x4, r_button = 0x10;
constexpr std::uint8_t sniper = 7;
constexpr std::uint64_t contract_interval = 120;

ModernAimWork& work_of(void* data) noexcept { return *static_cast<ModernAimWork*>(data); }

std::uint32_t bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }
// Keeps negative values readable in the 64-bit trace fields: -1 becomes all ones and not
// 0xFFFF'FFFF.
std::uint64_t sign64(std::int32_t v) noexcept { return static_cast<std::uint64_t>(std::int64_t{v}); }
// Reads a stored 16-bit angle as signed: 0xFFF0 is -16.
std::int32_t s16(std::uint16_t v) noexcept { return static_cast<std::int16_t>(v); }
bool aim_movement(std::uint32_t movement) noexcept { return movement == 10 || movement == 11; }
bool boss_movement(std::uint32_t movement) noexcept { return movement == 32 || movement == 35; }

using detail::guards_match;

/// A control record field beyond the modern layout's (1,476 bytes unless `record` says more).
std::optional<std::uint16_t> field(const GameMemoryContext& m, const char* name, std::uint32_t width,
                                   std::uint32_t record = control_bytes) {
    return detail::field(m, name, width, record);
}
using detail::global_word;
using detail::GlobalsRestore;
using detail::word_at;

/// The slot of the control record's port byte, `no_port` when either is 4 or more.
std::uint32_t slot_of_control(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t control) {
    const std::uint8_t index = m.read_u8(control + l.port);
    return index >= no_port ? no_port : player_port(m, index);
}

ModernLayout layout_of(const ModernControlSession& s, const GameMemoryContext& m) {
    // Uses the layout the session already holds, and resolves it from the game's memory on this
    // call only when there is none.
    return s.layout != nullptr ? *s.layout : resolve_modern_layout(m);
}

using detail::run_translated;

// ---- Test 23: the player aim update ------------------------------------------------------------

HookOutcome replace_player_aim_update(void* data, DispatchCall& call) {
    ModernAimWork& w = work_of(data);
    const ModernControlSession s = w.session(w.data);
    const std::uint32_t a0 = call.a(0), a1 = call.a(1), sp = call.reg(29);
    if (!modern_aim_applies(s, a0, a1)) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    const auto active = field(m, "layout.playerControl.viewImpulseActive", 1);
    const auto timer = field(m, "layout.playerControl.viewImpulseTimer", 1);
    // The extra two bytes are for the 16-bit stores below, which also touch the byte after the
    // field: with a record of 1,476 bytes, offset 1474 passes and 1475 does not. The stack word is
    // checked here too, before it is read.
    if (!active || !timer || *active + 2u > control_bytes || *timer + 2u > control_bytes || !m.contains(sp + 28, 4))
        return HookOutcome::go_on;
    const std::uint32_t step = m.read_u32(sp + 28);
    // Each byte goes out as the high half of a 16-bit store that keeps the byte after it.
    const auto store_byte = [&](std::uint32_t address, std::uint8_t value) {
        // The neighbour is read at the moment of the store, so if the two fields are adjacent the
        // second store keeps what the first one wrote.
        m.write_u16(address, static_cast<std::uint16_t>(value << 8 | m.read_u8(address + 1)));
    };
    // Only a call that finds the flag already set counts the timer down. The comparison comes
    // before the subtraction so that it stops at zero: timer 5 with step 2 leaves 3, with step 7
    // leaves 0 instead of wrapping.
    if (m.read_u8(a1 + *active) != 0) {
        const std::uint8_t t = m.read_u8(a1 + *timer);
        store_byte(a1 + *timer, step >= t ? 0 : static_cast<std::uint8_t>(t - step));
    }
    // Set on every replaced call, so the next one counts down. The game's own routine does not run
    // after this.
    store_byte(a1 + *active, 1);
    return HookOutcome::call_performed;
}

// ---- Test 24: the jump while aiming ------------------------------------------------------------

HookOutcome jump_while_aiming(void* data, DispatchCall& call) {
    ModernAimWork& w = work_of(data);
    const ModernRoutines& r = *w.routines;
    // The position matters as well as the match, since it selects the movement handler further
    // down.
    const auto at = std::find(r.aim_motion.begin(), r.aim_motion.end(), call.guest_address);
    if (at == r.aim_motion.end()) return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    if (s.master_switch == 0 || s.input.takeover != 0) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    const std::uint32_t a0 = call.a(0), a1 = call.a(1);
    if (!m.contains(a0, actor_bytes) || !m.contains(a1, jump_control_bytes)) return HookOutcome::go_on;
    const ModernLayout l = layout_of(s, m);
    // The movement byte is stored as the high half of a 16-bit write with the direction byte as
    // its low half, so the hook declines if the two are not neighbours. The actor must also point
    // back at this control record.
    if (m.read_u32(a0 + l.actor_control) != a1 || l.direction != l.movement + 1) return HookOutcome::go_on;
    const std::uint32_t slot = slot_of_control(m, l, a1);
    // The slot is tested first because `no_port` must not be used to index the session's per-slot
    // records.
    if (slot >= no_port || !is_manual_aim_ready(s, slot, a0)) return HookOutcome::go_on;
    const std::uint8_t movement = m.read_u8(a1 + l.movement);
    const auto lock = field(m, "layout.playerControl.animationLock", 1, jump_control_bytes);
    if (!aim_movement(movement) || !lock || m.read_u8(a1 + *lock) != 0) return HookOutcome::go_on;
    const auto pressed = global_word(m, "globals.controlPressedButtons");
    const auto buttons = global_word(m, "globals.controlButtons");
    const auto table_word = global_word(m, "globals.controlModeTable");
    if (!pressed || !buttons || !table_word || (m.read_u32(*pressed) & c_up) == 0) return HookOutcome::go_on;
    const std::uint32_t table = m.read_u32(*table_word);
    // The order matters: the table's address comes from game memory, so its range is checked
    // before the word at 12 is read.
    if (!m.contains(table, table_bytes) || m.read_u32(table + 12) != 8 || m.is_static_camera_active(a0))
        return HookOutcome::go_on;
    // Entries of `aim_motion` come in pairs that share a handler: positions 0 and 1 use handler 0,
    // positions 2 and 3 use handler 1.
    const std::uint32_t handler_address = r.movement_handler[static_cast<std::size_t>(at - r.aim_motion.begin()) / 2];
    const GuestFunction handler = handler_address != 0 ? ::lookup_guest_function(handler_address) : nullptr;
    // The last point at which the hook can decline, as nothing in the game's memory has been
    // changed yet.
    if (handler == nullptr) return HookOutcome::go_on;

    const std::uint32_t saved = m.read_u32(*buttons);
    // Rewrites the movement byte and puts the current direction byte back beside it. The direction
    // is read at each store, so a change the handler made to it survives.
    const auto put_movement = [&](std::uint8_t value) {
        m.write_u16(a1 + l.movement, static_cast<std::uint16_t>(value << 8 | m.read_u8(a1 + l.direction)));
    };
    {
        GlobalsRestore restore(call);
        // Hides the R button from the handler only; a button word of 0x18 is seen as 0x08. The
        // word returns to its old value at the end of this block.
        restore.set(*buttons, saved & ~r_button);
        put_movement(0);
        run_translated(handler, call);
    }
    const std::uint8_t after = m.read_u8(a1 + l.movement);
    // The movement byte is not covered by the restore above. If the handler left it at 0 it chose
    // no new movement, so the aiming one, 10 or 11, is put back; a nonzero value is the handler's
    // choice and stays.
    if (after == 0) put_movement(movement);
    detail::trace(call, "modern-aim-jump", {s.poll_count, a0, movement, after, saved});
    return HookOutcome::call_performed;
}

// ---- Test 28: the manual aim -------------------------------------------------------------------

/// What one manual-aim call reads of its caller before the game's routine runs.
struct AimCall {
    std::uint32_t actor = 0, control = 0, sp = 0, ra = 0, slot = no_port;
    std::uint8_t source = 0, flags = 0, movement = 0, character = 0;
    // `aim` means the look source writes angles, `stack` that the argument frame is readable, and
    // `contract` that the call matched the boss routine's.
    bool aim = false, stack = false, contract = false;
    LookDelta look{};
    LookDelta base{};
    std::int32_t lo = 0, hi = 0;
    std::uint32_t boss = 0, out_yaw = 0, out_pitch = 0;
    float scale = 0.0f;
};

/// The boss fight's call of the manual aim: aim input in movement 32 or 35 against a boss in RAM,
/// with the boss routine's rates, limits, output pointers and base yaw word on a 92-byte frame.
bool boss_contract(const DispatchCall& call, const GameMemoryContext& m, const AimCall& c) {
    // The checks run left to right, so the 92-byte frame is known to be in RAM before its word at
    // 88 is read. That word must not exceed 0xFFFF, which means its upper half is zero and the
    // base yaw fills the rest. With an unreadable frame the limits stay 0 and cannot match.
    return c.aim && boss_movement(c.movement) && m.contains(c.boss, boss_bytes) && m.contains(c.sp, boss_stack_bytes) &&
           call.ctx->gpr[6] == boss_rate && call.ctx->gpr[7] == boss_rate && c.lo == -boss_pitch_limit &&
           c.hi == boss_pitch_limit && c.out_yaw == c.sp + boss_yaw_out && c.out_pitch == c.sp + boss_pitch_out &&
           m.read_u32(c.sp + boss_pattern_word) <= 0xFFFF;
}

std::uint32_t word_or_unreadable(const GameMemoryContext& m, std::uint32_t address, std::uint32_t bytes) {
    // The marker goes into a trace instead of a reading, so a bad return address costs no more
    // than a useless trace field.
    return m.contains(address, bytes) ? m.read_u32(address) : 0xFFFF'FFFFu;
}

// No guest memory is written until the last test that can decline has passed, so the game's
// routine then starts from untouched state. The session's own records, such as the mouse flag, may
// already have changed by then.
HookOutcome wrap_manual_aim(void* data, DispatchCall& call) {
    ModernAimWork& w = work_of(data);
    ModernAimState& st = w.state;
    if (!w.permits_modern_input(w.data)) return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    if (s.master_switch == 0 || s.input.takeover != 0 || s.aim_maths == nullptr) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    AimCall c;
    c.actor = call.a(0);
    c.control = call.a(1);
    if (!m.contains(c.control, control_bytes) || !m.contains(c.actor, actor_bytes)) return HookOutcome::go_on;
    const ModernLayout l = layout_of(s, m);
    if (m.read_u32(c.actor + l.actor_control) != c.control) return HookOutcome::go_on;
    if (!guards_match(m, {"guard.game.controlGetManualAim.entry0", "guard.game.controlGetManualAim.entry4"}))
        return HookOutcome::go_on;
    if (!m.is_player_unlocked_or_boss(c.actor) || m.read_resident_u8("globals.pauseActive", 0) != 0 ||
        m.is_static_camera_active(c.actor))
        return HookOutcome::go_on;
    c.slot = slot_of_control(m, l, c.control);
    // The slot test stands first because the same expression then indexes the pads with it.
    if (c.slot >= no_port || s.input.pads[c.slot].connected == 0) return HookOutcome::go_on;
    const auto character_flags = field(m, "layout.playerControl.characterFlags", 1);
    const auto boss_field = field(m, "layout.playerControl.boss", 4);
    const auto inhibited = field(m, "layout.playerControl.aimInhibited", 1);
    const auto distance = field(m, "layout.playerControl.cameraDistance", 4);
    const auto camera = field(m, "layout.playerControl.camera", 4);
    const auto spring = field(m, "layout.playerControl.cameraSpring", 4);
    // All the fields are required at once, even those written only at the end: after the routine
    // has run, the hook can no longer hand the call back.
    if (!character_flags || !boss_field || !inhibited || !distance || !camera || !spring) return HookOutcome::go_on;

    const ModernInputFrame& frame = s.input.frames[c.slot];
    AimMathRecords& records = (*s.aim_maths)[c.slot];
    c.source = frame.look_source;
    c.flags = frame.action_flags;
    c.aim = c.source == 3 || c.source == 4 || c.source == 5;
    // With no look input the limiter's record is dropped, so an old overshoot does not carry into
    // the next aim, and the game's routine runs as it is.
    if (c.source == 0) {
        records.manual_aim = {};
        return HookOutcome::go_on;
    }
    c.look = {frame.look_x, frame.look_y};
    if ((c.source == 1 || c.source == look_source::mouse_keyboard) && s.mouse_delta_consumed != nullptr) {
        // The mouse delta counts once per poll, however often the game asks for the aim.
        std::uint8_t& consumed = (*s.mouse_delta_consumed)[c.slot];
        // The first call takes the delta, say (12, -3), and sets the flag; a second call that
        // finds the flag set gets (0, 0). This hook does not clear the flag.
        if (consumed != 0) c.look = {};
        consumed = 1;
    }
    c.sp = call.reg(29);
    c.ra = call.ra();
    c.stack = m.contains(c.sp, stack_bytes);
    // Stack arguments begin at sp + 16, after the space kept for the four register arguments. If
    // the frame is unreadable the limits and scale stay 0, and the angle write after the routine
    // is skipped.
    if (c.stack) {
        c.scale = std::bit_cast<float>(m.read_u32(c.sp + 32));
        c.lo = static_cast<std::int32_t>(m.read_u32(c.sp + 16));
        c.hi = static_cast<std::int32_t>(m.read_u32(c.sp + 20));
        c.out_yaw = m.read_u32(c.sp + 24);
        c.out_pitch = m.read_u32(c.sp + 28);
    }
    // The accumulator keeps its state per slot and is given the actor's address with the low bit
    // set, a key that cannot be zero. Sources that take neither branch keep their delta unscaled.
    if (c.source == look_source::controller && s.stick_look != nullptr)
        c.look = accumulate_stick_look((*s.stick_look)[c.slot], c.look, c.scale, c.actor | 1u);
    else if (c.source == 4)
        c.look = scale_look_delta(4, c.look, c.scale);
    // Read before the routine runs, so the new angles build on the caller's values and not on
    // whatever the routine writes to these fields.
    c.base = {s16(m.read_u16(c.control + l.heading)), s16(m.read_u16(c.control + l.manual_pitch))};
    c.boss = m.read_u32(c.control + *boss_field);
    c.movement = m.read_u8(c.control + l.movement);
    c.character = m.read_u8(c.control + *character_flags) & 3u;
    // Must come after the fields above are filled in, since the match reads the source, movement,
    // boss, limits and output pointers from `c`.
    c.contract = boss_contract(call, m, c);
    // The count rises once per routine run, so the trace appears at counts 0, 120, 240 and so on,
    // and only in the boss movements.
    if (boss_movement(c.movement) && st.manual_aim_calls % contract_interval == 0)
        detail::trace(call, "pc-boss-contract",
                      {s.poll_count, c.slot, c.movement, c.boss, c.ra, c.sp, call.a(2), call.a(3),
                       static_cast<std::uint32_t>(c.lo), static_cast<std::uint32_t>(c.hi), c.out_yaw, c.out_pitch,
                       word_or_unreadable(m, c.ra - 4, 8), word_or_unreadable(m, c.ra, 4), c.contract ? 1u : 0u});
    // Read only on a match, because only the match has checked that the frame reaches as far as
    // this halfword.
    const std::int32_t boss_yaw = c.contract ? s16(m.read_u16(c.sp + boss_base_yaw)) : 0;
    if (!c.contract || st.last_look_source[c.slot] != c.source || st.last_control[c.slot] != c.control)
        records.manual_aim = {};
    // Stored after the comparison above; the other way round, a change of source or control record
    // would never be seen and the overshoot would carry over.
    st.last_look_source[c.slot] = c.source;
    st.last_control[c.slot] = c.control;

    const auto stick_x = global_word(m, "globals.controlAbsoluteStickX");
    const auto stick_y = global_word(m, "globals.controlAbsoluteStickY");
    if (!stick_x || !stick_y) return HookOutcome::go_on;
    const GuestFunction routine = ::lookup_guest_function(call.guest_address);
    if (routine == nullptr) return HookOutcome::go_on;
    // Decided once before the routine and used again after it, so the scope's keys and the zoom
    // divider agree within one call.
    const bool sniper_ready = c.character < 3 && m.selected_weapon(c.actor) == sniper;
    {
        // With aim input the angles are written after the routine; else the game reads the delta
        // as its stick.
        GlobalsRestore restore(call);
        // A negative delta keeps its two's complement form in the word: -5 is stored as
        // 0xFFFF'FFFB.
        restore.set(*stick_x, c.aim ? 0u : static_cast<std::uint32_t>(c.look.x));
        restore.set(*stick_y, c.aim ? 0u : static_cast<std::uint32_t>(c.look.y));
        const auto buttons = global_word(m, "globals.controlButtons");
        if ((c.flags & action_flag::modern_actions) != 0 && sniper_ready && m.read_u8(c.control + *inhibited) == 0 &&
            buttons) {
            // The scope: the zoom keys step the zoom here, and C-up and C-down are not the game's.
            restore.set(*buttons, m.read_u32(*buttons) & ~(c_up | c_down));
            // Written directly and not through the restore, so the zero stays after the call.
            guest_os::write_guest_word(call.view(), c.control + *spring, 0);
            if (w.take_zoom_steps != nullptr) w.take_zoom_steps(w.data, c.slot, c.actor, records.zoom_steps);
            const float zoom = std::bit_cast<float>(m.read_u32(c.control + l.zoom));
            const float stepped = step_aim_zoom(records.zoom_steps, zoom);
            // A NaN compares unequal to the old zoom, so the finite test is what keeps it out of
            // the control record. The write comes before the routine, which therefore runs with
            // the new zoom.
            if (stepped != zoom && std::isfinite(stepped)) {
                guest_os::write_guest_word(call.view(), c.control + l.zoom, bits(stepped));
                detail::trace(call, "modern-scope", {s.poll_count, c.slot, bits(zoom), bits(stepped)});
            }
        }
        // Runs while the replaced stick and button words are in place. They are put back at the
        // end of this block, before the angles are written.
        run_translated(routine, call);
    }
    st.manual_aim_calls += 1;

    // The limits must be in order for the clamp and must fit 16 signed bits, because the pitch is
    // stored as a halfword.
    if (c.aim && c.stack && -0x8000 <= c.lo && c.lo <= c.hi && c.hi <= 0x7FFF) {
        // Read after the routine, so a scope step made in this call already counts. Without a
        // ready scope the divisor is 1.
        const float zoom = sniper_ready ? std::bit_cast<float>(m.read_u32(c.control + l.zoom)) : 1.0f;
        // The key packs the actor above the 8-bit source, so a change of either gives a different
        // one: actor 0x8010'0000 with source 3 gives 0x80'1000'0003.
        LookDelta delta = zoom_divide_aim_delta(records.zoom_divider, c.look, zoom,
                                      (std::uint64_t{c.actor} << 8) | c.source);
        if (zoom > 1.0f && zoom <= 5.0f)
            detail::trace(call, "pc-scope",
                          {s.poll_count, c.slot, bits(zoom), sign64(c.look.x), sign64(c.look.y), sign64(delta.x),
                           sign64(delta.y)});
        delta = invert_aim_pitch(delta, (c.flags & action_flag::modern_actions) != 0);
        // This plain clamp is the result for ordinary aiming; in the boss fight the limiter below
        // replaces it.
        LookDelta aimed = clamp_aim_pitch_range(c.base.x, c.base.y, delta, c.lo, c.hi);
        if (c.contract) {
            // The limiter works with the boss routine's rate adjusted for the zoom, the same for
            // both axes.
            const std::int32_t rate = zoom_aim_rate(boss_rate, zoom);
            const LookDelta initial{s16(m.read_u16(c.control + l.aim_roll)), s16(m.read_u16(c.control + l.weapon_yaw))};
            const ManualAim limited = clamp_manual_aim(records.manual_aim, c.base, boss_yaw, delta, c.lo, c.hi,
                                                       {rate, rate}, (std::uint64_t{c.actor} << 32) | c.boss, initial);
            aimed = limited.aim;
            // Both addresses lie in the frame the match has checked. Writing after the routine
            // makes these offsets the ones the caller reads.
            m.write_u16(c.out_yaw, static_cast<std::uint16_t>(limited.offset.x));
            m.write_u16(c.out_pitch, static_cast<std::uint16_t>(limited.offset.y));
            detail::trace(call, "pc-boss-aim",
                          {s.poll_count, c.slot, c.source, c.actor, c.boss, c.ra, sign64(boss_yaw), sign64(aimed.x),
                           sign64(aimed.y), sign64(limited.offset.x), sign64(limited.offset.y), sign64(rate)});
        }
        // Only the low 16 bits are kept: a heading of 32770 is stored as 0x8002 and reads back as
        // -32766.
        m.write_u16(c.control + l.heading, static_cast<std::uint16_t>(aimed.x));
        m.write_u16(c.control + l.manual_pitch, static_cast<std::uint16_t>(aimed.y));
        // The session's camera counts pitch with the opposite sign to the control record. It gets
        // the angles too, so that both point the same way.
        if (is_manual_aim_ready(s, c.slot, c.actor) && s.cameras != nullptr) {
            (*s.cameras)[c.slot].yaw = aimed.x;
            (*s.cameras)[c.slot].pitch = -aimed.y;
        }
        guest_os::write_guest_word(call.view(), c.control + *distance, 0);
        guest_os::write_guest_word(call.view(), c.control + *camera, 0);
        st.aim_writes += 1;
    }

    // Read again because the routine may have changed the movement since the value in `c` was
    // taken.
    const std::uint8_t movement = m.read_u8(c.control + l.movement);
    // With aim input the routine saw the stick at rest, so the pad's own stick is turned into
    // walking velocities here. This happens even when the angle write above was skipped.
    if (c.aim && aim_movement(movement) && c.character != 3) {
        const ModernPadRecord& pad = s.input.pads[c.slot];
        const AimRates rates = stick_to_aim_rates(pad.stick_x, pad.stick_y, movement == 11);
        guest_os::write_guest_word(call.view(), c.control + l.side_velocity, bits(rates.side));
        guest_os::write_guest_word(call.view(), c.control + l.forward_velocity, bits(rates.forward));
    }
    detail::trace(call, "pc-aim",
                  {s.poll_count, call.session.progress().vi_retraces, c.slot, c.source, sign64(c.look.x),
                   sign64(c.look.y), m.read_u16(c.control + l.heading), m.read_u16(c.control + l.manual_pitch), movement,
                   m.read_u32(c.control + l.forward_velocity), m.read_u32(c.control + l.side_velocity)});
    // The routine has already run inside this hook; answering `go_on` would hand the call on as if
    // it had not.
    return HookOutcome::call_performed;
}

}  // namespace

void attach_modern_aim(guest_os::HookChain& chain, ModernAimWork& work) {
    // Without the routines, the session or the permission test, no hook is entered. The zoom-step
    // callback may be absent, as it is tested where it is used.
    if (work.routines == nullptr || work.session == nullptr || work.permits_modern_input == nullptr) return;
    const ModernRoutines& r = *work.routines;
    const auto add = [&](std::uint32_t test, std::uint32_t address, HookOutcome (*run)(void*, DispatchCall&)) {
        // An address of 0 means no hook for that routine. The chain keeps a pointer to `work` and
        // not a copy.
        if (address != 0) chain.add(test, CallHook{address, false, HookShape::replace, run, &work});
    };
    add(hook_test::player_aim_update, r.update_player_aim, &replace_player_aim_update);
    for (const std::uint32_t address : r.aim_motion) add(hook_test::aim_jump, address, &jump_while_aiming);
    add(hook_test::manual_aim, r.manual_aim, &wrap_manual_aim);
}

}  // namespace zvk::game
