/*
 * Applies the live tools' requests and switches to the running game by checking its memory and
 * then writing to it. A request text goes through read_mod_request, which handles the nonce, then
 * through checks on NavigationState and on game memory, and reaches the writes last. The exit warp
 * takes two steps: apply_warp_exit_command moves the player and leaves a pending record, and
 * consume_exit_warp takes that record at a later control call of the same actor. The steps share
 * player_actor, set by tracking and by infinite health and cleared at a room change, and
 * generation, which ties a request to the room it was made in.
 */
#include "game/bindings/live_mods.h"

#include <bit>
#include <cmath>

#include "game/bindings/internal/navigation_clock.h"
#include "game/bindings/internal/world_memory.h"

namespace zvk::game {
namespace {

using detail::fresh;
using detail::within_ms;
using world_detail::at;
using world_detail::kseg0_with;
using world_detail::read_s16;
using world_detail::save_character_bytes;
using world_detail::save_characters;
using world_detail::save_record_bytes;

// Entries of two bytes in both the ammunition and the capacity array, so each array spans 30
// bytes.
constexpr std::uint32_t ammo_slots = 15;
// The low 15 bits. The gift ors them into the weapon word, so bit 15 stays as the save had it.
constexpr std::uint32_t all_weapons = 0x7FFF;
constexpr std::uint16_t tavro_flag = 0x0800;
constexpr std::int16_t minimum_mod_health = 255;  // a request needs the player above it
// The sizes from here on are how many bytes of a record must lie in RAM before its fields are
// used. One record can be checked with different sizes: the player's control record over 408 bytes
// for the warp, but over 1482 for health and tracking.
constexpr std::uint64_t warp_control_bytes = 408;
constexpr std::uint64_t health_actor_bytes = 164;
constexpr std::uint64_t health_control_bytes = 1482;
constexpr std::uint64_t kill_control_bytes = 168;
constexpr std::uint64_t kill_properties_bytes = 12;
constexpr std::uint64_t squad_control_bytes = 52;
constexpr std::uint64_t consume_actor_bytes = 108;
// The highest level whose full health fits a signed halfword: 1024 + 1280 * 24 = 31744, while
// level 25 would give 33024 and read back as negative.
constexpr std::uint32_t max_health_level = 24;
constexpr std::uint32_t sarn_character = 1;
constexpr float sarn_speed_limit = 25.0f;
constexpr float warp_coordinate_limit = 1'000'000.0f;
// Instructions of the game's exit handling that must match before a warp writes a contact for that
// code to pick up. The consumption checks the two player guards again.
constexpr const char* exit_guards[] = {"guard.exit.store_target", "guard.exit.store_state", "guard.player.load_exit",
                                       "guard.player.clear_exit"};

// Linear search by address. It keeps the mods from acting on an actor address that the game's
// current object list does not contain.
bool listed(const GameObjectList& objects, std::uint32_t address) {
    for (const GameObjectEntry& o : objects)
        if (o.address == address) return true;
    return false;
}

// The offset comes from the layout name. The word is returned as found, so a pointer read this way
// still needs a range check before it is followed.
std::uint32_t field_word(const GameMemoryContext& memory, std::uint32_t record, const char* name) {
    return memory.read_u32(at(record, memory.member_offset(name)));
}

// Health is read as signed, so a word from 0x8000 up counts as negative and fails the tests for a
// living player.
std::int16_t properties_health(const GameMemoryContext& memory, std::uint32_t properties) {
    return read_s16(memory, at(properties, memory.member_offset("layout.properties.health")));
}

/// A 32-bit word as two halfword writes, the high half first, as the game's own stores.
void write_word_halves(const GameMemoryContext& memory, std::uint32_t address, std::uint32_t value) {
    // The console is big-endian, so the high half belongs at the lower address: 0x80123456 is
    // stored as 0x8012 and then, two bytes on, 0x3456.
    memory.write_u16(address, static_cast<std::uint16_t>(value >> 16));
    memory.write_u16(address + 2, static_cast<std::uint16_t>(value));
}

/// The game state a gift needs (steps 1 to 3 of both gifts); the player's inventory when it may go on.
PlayerInventory gift_target(const NavigationState& n, const ModRequest& request, const GameMemoryContext& memory,
                            const GameObjectList& objects, std::int64_t now_ms) {
    const std::uint32_t player = n.player_actor;
    // The navigation state is tested before any game memory is read. A request made before a room
    // change carries an older generation and ends here, as does one that is too old or arrives
    // while no player is tracked.
    if (!navigation_active(n) || request.generation != n.generation ||
        !fresh(request.timestamp_ms, now_ms, request_command_window_ms) || player == 0)
        return {};
    // The level is compared with the game's own value, and the player must be free to act:
    // controllable, under a moving camera, unpaused and still in the object list.
    if (request.level != memory.read_resident_u32("globals.currentLevel", 0) || !memory.is_player_controllable(player) ||
        memory.is_static_camera_active(player) || memory.read_resident_u8("globals.pauseActive", 0) != 0 ||
        !listed(objects, player))
        return {};
    const PlayerInventory inventory = read_player_inventory(memory, player);
    // An inventory with known unset is the refusal value, so an unreadable inventory and a failed
    // check look the same to the callers.
    if (!inventory.known) return {};
    const std::uint32_t properties = field_word(memory, player, "layout.actor.properties");
    // The range is tested before health is read from it. The limit itself is refused: 255 health
    // fails and 256 passes.
    if (!memory.contains(properties, 8) || properties_health(memory, properties) <= minimum_mod_health) return {};
    return inventory;
}

// Start of one character's record inside the selected save: a fixed header, then one stride per
// character. The product is formed in 64 bits, so it cannot wrap before it reaches at(). The
// result is an address without a range check, which the weapons gift makes for itself.
std::uint32_t character_record(const GameMemoryContext& memory, std::uint32_t character) {
    const std::uint32_t save = memory.read_resident_u32("globals.selectedPlayer", 0);
    return at(save, save_characters + std::uint64_t{save_character_bytes} * character);
}

// Result of warp_target. control and exit may be used once ok is set; a refusal returns a default
// object.
struct ExitWarpTarget {
    std::uint32_t control = 0;
    ExitRecord exit;
    bool ok = false;
};

/// The player's control record and the requested exit when the game may take a warp now.
ExitWarpTarget warp_target(const NavigationState& n, const GameMemoryContext& memory, const GameObjectList& objects,
                           std::uint32_t exit_actor) {
    const std::uint32_t player = n.player_actor;
    ExitWarpTarget t;
    t.control = field_word(memory, player, "layout.actor.control");
    const std::uint32_t properties = field_word(memory, player, "layout.actor.properties");
    // Both records are range-checked before their fields are read. A contact word other than 0
    // means the player is already at an exit, and a second one must not be written over it.
    if (!memory.contains(t.control, warp_control_bytes) || !memory.contains(properties, 8) ||
        memory.read_resident_u8("globals.pauseActive", 0) != 0 ||
        properties_health(memory, properties) <= minimum_mod_health ||
        field_word(memory, t.control, "layout.playerControl.exitContact") != 0)
        return {};
    for (const char* guard : exit_guards)
        if (!memory.instruction_matches(guard)) return {};
    // The player is looked up in the object list just as in the gifts, since the position is going
    // to be written into that actor.
    if (!listed(objects, player)) return {};
    for (const ExitRecord& e : read_exit_controls(memory, objects)) {
        // Matching against the exit controls, not the plain object list, refuses the address of an
        // object that is no exit.
        if (e.address != exit_actor) continue;
        // The finite test is needed beside the limit: a comparison with NaN is false, so NaN would
        // pass the limit alone. One bad coordinate refuses the warp, because no other entry is
        // wanted.
        for (const float c : e.position)
            if (!std::isfinite(c) || std::fabs(c) > warp_coordinate_limit) return {};
        t.exit = e;
        t.ok = true;
        return t;
    }
    return {};
}

/// The exit contact and the state byte 0x88 (the byte after it stays) of the control record.
void write_exit_contact(const GameMemoryContext& memory, std::uint32_t control, std::uint32_t exit_actor) {
    write_word_halves(memory, at(control, memory.member_offset("layout.playerControl.exitContact")), exit_actor);
    const std::uint32_t state = at(control, memory.member_offset("layout.playerControl.exitState"));
    // The store covers two bytes, so the neighbour is read back into the low half: with 0x5A there
    // the halfword written is 0x885A.
    memory.write_u16(state, static_cast<std::uint16_t>(0x8800u | memory.read_u8(state + 1)));
}

}  // namespace

bool infinite_health_effective(const NavigationState& n) {
    // With live output alone and no switches read yet, navigation_enabled is 0 and the mod stays
    // off, although navigation_active is true.
    return navigation_active(n) && (n.mods_known ? n.infinite_health != 0 : n.navigation_enabled != 0);
}

// Follows the same rule with its own switch, so one of the two mods can be off while the other
// runs.
bool instant_kill_effective(const NavigationState& n) {
    return navigation_active(n) && (n.mods_known ? n.instant_kill != 0 : n.navigation_enabled != 0);
}

bool config_value_changed(const std::vector<boot::services::ConfigFileValue>& values, std::size_t index,
                          const std::string& last) {
    // The index test comes first, so a list that is too short answers false. A value with another
    // status than read counts as unchanged whatever its content. The caller has to store the new
    // text itself, or the same text will count as changed again.
    return index < values.size() &&
           values[index].status == static_cast<std::uint32_t>(boot::services::ConfigFileStatus::read) &&
           values[index].content != last;
}

bool apply_weapons_request(NavigationState& n, std::istream& text, const GameMemoryContext& memory,
                           const GameObjectList& objects, std::int64_t now_ms) {
    ModRequest request;
    const ModRequestCheck check = read_mod_request(n.weapons_nonce, text, "ZVKWEAPONS1", false,
                                                   memory.read_resident_u32("globals.currentLevel", 0), n.generation,
                                                   now_ms, request);
    // A refused text leaves weapons_applied from the previous request alone. Past this point the
    // flag is 0 until the writes are done, so a text that is not accepted, a failed check or an
    // exception all read as not applied.
    if (check == ModRequestCheck::refused) return false;
    n.weapons_applied = 0;
    if (check != ModRequestCheck::accepted) return false;
    const PlayerInventory inventory = gift_target(n, request, memory, objects, now_ms);
    if (!inventory.known) return false;
    const std::uint32_t record = character_record(memory, inventory.character);
    // require_range throws where contains answers false, so this function can also end with a
    // GameMemoryError, which the caller has to expect.
    memory.require_range(record, save_character_bytes);
    const std::uint32_t weapons = at(record, memory.member_offset("layout.saveCharacter.weapons"));
    const std::uint32_t ammo = at(record, memory.member_offset("layout.saveCharacter.ammo"));
    const std::uint32_t capacity = at(record, memory.member_offset("layout.saveCharacter.ammoCapacity"));
    const std::uint32_t count = at(record, memory.member_offset("layout.saveCharacter.weaponCount"));
    // Every range is checked before the first write: a refused gift leaves the save as it was.
    memory.require_range(weapons, 2);
    memory.require_range(ammo, 2 * ammo_slots);
    memory.require_range(capacity, 2 * ammo_slots);
    memory.require_range(count, 1);
    // The capacities are copied out before any write, so that a capacity of 0 in the last slot
    // still refuses the whole gift with the save unchanged.
    std::uint16_t capacities[ammo_slots];
    for (std::uint32_t i = 0; i < ammo_slots; ++i) {
        capacities[i] = memory.read_u16(capacity + 2 * i);
        if (capacities[i] < 1) return false;
    }
    // Weapons already owned stay set: 0x0009 becomes 0x7FFF.
    const auto word = static_cast<std::uint16_t>(inventory.weapons | all_weapons);
    memory.write_u16(weapons, word);
    for (std::uint32_t i = 0; i < ammo_slots; ++i) memory.write_u16(ammo + 2 * i, capacities[i]);
    // The count byte is derived from the word just written, so the two agree: 0x7FFF gives 15, and
    // a word with bit 15 set as well gives 16.
    memory.write_u8(count, static_cast<std::uint8_t>(std::popcount(word)));
    // The counter and the flag move after the last write, so they report finished gifts.
    ++n.weapons_gifts;
    n.weapons_applied = 1;
    return true;
}

bool apply_tavro_request(NavigationState& n, std::istream& text, const GameMemoryContext& memory,
                         const GameObjectList& objects, std::int64_t now_ms) {
    ModRequest request;
    if (read_mod_request(n.tavro_nonce, text, "ZVKTAVRO1", false, memory.read_resident_u32("globals.currentLevel", 0),
                         n.generation, now_ms, request) != ModRequestCheck::accepted)
        return false;
    // The gift needs the same game state as the weapons, but it uses nothing of the inventory
    // beyond known, because the flag belongs to the save and not to a character.
    if (!gift_target(n, request, memory, objects, now_ms).known) return false;
    const std::uint32_t save = memory.read_resident_u32("globals.selectedPlayer", 0);
    if (!memory.contains(save, save_record_bytes)) return false;
    const std::uint32_t flags = at(save, memory.member_offset("layout.saveGame.flags"));
    // Only one bit is added, so the other story flags in this halfword survive. Repeating the gift
    // leaves memory the same but still counts.
    memory.write_u16(flags, static_cast<std::uint16_t>(memory.read_u16(flags) | tavro_flag));
    ++n.tavro_gifts;
    return true;
}

bool apply_warp_exit_command(NavigationState& n, std::istream& text, const GameMemoryContext& memory,
                             const GameObjectList& objects, std::int64_t now_ms) {
    ModRequest request;
    if (read_mod_request(n.warp_nonce, text, "ZVKWARP1", true, memory.read_resident_u32("globals.currentLevel", 0),
                         n.generation, now_ms, request) != ModRequestCheck::accepted)
        return false;
    const std::uint32_t player = n.player_actor;
    // These are the gifts' state checks with the warp_exits switch added. The nonce is already
    // used at this point, so a refused warp needs a new one. The pause, health and object list
    // checks follow in warp_target.
    if (!navigation_active(n) || n.warp_exits == 0 || !fresh(request.timestamp_ms, now_ms, request_command_window_ms) ||
        request.generation != n.generation || player == 0)
        return false;
    if (request.level != memory.read_resident_u32("globals.currentLevel", 0) || !memory.is_player_controllable(player) ||
        memory.is_static_camera_active(player))
        return false;
    const ExitWarpTarget target = warp_target(n, memory, objects, request.exit_actor);
    if (!target.ok) return false;
    // The position is three floats at offsets 12, 16 and 20 of the actor, so 24 bytes cover it.
    memory.require_range(player, 24);
    // Stopped after the checks above have passed, so a refused warp leaves a running navigation
    // command alone.
    stop_navigation(n.controller, navigation_label::exit_warp);
    // The bits of each float are copied unchanged, as two halves like other words.
    for (std::uint32_t i = 0; i < 3; ++i)
        write_word_halves(memory, player + 12 + 4 * i, std::bit_cast<std::uint32_t>(target.exit.position[i]));
    write_exit_contact(memory, target.control, request.exit_actor);
    // Filled by position, so the order must follow the members of PendingExitWarp. Besides the
    // address it keeps the exit's control, object data and destination, which later show whether
    // that address still holds the same exit. The time is that of the request, so the window runs
    // from there and not from this write.
    n.pending_exit_warp = {player,
                           target.control,
                           request.exit_actor,
                           field_word(memory, request.exit_actor, "layout.actor.control"),
                           field_word(memory, request.exit_actor, "layout.actor.objectData"),
                           request.level,
                           static_cast<std::int16_t>(target.exit.destination),
                           request.generation,
                           request.timestamp_ms};
    n.pending_exit_warp_present = 1;
    return true;
}

bool consume_exit_warp(NavigationState& n, const GameMemoryContext& memory, const GameObjectList& objects,
                       std::uint32_t actor, std::int64_t now_ms, std::uint32_t& previous_exit) {
    // A control call for another actor leaves the warp pending for the player's own call.
    if (!n.pending_exit_warp_present || actor != n.pending_exit_warp.player_actor) return false;
    // The record is copied and cleared before the checks, so a failed check or read below cannot
    // lead to a second attempt.
    const PendingExitWarp warp = n.pending_exit_warp;
    n.pending_exit_warp = {};
    n.pending_exit_warp_present = 0;
    try {
        if (!navigation_active(n) || n.warp_exits == 0 || actor != n.player_actor || warp.generation != n.generation ||
            !within_ms(warp.timestamp_ms, now_ms, request_command_window_ms))
            return false;
        // The game has been running since the warp was accepted, so its state is tested again
        // instead of relying on the first check.
        if (warp.level != memory.read_resident_u32("globals.currentLevel", 0) || !memory.is_player_controllable(actor) ||
            memory.is_static_camera_active(actor) || memory.read_resident_u8("globals.pauseActive", 0) != 0 ||
            !memory.contains(actor, consume_actor_bytes))
            return false;
        const std::uint32_t control = field_word(memory, actor, "layout.actor.control");
        const std::uint32_t properties = field_word(memory, actor, "layout.actor.properties");
        // The control record must be the one the warp wrote to. Unlike in warp_target, a contact
        // other than 0 is no obstacle here; it is handed back in previous_exit.
        if (control != warp.player_control || !memory.contains(control, warp_control_bytes) ||
            !memory.contains(properties, 8) || properties_health(memory, properties) <= minimum_mod_health ||
            !memory.instruction_matches("guard.player.load_exit") || !memory.instruction_matches("guard.player.clear_exit"))
            return false;
        if (!listed(objects, actor)) return false;
        bool exit_found = false;
        for (const ExitRecord& e : read_exit_controls(memory, objects))
            exit_found = exit_found || (e.address == warp.exit_actor &&
                                        static_cast<std::int16_t>(e.destination) == warp.destination &&
                                        field_word(memory, e.address, "layout.actor.control") == warp.exit_control &&
                                        field_word(memory, e.address, "layout.actor.objectData") == warp.exit_object_data);
        if (!exit_found) return false;
        // Set after the last check, so the refusals above leave the caller's variable as it was.
        previous_exit = field_word(memory, control, "layout.playerControl.exitContact");
        write_exit_contact(memory, control, warp.exit_actor);
        return true;
    } catch (const std::runtime_error&) {
        // An unreadable address becomes a counted refusal instead of ending the caller's control
        // step. The pending record is already gone.
        ++n.invalid_reads;
        return false;
    }
}

void on_room_changed(NavigationState& n) {
    n.pending_exit_warp = {};
    n.pending_exit_warp_present = 0;
    NavigationController& c = n.controller;
    stop_navigation(c, navigation_label::room_changed);
    // The jump goes as a whole: its inputs and counts, and the fitted values together with the
    // flag that marks them valid, so no number from the old room is left beside a cleared flag.
    c.jump_active = 0;
    c.jump_stick = {};
    c.jump_buttons = 0;
    c.jump_id = 0;
    c.landings = 0;
    c.jump_model_valid = 0;
    c.initial_speed = c.gravity = c.fit_error = c.apex = 0.0f;
    c.jump_command = 0;
    c.jump_label = navigation_label::room_changed;
    c.interaction_kind = -1;
    c.route.clear();
    c.command_id = 0;
    c.started = 0;
    c.camera_available = 0;
    // An actor address of the old room may hold something else in the new one. Until a player is
    // set again, gifts, warps and instant kills are refused.
    n.player_actor = 0;
    n.mesh_track = 0;
    // A value meant to match no level, so the mesh counts as not yet handled for the next room.
    n.mesh_level = 0xFFFF'FFFFu;
    // Requests written for the old room carry the earlier number and fail the generation
    // comparison from now on.
    ++n.generation;
}

std::uint32_t track_player_actor(NavigationState& n, const GameMemoryContext& memory, std::uint32_t actor) {
    // kseg0_with is stricter than contains: a record named through its KSEG1 alias is refused,
    // even though it is the same memory.
    if (!navigation_active(n) || !memory.is_player_controllable(actor) || !kseg0_with(memory, actor, health_actor_bytes))
        return 0;
    const std::uint32_t control = field_word(memory, actor, "layout.actor.control");
    const std::uint32_t properties = field_word(memory, actor, "layout.actor.properties");
    if (!kseg0_with(memory, control, health_control_bytes) || !kseg0_with(memory, properties, 8)) return 0;
    const std::uint32_t flags = memory.read_u8(control + memory.member_offset("layout.playerControl.characterFlags"));
    // The low two bits name the character. The value 3 is no playable character, so such an actor
    // is not taken as the player.
    if ((flags & 3u) == 3u) return 0;
    n.player_actor = actor;
    return 1;
}

float sarn_run_speed_2x(NavigationState& n, const GameMemoryContext& memory, std::uint32_t actor, std::uint32_t control,
                        float speed) {
    // This mod needs the navigation mod itself; live output alone does not do, unlike in
    // navigation_active. Unaligned addresses drop out before anything is read through them.
    if (n.navigation_enabled == 0 || n.run_speed_enabled == 0 || actor % 4 != 0 || control % 4 != 0) return speed;
    if (!memory.is_player_controllable(actor) || read_static_camera(memory)) return speed;
    // Both addresses come from the caller, so the control record must prove to be this actor's own
    // before its bytes are used.
    if (field_word(memory, actor, "layout.actor.control") != control) return speed;
    // The low two bits must name Sarn, and a movement byte of 0 is the standing state in which the
    // speed may be doubled.
    if ((memory.read_u8(control + memory.member_offset("layout.playerControl.characterFlags")) & 3u) != sarn_character ||
        memory.read_u8(control + memory.member_offset("layout.playerControl.movement")) != 0)
        return speed;
    // NaN fails both comparisons, so it needs the finite test. The limit is included: 25 becomes
    // 50, while 25.01 is returned unchanged.
    if (!std::isfinite(speed) || speed <= 0.0f || speed > sarn_speed_limit) return speed;
    ++n.run_speed_applied_count;
    return speed + speed;
}

bool apply_infinite_health(NavigationState& n, const GameMemoryContext& memory, std::uint32_t actor) {
    if (!infinite_health_effective(n)) return false;
    if (!memory.is_player_controllable(actor) || !memory.contains(actor, health_actor_bytes)) return false;
    const std::uint32_t control = field_word(memory, actor, "layout.actor.control");
    const std::uint32_t properties = field_word(memory, actor, "layout.actor.properties");
    // From here a bad address throws instead of answering false.
    memory.require_range(control, health_control_bytes);
    memory.require_range(properties, 8);
    // Two bits give an index from 0 to 3, which keeps the plain 32-bit sum for the record below
    // small.
    const std::uint32_t character = memory.read_u8(control + 1) & 3u;
    const std::uint32_t save = memory.read_resident_u32("globals.selectedPlayer", 0);
    memory.require_range(save, save_record_bytes);
    const std::uint32_t record = save + save_characters + save_character_bytes * character;
    const std::uint32_t level = memory.read_u16(record + 2);
    if (level > max_health_level) return false;
    // Full health grows by 1280 for each level: level 0 gives 1024 and level 3 gives 1024 + 3840 =
    // 4864.
    const auto full = static_cast<std::uint16_t>(1024 + 1280 * level);
    const std::uint32_t health = at(properties, memory.member_offset("layout.properties.health"));
    const std::uint32_t ledge = at(control, memory.member_offset("layout.playerControl.ledgeTimer"));
    // The three writes lie in the ranges checked above: all of them or none.
    memory.require_range(health, 2);
    memory.require_range(ledge, 2);
    // Counts real restores only: a character already at full health is written again without
    // moving the counter.
    if (read_s16(memory, health) != static_cast<std::int16_t>(full)) ++n.health_restores;
    memory.write_u16(health, full);
    // The save's copy of the health is the first halfword of the character record, and it is kept
    // equal to the live value.
    memory.write_u16(record, full);
    // Set back to 60 at every successful call, even when health was already full.
    memory.write_u16(ledge, 60);
    // Instant kill refuses to act without a known player, so the actor just written is remembered
    // for it.
    n.player_actor = actor;
    return true;
}

bool apply_instant_kill(NavigationState& n, const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint32_t player = n.player_actor;
    // The player is excluded by address and must be controllable, so nothing is killed while the
    // game has control of the player.
    if (!instant_kill_effective(n) || player == 0 || actor == player || !memory.is_player_controllable(player))
        return false;
    const std::uint16_t control_field = memory.member_offset("layout.actor.control");
    const std::uint16_t type_field = memory.member_offset("layout.actor.type");
    if (!memory.contains(actor, health_actor_bytes) || read_s16(memory, actor + type_field) != actor_type::squad_member)
        return false;
    const std::uint32_t control = memory.read_u32(actor + control_field);
    const std::uint32_t properties = field_word(memory, actor, "layout.actor.properties");
    if (!memory.contains(control, kill_control_bytes) || !memory.contains(properties, kill_properties_bytes)) return false;
    // Friend or foe is not stored with the member. The path runs from the member's control record
    // to its squad actor, then to that actor's control record, which holds the type. Every pointer
    // is range-checked before the next read, and a bad one answers false.
    const std::uint32_t squad = memory.read_u32(control + memory.member_offset("layout.squadControl.squad"));
    if (!memory.contains(squad, health_actor_bytes) || read_s16(memory, squad + type_field) != actor_type::squad)
        return false;
    const std::uint32_t squad_control = memory.read_u32(squad + control_field);
    if (!memory.contains(squad_control, squad_control_bytes)) return false;
    const std::uint32_t type = at(squad_control, memory.member_offset("layout.squadRecord.type"));
    const std::uint32_t health = at(properties, memory.member_offset("layout.properties.health"));
    if (!memory.contains(type, 2) || !memory.contains(health, 2)) return false;
    // Without the health test a member already at 0 would be counted again at its next control
    // call.
    if (is_friendly_squad_type(memory.read_u16(type)) || read_s16(memory, health) <= 0) return false;
    memory.write_u16(health, 0);
    // The level and tick are taken while the counter is still 0. A room change leaves the counter
    // alone, so they mark the first kill over all rooms.
    if (n.enemies_cleared == 0) {
        n.first_clear_level = memory.read_resident_u32("globals.currentLevel", 0);
        n.first_clear_update = n.tick;
    }
    ++n.enemies_cleared;
    return true;
}

}  // namespace zvk::game
