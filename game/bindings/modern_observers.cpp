/*
 * Wraps single calls of the game's control routines in begin and end pairs. A begin tests the
 * routine's address, the player and the game state, then either changes guest RAM, an argument
 * register or session state for the length of the call, or notes what its end should write
 * afterwards. The small state struct carries saved values and notes from begin to end, so the
 * pairs must nest like the calls themselves. The actions pair publishes the action context and
 * installs the modern control set; the stick and button remaps need both, so they belong to calls
 * made inside it.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "game/bindings/internal/modern_memory.h"
#include "game/bindings/modern_control.h"

// The modern-controls observers around single calls of the game's control routines. Every
// condition is tested before the first write; the records they follow are checked for the bytes
// read through them, and the fields are the layout bindings' (checked against those sizes).

namespace zvk::game {
namespace {

using modern::record;
using modern::write_word;

// Bytes of a record that must lie in guest RAM before it is read. The control record has several
// lengths because the observers reach to different depths in it.
constexpr std::uint64_t actor_bytes = actor_record_bytes;
constexpr std::uint64_t control_bytes = control_record_bytes;
constexpr std::uint64_t actions_control_bytes = 1476;
constexpr std::uint64_t remap_control_bytes = 1520;
constexpr std::uint64_t character_bytes = 118;
constexpr std::uint32_t table_words = 9;
// A sidestep needs exactly one of the two bits in the action flags: 8 is left, 16 is right, and 0
// or 0x18 counts as no sidestep.
constexpr std::uint8_t sidestep_bits = 0x18, sidestep_left = 8, sidestep_right = 16;
// Crawl, aiming and the consumed air aim are values of the control record's movement byte;
// swimming is compared with the camera record's view mode instead.
constexpr std::uint8_t crawl = 2, aiming = 3, swimming = 4, air_aim_consumed = 11;
constexpr std::uint8_t weapon_count = 15;
// The limit is inclusive: at poll 9 a request from poll 3 still counts and one from poll 2 does
// not.
constexpr std::uint64_t weapon_request_polls = 6;
constexpr std::string_view normal_table = "globals.normalControlTable", expert_table = "globals.expertControlTable";

// Guest addresses are the low half of a 64-bit register, so a sign-extended 0xFFFFFFFF80001000
// becomes 0x80001000.
std::uint32_t low(std::uint64_t gpr) noexcept { return static_cast<std::uint32_t>(gpr); }

/// The fields only the observers use, resolved per call and checked against their records.
struct ObserverFields {
    // Byte offsets: the first three count from the control record, the last two from the actor
    // record.
    std::uint16_t character_flags, crawl_transition, weapon_request, actor_animation, actor_frame;
};
// Throws when the named field would end past its record, so a layout that does not fit stops the
// observer instead of reading a neighbour's bytes. The sum is 64 bits wide and cannot wrap: offset
// 1474 with width 4 ends at 1478, past 1476.
std::uint16_t field(const GameMemoryContext& m, std::string_view name, std::uint64_t record_bytes, std::uint32_t width) {
    const std::uint16_t offset = m.member_offset(name);
    if (offset + std::uint64_t{width} > record_bytes) throw GameMemoryError(memory_error::invalid_member);
    return offset;
}
// The values are matched to the struct by position and share one type, so a change of order here
// or there compiles without a word and swaps offsets.
ObserverFields observer_fields(const GameMemoryContext& m) {
    return {field(m, "layout.playerControl.characterFlags", actions_control_bytes, 1),
            field(m, "layout.playerControl.crawlTransition", actions_control_bytes, 1),
            field(m, "layout.playerControl.weaponRequest", actions_control_bytes, 1),
            field(m, "layout.actor.animation", actor_bytes, 1), field(m, "layout.actor.animationFrame", actor_bytes, 4)};
}

// The session's own layout wins; without one the bindings are resolved again for this call.
ModernLayout layout_of(const ModernControlSession& s, const GameMemoryContext& m) {
    return s.layout != nullptr ? *s.layout : resolve_modern_layout(m);
}

// Address 0 matches nothing, so a list entry left at 0 for an absent routine cannot be hit.
template <std::size_t N>
bool one_of(std::uint32_t address, const std::array<std::uint32_t, N>& routines) noexcept {
    return address != 0 && std::find(routines.begin(), routines.end(), address) != routines.end();
}

// Both records are range-checked before the actor's control pointer is read, and that pointer must
// lead back to the same control record. `control_need` is the depth the caller is going to read.
bool owns(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t actor, std::uint32_t control,
          std::uint64_t control_need) {
    return m.contains(actor, actor_bytes) && m.contains(control, control_need) &&
           m.read_u32(actor + l.actor_control) == control;
}

// Reads the record without a range check, so callers test it first. A port byte at or above
// `no_port` gives `no_port` without asking `player_port`.
std::uint32_t slot_of_control(const GameMemoryContext& m, const ModernLayout& l, std::uint32_t control) {
    const std::uint8_t port = m.read_u8(control + l.port);
    return port >= no_port ? no_port : player_port(m, port);
}

bool paused(const GameMemoryContext& m) { return m.read_resident_u8("globals.pauseActive", 0) != 0; }

/// The address of word `index` of a control table.
std::uint32_t table_word(const GameMemoryContext& m, std::string_view table, std::uint32_t index) {
    // Word 8, the last of the nine, starts at byte 32.
    return m.range_address(table, 4 * index, 4, 4);
}
// One differing word is enough for false, so a table that was partly changed is not taken for a
// known set.
bool table_holds(const GameMemoryContext& m, std::string_view table, const std::array<std::uint32_t, 9>& set) {
    for (std::uint32_t i = 0; i < table_words; ++i)
        if (m.read_u32(table_word(m, table, i)) != set[i]) return false;
    return true;
}
void write_table(const GameMemoryContext& m, std::string_view table, const std::array<std::uint32_t, 9>& set) {
    for (std::uint32_t i = 0; i < table_words; ++i) write_word(m, table_word(m, table, i), set[i]);
}
/// `globals.controlModeTable` points at one of the two tables and that table holds the modern set.
bool active_table_is_modern(const GameMemoryContext& m) {
    // The pointer must equal the address of word 0 of either table, and just that table is
    // compared; a pointer to anywhere else gives false even when both tables hold the modern set.
    const std::uint32_t active = m.read_resident_u32("globals.controlModeTable", 0);
    for (const std::string_view table : {normal_table, expert_table})
        if (active == table_word(m, table, 0)) return table_holds(m, table, modern_control_set);
    return false;
}

std::uint32_t global_word(const GameMemoryContext& m, std::string_view name) { return m.range_address(name, 0, 4, 4); }

/// The sidestep conditions the two remaps share, on the action context of the call.
bool sidestep_context(const ModernControlSession& s, const GameMemoryContext& m, ModernActionContext& out) {
    if (s.action_context == nullptr || s.input.takeover != 0) return false;
    // Works on a copy and fills `out` after the last test, so a refusal leaves the caller's
    // context as it was.
    const ModernActionContext c = *s.action_context;
    if (c.actor == 0) return false;
    const std::uint32_t slot = m.contains(c.actor, actor_bytes) ? player_slot_of_actor(s, c.actor) : no_port;
    const std::uint8_t side = c.action_flags & sidestep_bits;
    // The order counts: the slot has to be accepted before it indexes the pads at the end of the
    // condition. A look source of 0 is accepted here, while the walk-back observer refuses it.
    if (!modern_slot_enabled(s, slot) || (side != sidestep_left && side != sidestep_right) ||
        (c.action_flags & action_flag::modern_actions) == 0 || c.present == 0 ||
        (c.look_source != 0 && c.look_source != look_source::mouse_keyboard &&
         c.look_source != look_source::controller) ||
        s.input.pads[slot].connected == 0)
        return false;
    out = c;
    return true;
}

// The low two bits of this byte are the character number, so testing bit 1 passes 0 and 1 and
// refuses 2 and 3.
bool mirv_or_sarn(const GameMemoryContext& m, const ObserverFields& f, std::uint32_t control) {
    return (m.read_u8(control + f.character_flags) & 2u) == 0;
}

/// The sidestep remaps' player: the context's actor and control record as a0 and a1, in RAM for
/// the remaps' reads, Mirv or Sarn, unlocked, the game not paused.
bool remap_player(const ModernControlSession& s, const GameMemoryContext& m, const ModernLayout& l,
                  const ObserverFields& f, const zadezo_context& ctx, ModernActionContext& c) {
    // Must come first, since it fills `c`. In the next condition `owns` proves 1520 bytes of the
    // control record readable before the character flags are read from it.
    if (!sidestep_context(s, m, c)) return false;
    const std::uint32_t a0 = low(ctx.gpr[4]), a1 = low(ctx.gpr[5]);
    return a0 == c.actor && a1 == c.control && owns(m, l, a0, a1, remap_control_bytes) && mirv_or_sarn(m, f, a1) &&
           m.is_player_unlocked(a0) && !paused(m);
}

/// The animation a standing player's velocity asks for, or `requested` where the game's stands.
std::uint32_t locomotion_animation(std::uint32_t character, std::uint32_t family, std::uint32_t requested,
                                   float forward, float side) noexcept {
    // Kaddo gets no sideways animation: its pure side motion, with forward 0, falls through to the
    // backward steps below and is graded by the same larger speed.
    constexpr std::uint32_t kaddo = 2;
    const float f = std::fabs(forward), sd = std::fabs(side);
    const float max = std::max(f, sd);
    // Speeds below 0.1 count as standing still, and a velocity that is infinite or not a number
    // keeps the game's choice.
    if (character == 3 || !std::isfinite(forward) || !std::isfinite(side) || max < 0.1f) return requested;
    // Families above 3 are kept, except that 9 and 10, the sideways ones, may be replaced again
    // for characters other than Kaddo.
    if (family > 3 && (character == kaddo || (family != 9 && family != 10))) return requested;
    // Side must be strictly larger: forward 0.5 with side -2 gives 9, but -2 with 2 is graded as
    // walking backward.
    if (character != kaddo && sd > f) return side < 0.0f ? 9 : 10;
    if (forward > 0.0f) return 3;
    // From here on the player is not moving forward, and a family of 0 to 2 already fits that, so
    // the game's request stays.
    if (family < 3) return requested;
    // Character 0 at -3.5 passes 3.0 and gets 2; character 1 at -3.2 stays under 3.5 but over 1.75
    // and gets 1.
    if (max > (character == 0 ? 3.0f : 3.5f)) return 2;
    if (character == kaddo) return max > 2.0f ? 1 : 0;
    return max > 1.75f ? 1 : 0;
}

}  // namespace

bool begin_modern_actions(const ModernControlSession& s, std::uint32_t guest_address, std::uint32_t a0,
                          ModernActions& o) {
    // Cleared before any test, so the end does nothing after a refusal.
    o = {};
    if (s.routines == nullptr || guest_address != s.routines->control_player || s.master_switch == 0 ||
        s.input.takeover != 0 || s.action_context == nullptr)
        return false;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    const ObserverFields f = observer_fields(m);
    const std::uint32_t control = m.contains(a0, actor_bytes) ? m.read_u32(a0 + l.actor_control) : 0;
    const std::uint32_t slot = player_slot_of_actor(s, a0);
    if (!modern_slot_enabled(s, slot)) return false;
    const ModernInputFrame& frame = s.input.frames[slot];
    if ((frame.action_flags & action_flag::modern_actions) == 0 || !m.contains(a0, actor_bytes) ||
        !m.contains(control, actions_control_bytes))
        return false;
    // Besides the player's state, two instruction words at the routine's entry must still match;
    // if the guest code there differs, nothing is installed.
    if (!m.is_player_unlocked_or_boss(a0) || paused(m) || m.is_static_camera_active(a0) ||
        !m.instruction_matches("guard.game.controlPlayer.entry0") ||
        !m.instruction_matches("guard.game.controlPlayer.entry4"))
        return false;
    // Both tables must hold the game's own sets, because the end writes those constants back
    // rather than a saved copy. A nested call finds the modern set and is refused, which leaves
    // the restoring to the outer one.
    if (!table_holds(m, normal_table, normal_control_set) || !table_holds(m, expert_table, expert_control_set))
        return false;

    // The weapon key: used only when fresh, for this player, owned and not already selected.
    WeaponKeyRequest* request = s.weapon_requests[slot];
    // The slot is the weapon number plus one, so 0 means no request. A call refused above leaves
    // the request waiting, and it then ages by the poll count.
    if (request != nullptr && request->slot != 0) {
        const bool fresh = request->actor == a0 && s.poll_count >= request->poll &&
                           s.poll_count - request->poll <= weapon_request_polls;
        const std::uint32_t character = fresh ? m.player_character(control) : 0;
        if (character != 0) {
            const std::uint16_t selected = field(m, "layout.saveCharacter.selectedWeapon", character_bytes, 1);
            const std::uint16_t weapons = field(m, "layout.saveCharacter.weapons", character_bytes, 2);
            o.character = character;
            o.previous_weapon = m.read_u8(character + selected);
            o.requested_weapon = static_cast<std::uint8_t>(request->slot - 1);
            const std::uint32_t address = control + f.weapon_request;
            // The number is tested against 15 before it is used as a shift. The request byte must
            // still equal the selected weapon, so a change the game has already asked for is not
            // overwritten. With slot 4 and weapon 1 selected, bit 3 of the owned weapons must be
            // set and 3 is written.
            if (o.requested_weapon < weapon_count && o.requested_weapon != o.previous_weapon &&
                ((m.read_u16(character + weapons) >> o.requested_weapon) & 1u) != 0 &&
                m.read_u8(address) == o.previous_weapon) {
                m.write_u8(address, o.requested_weapon);
                o.weapon_address = address;
            }
            // A refused request is traced too, with a weapon address of 0.
            record(s, "weapon-key-request",
                   {s.poll_count, a0, o.previous_weapon, o.requested_weapon, o.weapon_address});
        }
        // Cleared whether the key was used, refused or too old, so one press cannot act on a
        // second call.
        request->slot = 0;
    }

    o.installed = true;
    // The previous context is kept because the session has just one, and the remaps called from
    // inside this routine read the new one.
    o.saved = *s.action_context;
    *s.action_context = {a0, control, frame.action_flags, frame.look_source, frame.present};
    // Both tables are replaced, so the set is in force whichever of them the mode pointer names.
    write_table(m, normal_table, modern_control_set);
    write_table(m, expert_table, modern_control_set);
    record(s, "modern-actions", {s.poll_count, a0, frame.action_flags});
    return true;
}

void end_modern_actions(const ModernControlSession& s, const ModernActions& o) {
    if (!o.installed) return;
    if (s.action_context != nullptr) *s.action_context = o.saved;
    const GameMemoryContext m = s.memory();
    if (o.weapon_address != 0) {
        const std::uint8_t current = m.read_u8(o.character + field(m, "layout.saveCharacter.selectedWeapon",
                                                                      character_bytes, 1));
        // The request is taken back when the game did not select the weapon and the byte still
        // holds it. If the game wrote something else there, its value stays.
        if (current != o.requested_weapon && m.read_u8(o.weapon_address) == o.requested_weapon)
            m.write_u8(o.weapon_address, o.previous_weapon);
        record(s, "weapon-key-result", {s.poll_count, o.previous_weapon, o.requested_weapon, current});
    }
    write_table(m, normal_table, normal_control_set);
    write_table(m, expert_table, expert_control_set);
}

bool begin_modern_stick_remap(const ModernControlSession& s, std::uint32_t guest_address, zadezo_context& ctx,
                              ModernStickRemap& o) {
    o = {};
    if (s.routines == nullptr) return false;
    const bool walking_back = guest_address == s.routines->control_walking_back && guest_address != 0;
    const bool half_turn = guest_address == s.routines->control_half_turn && guest_address != 0;
    if (!walking_back && !half_turn) return false;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    const ObserverFields f = observer_fields(m);
    ModernActionContext c;
    // Fills `c` and proves its slot enabled, so the frame lookup after it can use that slot.
    if (!remap_player(s, m, l, f, ctx, c) || s.input.frames[player_slot_of_actor(s, c.actor)].present == 0)
        return false;
    const std::uint32_t a1 = c.control, a2 = low(ctx.gpr[6]), a3 = low(ctx.gpr[7]);
    const std::uint8_t transition = m.read_u8(a1 + f.crawl_transition);
    if (m.read_u8(a1 + l.movement) != crawl || (transition != 3 && transition != 4)) return false;
    // Both routines take a word pointer in a2. In a3 the half turn takes a halfword pointer, which
    // needs its own test, while walking back takes the heading by value.
    if (a2 % 4 != 0 || !m.contains(a2, 4) || (half_turn && (a3 % 2 != 0 || !m.contains(a3, 2)))) return false;
    if (!active_table_is_modern(m)) return false;

    const std::uint32_t x = global_word(m, "globals.controlStickX"), y = global_word(m, "globals.controlStickY");
    o.saved_x = m.read_u32(x);
    o.saved_y = m.read_u32(y);
    const std::uint16_t heading = m.read_u16(a1 + l.heading);
    // All tests are done, so from here the edit is made whole.
    write_word(m, a2, 0);
    // Sign-extended as a 16-bit argument: heading 0x9000 is passed as 0xFFFFFFFFFFFF9000.
    if (walking_back)
        ctx.gpr[7] = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int16_t>(heading)});
    else
        m.write_u16(a3, heading);
    write_word(m, x, 0);
    write_word(m, y, 0);
    o.active = true;
    return true;
}

// Only the two stick words go back. The register and the memory behind a2 and a3 are the call's
// own arguments and keep what they were given.
void end_modern_stick_remap(const ModernControlSession& s, const ModernStickRemap& o) {
    if (!o.active) return;
    const GameMemoryContext m = s.memory();
    write_word(m, global_word(m, "globals.controlStickX"), o.saved_x);
    write_word(m, global_word(m, "globals.controlStickY"), o.saved_y);
}

bool begin_modern_button_remap(const ModernControlSession& s, std::uint32_t guest_address, const zadezo_context& ctx,
                               ModernButtonRemap& o) {
    o = {};
    if (s.routines == nullptr || !one_of(guest_address, s.routines->movement)) return false;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    const ObserverFields f = observer_fields(m);
    ModernActionContext c;
    if (!remap_player(s, m, l, f, ctx, c)) return false;
    // The context has exactly one sidestep bit by now, so whatever is not left is right. Left sets
    // button bit 2 and right sets bit 1.
    const std::uint32_t sidestep = (c.action_flags & sidestep_bits) == sidestep_left ? 2 : 1;
    const std::uint32_t a2 = low(ctx.gpr[6]);
    // The routine's own movement argument must be 1 or 2 and agree with the record.
    if ((a2 != 1 && a2 != 2) || m.read_u8(c.control + l.movement) != a2) return false;
    if (!active_table_is_modern(m)) return false;
    const std::uint32_t buttons = global_word(m, "globals.controlButtons");
    o.saved_buttons = m.read_u32(buttons);
    // Added to the buttons already held: 0x8000 with a left sidestep becomes 0x8002.
    write_word(m, buttons, o.saved_buttons | sidestep);
    o.active = true;
    return true;
}

void end_modern_button_remap(const ModernControlSession& s, const ModernButtonRemap& o) {
    if (!o.active) return;
    const GameMemoryContext m = s.memory();
    write_word(m, global_word(m, "globals.controlButtons"), o.saved_buttons);
}

// Only gathers what the end will write; guest RAM is not changed before the call. It does its own
// checks on the player and input frame rather than reading the action context.
bool begin_modern_walk_back(const ModernControlSession& s, std::uint32_t guest_address, const zadezo_context& ctx,
                            ModernWalkBack& o) {
    o = {};
    if (s.routines == nullptr || guest_address == 0 || guest_address != s.routines->control_walking_back ||
        s.master_switch == 0 || s.input.takeover != 0)
        return false;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    const ObserverFields f = observer_fields(m);
    const std::uint32_t a0 = low(ctx.gpr[4]), a1 = low(ctx.gpr[5]);
    const std::uint32_t slot = player_slot_of_actor(s, a0);
    if (!modern_slot_enabled(s, slot) || s.input.pads[slot].connected == 0) return false;
    const ModernInputFrame& frame = s.input.frames[slot];
    if (frame.present == 0 || (frame.action_flags & action_flag::modern_actions) == 0 ||
        (frame.look_source != look_source::mouse_keyboard && frame.look_source != look_source::controller))
        return false;
    // Needs a crawl transition of 0, where the stick remap of the same routine needs 3 or 4, so
    // the two do not both act on one call.
    if (!owns(m, l, a0, a1, remap_control_bytes) || !mirv_or_sarn(m, f, a1) || m.read_u8(a1 + l.movement) != crawl ||
        m.read_u8(a1 + f.crawl_transition) != 0 || paused(m) || !is_manual_aim_ready(s, slot, a0) ||
        modern_view_detached(s, slot))
        return false;
    const auto stick_y = static_cast<std::int32_t>(m.read_resident_u32("globals.controlStickY", 0));
    // Stick back gives 1, stick forward gives 0, and a centred stick keeps the record's direction.
    o.backward = stick_y < 0 ? 1 : stick_y == 0 ? m.read_u8(a1 + l.direction) : 0;
    o.actor = a0;
    o.control = a1;
    o.slot = slot;
    return true;
}

void end_modern_walk_back(const ModernControlSession& s, const ModernWalkBack& o) {
    if (o.actor == 0 || o.slot >= no_port) return;
    const GameMemoryContext m = s.memory();
    const ModernLayout l = layout_of(s, m);
    const ObserverFields f = observer_fields(m);
    m.require_range(o.control, remap_control_bytes);
    // The call may have ended the crawl, begun a transition or changed the records, so the state
    // is tested again and the game's result stands if it no longer fits.
    if (m.read_u8(o.control + l.movement) != crawl || m.read_u8(o.control + f.crawl_transition) != 0 ||
        m.read_u32(o.actor + l.actor_control) != o.control || !is_manual_aim_ready(s, o.slot, o.actor))
        return;
    // The address lookup and the layout test stand before both writes, so a throw leaves neither
    // made.
    const std::uint32_t timeout = m.range_address("globals.crawlTurnTimeout", 0, 2, 2);
    // The pair is one halfword: movement in the high byte, the direction in the low byte.
    if (l.direction != l.movement + 1 || l.movement % 2 != 0) throw GameMemoryError(memory_error::invalid_member);
    m.write_u16(timeout, 0);
    // Crawling backward writes 2 << 8 | 1, which is 0x0201.
    m.write_u16(o.control + l.movement, static_cast<std::uint16_t>(crawl << 8 | o.backward));
}

bool begin_modern_character_update(const ModernControlSession& s, std::uint32_t guest_address,
                                   const zadezo_context& ctx, ModernCharacterUpdate& o) {
    o = {};
    if (s.routines == nullptr || !one_of(guest_address, s.routines->update) || s.cameras == nullptr) return false;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    const std::uint32_t a0 = low(ctx.gpr[4]), a1 = low(ctx.gpr[5]);
    if (!owns(m, l, a0, a1, control_bytes) || m.read_u8(a1 + l.movement) != aiming) return false;
    const std::uint32_t slot = slot_of_control(m, l, a1);
    if (!is_manual_aim_ready(s, slot, a0) || modern_view_detached(s, slot)) return false;
    const ModernCameraRecord& r = (*s.cameras)[slot];
    // The swimming view refuses outright; another nonzero swim state passes only while modern aim
    // applies.
    if (r.view_mode == swimming || (r.swim_state != 0 && !modern_aim_applies(s, a0, a1))) return false;
    o.actor = a0;
    o.slot = slot;
    return true;
}

// Runs after the update so that the camera's yaw replaces whatever the routine left in the actor.
// Aim is tested again because the call may have ended it.
void end_modern_character_update(const ModernControlSession& s, const ModernCharacterUpdate& o) {
    if (o.actor == 0 || o.slot >= no_port || s.cameras == nullptr) return;
    if (!is_manual_aim_ready(s, o.slot, o.actor) || modern_view_detached(s, o.slot)) return;
    const GameMemoryContext m = s.memory();
    const ModernLayout l = layout_of(s, m);
    m.require_range(o.actor, actor_bytes);
    m.write_u16(o.actor + l.actor_yaw, static_cast<std::uint16_t>((*s.cameras)[o.slot].yaw));
}

// True means the saved actor must be put back by the end, not that an animation was changed. The
// animation call stores its actor, and the finalize call inside it edits a2 only for that same
// actor.
bool begin_pc_locomotion(const ModernControlSession& s, std::uint32_t guest_address, zadezo_context& ctx,
                         PcLocomotion& o) {
    o = {};
    if (s.routines == nullptr || s.locomotion_actor == nullptr) return false;
    const bool animation = one_of(guest_address, s.routines->animation);
    const bool finalize = one_of(guest_address, s.routines->control_finalize);
    if (!animation && !finalize) return false;
    o.saved_actor = *s.locomotion_actor;
    const std::uint32_t a0 = low(ctx.gpr[4]), a1 = low(ctx.gpr[5]), a2 = low(ctx.gpr[6]);
    if (animation) {
        *s.locomotion_actor = a0;
        return true;
    }
    const GameMemoryContext m = s.memory();
    if (!m.has_ram() || s.cameras == nullptr) return true;
    const ModernLayout l = layout_of(s, m);
    if (!owns(m, l, a0, a1, control_bytes) || a0 != o.saved_actor) return true;
    const std::uint32_t slot = slot_of_control(m, l, a1);
    if (!is_manual_aim_ready(s, slot, a0) || modern_view_detached(s, slot)) return true;
    const ObserverFields f = observer_fields(m);
    const std::uint32_t character = m.read_u8(a1 + f.character_flags) & 3u;
    const std::uint32_t family = read_animation_family(s, s.overlays, character, a2);
    const std::uint32_t movement = m.read_u8(a1 + l.movement);
    const std::uint32_t forward_bits = m.read_u32(a1 + l.forward_velocity), side_bits = m.read_u32(a1 + l.side_velocity);
    std::uint32_t passed = a2;
    // Only movement 0 has its animation replaced; other movements pass the request through and are
    // still traced.
    if (movement == 0) {
        passed = locomotion_animation(character, family, a2, std::bit_cast<float>(forward_bits),
                                      std::bit_cast<float>(side_bits));
        ctx.gpr[6] = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(passed)});
    }
    record(s, "pc-locomotion",
           {s.poll_count, a0, movement, m.read_u8(a0 + f.actor_animation), passed, m.read_u8(a1 + l.direction),
            forward_bits, side_bits, m.read_u16(a1 + l.turn_bank), m.read_u32(a0 + f.actor_frame), a2, family});
    return true;
}

// There is no mark for a refused begin, so call this only after begin returned true; otherwise the
// saved actor of 0 would clear the session's.
void end_pc_locomotion(const ModernControlSession& s, const PcLocomotion& o) {
    if (s.locomotion_actor != nullptr) *s.locomotion_actor = o.saved_actor;
}

bool begin_pc_air_aim_consumer(const ModernControlSession& s, std::uint32_t guest_address, const zadezo_context& ctx,
                               PcAirAimConsumer& o) {
    o = {};
    if (s.routines == nullptr || s.cameras == nullptr || !one_of(guest_address, s.routines->air_aim_consumers))
        return false;
    const GameMemoryContext m = s.memory();
    if (!m.has_ram()) return false;
    const ModernLayout l = layout_of(s, m);
    const std::array<std::uint32_t, 4>& consumers = s.routines->air_aim_consumers;
    const std::uint32_t a0 = low(ctx.gpr[4]), a1 = low(ctx.gpr[5]);
    std::uint32_t actor = a0, control = a1;
    // The consumers differ in arguments, so their order in the list matters: entry 2 has the
    // control record in a0 and takes its actor from the session, entry 0 has just the actor, and
    // the other two have both.
    if (guest_address == consumers[2]) {
        control = a0;
        actor = s.shoulder_actor != nullptr ? *s.shoulder_actor : 0;
    } else if (guest_address == consumers[0]) {
        control = m.contains(a0, actor_bytes) ? m.read_u32(a0 + l.actor_control) : 0;
    }
    if (!modern_aim_applies(s, actor, control) || !m.contains(control, control_bytes)) return false;
    const std::uint32_t slot = slot_of_control(m, l, control);
    if (slot >= no_port) return false;
    if (l.direction != l.movement + 1) throw GameMemoryError(memory_error::invalid_member);
    // Movement goes in the high byte and direction in the low one: 3 and 1 are saved as 0x0301.
    o.saved_pair = static_cast<std::uint16_t>(m.read_u8(control + l.movement) << 8 | m.read_u8(control + l.direction));
    o.saved_heading = m.read_u16(control + l.heading);
    // A nonzero control address is what tells the end there is something to restore.
    o.control = control;
    m.write_u8(control + l.movement, air_aim_consumed);
    m.write_u16(control + l.heading, static_cast<std::uint16_t>((*s.cameras)[slot].yaw));
    record(s, "pc-air-aim-consumer", {s.poll_count, actor, std::uint64_t{o.saved_pair} >> 8, guest_address});
    return true;
}

void end_pc_air_aim_consumer(const ModernControlSession& s, const PcAirAimConsumer& o) {
    if (o.control == 0) return;
    const GameMemoryContext m = s.memory();
    const ModernLayout l = layout_of(s, m);
    // Direction is written back as well, though begin did not change it, so a change made by the
    // consumer does not last.
    m.write_u8(o.control + l.movement, static_cast<std::uint8_t>(o.saved_pair >> 8));
    m.write_u8(o.control + l.direction, static_cast<std::uint8_t>(o.saved_pair));
    m.write_u16(o.control + l.heading, o.saved_heading);
}

}  // namespace zvk::game
