/*
 * Answers questions about the running game from guest RAM: who controls a player, which camera,
 * race or boss fight is active, and which records belong to a port. The player gates start from an
 * actor, follow its control pointer and combine global flags, layout fields and instruction
 * guards. They build on each other: is_air_movement() needs is_player_unlocked(), which needs
 * accepts_player_control() and no static camera. Nothing is stored between calls. Refusals come
 * back as false, address 0, weapon 0xFF, `no_port` or an empty join state.
 */
#include "game/bindings/bindings.h"

#include <span>

// Guest memory is hostile input here: every pointer is checked (KSEG0/KSEG1, its bytes in RAM,
// aligned where it must be) before it is followed, and counts and port bytes before they index.
// Record sizes are the game's; field offsets always come from the layout bindings. Cheap address
// tests come before guard comparisons, and lock bytes are read last.

namespace zvk::game {
namespace {

constexpr std::uint64_t actor_bytes = actor_record_bytes;
// A shorter span for gates that need only the control pointer: a word at 0x68 ends at 108.
constexpr std::uint64_t actor_control_bytes = 108;      // up to and including the control pointer
constexpr std::uint64_t control_bytes = 1520;
// A word at 0x5C0 ends at 1476. Gates that read no further accept this span; the others ask for
// the full 1520 bytes.
constexpr std::uint64_t control_scripted_bytes = 1476;  // up to and including the scripted movement
// Just enough for the halfword type field: 0x48 plus 2 bytes is 74.
constexpr std::uint64_t scripted_object_bytes = 74;
constexpr std::uint64_t static_camera_bytes = 24;
constexpr std::uint64_t boss_bytes = 64;
constexpr std::uint64_t sidekick_control_bytes = 160;
constexpr std::uint64_t save_game_bytes = 1336;
constexpr std::uint64_t character_bytes = 118;
// Character records follow one another from this offset in the save. The third starts at 348 + 2 *
// 118 = 584 and ends at 702, within the 1336 bytes checked.
constexpr std::uint32_t first_character = 348;
constexpr std::uint32_t multiplayer_record_stride = 160;
// Offset of the character record inside each 160-byte multiplayer slot; 22 + 118 = 140, so it
// stays within its slot.
constexpr std::uint32_t multiplayer_character = 22;
constexpr std::uint16_t scripted_camera_type = 100;
constexpr std::uint8_t race_game_type = 4;
constexpr std::uint32_t all_bits = 0xFFFF'FFFFu;
// Keeps the top six bits of an instruction. A jal such as 0x0C01514C is compared as 0x0C000000, so
// its call target may differ.
constexpr std::uint32_t jump_opcode = 0xFC00'0000u;

// The lock bytes in the order they are tested; the boss gate adds the aim inhibitor.
constexpr std::string_view lock_fields[] = {
    "layout.playerControl.animationTimer", "layout.playerControl.secondaryAnimationTimer",
    "layout.playerControl.actionLock",     "layout.playerControl.damageLock",
    "layout.playerControl.dialogueLock",   "layout.playerControl.transitionLock",
    "layout.playerControl.missionLock",    "layout.playerControl.sidekickMode",
    "layout.playerControl.scriptLock",
};
// Kept out of `lock_fields` because is_player_unlocked() and is_modern_movement_ready() use that
// list without it.
constexpr std::string_view aim_inhibited = "layout.playerControl.aimInhibited";

constexpr std::string_view static_camera_guards[] = {"guard.camera.static_hi", "guard.camera.static_load",
                                                     "guard.camera.static_return", "guard.camera.static_delay"};
// `mask` selects the instruction bits that must agree with the bound word.
struct Guard {
    std::string_view name;
    std::uint32_t mask;
};
constexpr Guard boss_guards[] = {
    {"guard.boss.load_owner", all_bits},       {"guard.boss.branch_owner", all_bits},
    {"guard.boss.dispatch_0_actor", all_bits}, {"guard.boss.dispatch_0_state", all_bits},
    {"guard.boss.dispatch_0_call", jump_opcode}, {"guard.boss.dispatch_0_delay", all_bits},
    {"guard.boss.dispatch_1_actor", all_bits}, {"guard.boss.dispatch_1_state", all_bits},
    {"guard.boss.dispatch_1_call", jump_opcode}, {"guard.boss.dispatch_1_delay", all_bits},
    {"guard.boss.dispatch_2_actor", all_bits}, {"guard.boss.dispatch_2_state", all_bits},
    {"guard.boss.dispatch_2_call", jump_opcode}, {"guard.boss.dispatch_2_delay", all_bits},
};

// Tests the span only, not alignment; use usable_aligned() where a misaligned pointer must be
// refused as well.
bool usable(const GameMemoryContext& m, std::uint32_t p, std::uint64_t n) noexcept { return m.contains(p, n); }
bool usable_aligned(const GameMemoryContext& m, std::uint32_t p, std::uint64_t n) noexcept {
    return p % 4 == 0 && m.contains(p, n);
}

// The caller checks the record's span first; this helper only adds the bound displacement to the
// record address.
std::uint32_t field_u32(const GameMemoryContext& m, std::uint32_t record, std::string_view name) {
    return m.read_u32(record + m.member_offset(name));
}
std::uint16_t field_u16(const GameMemoryContext& m, std::uint32_t record, std::string_view name) {
    return m.read_u16(record + m.member_offset(name));
}
std::uint8_t field_u8(const GameMemoryContext& m, std::uint32_t record, std::string_view name) {
    return m.read_u8(record + m.member_offset(name));
}
std::uint32_t control_of(const GameMemoryContext& m, std::uint32_t actor) {
    return field_u32(m, actor, "layout.actor.control");
}
std::uint32_t global_u32(const GameMemoryContext& m, std::string_view name) { return m.read_resident_u32(name, 0); }
std::uint8_t global_u8(const GameMemoryContext& m, std::string_view name) { return m.read_resident_u8(name, 0); }

// Stops at the first non-zero byte. `control` must already have passed a `control_bytes` check.
bool locks_clear(const GameMemoryContext& m, std::uint32_t control, std::span<const std::string_view> fields) {
    for (const std::string_view field : fields)
        if (field_u8(m, control, field) != 0) return false;
    return true;
}

// Leaves out globals.multiPlayerGame, since callers treat multiplayer differently, and
// pauseActive, which they test themselves where it matters.
bool no_game_mode_cutscene_or_disabled_controller(const GameMemoryContext& m) {
    return global_u32(m, "globals.gameMode") == 0 && global_u32(m, "globals.cutsceneCameraActive") == 0 &&
           global_u32(m, "globals.controllerDisabled") == 0;
}

// The actor is the one the port of its control record names.
bool is_port_player(const GameMemoryContext& m, std::uint32_t actor, std::uint32_t control) {
    // The port byte is an index into the port map, not the port itself. If it is out of range, the
    // lookup returns 0, which cannot equal an actor that has passed the span check.
    const std::uint32_t port = player_port(m, field_u8(m, control, "layout.playerControl.port"));
    return m.player_actor_for_port(port) == actor;
}

}  // namespace

// Maps an index through globals.playerPorts. A bad index and a bad mapped byte both become
// `no_port`, so callers have one value to test. The index is checked before the read because it is
// used as an offset.
std::uint32_t player_port(const GameMemoryContext& m, std::uint32_t index) {
    if (!m.has_ram() || index >= no_port) return no_port;
    const std::uint8_t port = m.read_resident_u8("globals.playerPorts", index);
    return port < no_port ? port : no_port;
}

// True only in single-player games. The shorter control span is enough because the scripted
// movement is the last field read, and it must be 0.
bool GameMemoryContext::is_player_controllable(std::uint32_t actor) const {
    if (!has_ram() || !usable(*this, actor, actor_bytes)) return false;
    const std::uint32_t control = control_of(*this, actor);
    if (!usable(*this, control, control_scripted_bytes) ||
        field_u32(*this, control, "layout.playerControl.scriptedMovement") != 0)
        return false;
    return global_u8(*this, "globals.multiPlayerGame") == 0 && no_game_mode_cutscene_or_disabled_controller(*this);
}

// Extends is_player_controllable() to multiplayer, where the actor must also be the one player
// found for its own port. Single-player games take the older gate's answer as it is.
bool GameMemoryContext::accepts_player_control(std::uint32_t actor) const {
    if (!has_ram()) return false;
    if (global_u8(*this, "globals.multiPlayerGame") == 0) return is_player_controllable(actor);
    if (!usable(*this, actor, actor_bytes)) return false;
    const std::uint32_t control = control_of(*this, actor);
    if (!usable(*this, control, control_bytes) ||
        field_u32(*this, control, "layout.playerControl.scriptedMovement") != 0 ||
        !is_port_player(*this, actor, control))
        return false;
    return no_game_mode_cutscene_or_disabled_controller(*this);
}

// Three sources are tried in turn: the cutscene flag, the static camera pointer and the actor's
// scripted object. The first two do not look at `actor`, so the result can be true even for an
// unusable actor address.
bool GameMemoryContext::is_static_camera_active(std::uint32_t actor) const {
    if (!has_ram()) return false;
    if (global_u32(*this, "globals.cutsceneCameraActive") != 0) return true;
    if (is_resident("globals.staticCamera")) {
        // A guard mismatch only rules out this source; the scripted object is still tried below.
        bool guards = true;
        for (const std::string_view guard : static_camera_guards) guards = guards && instruction_matches(guard, all_bits);
        if (guards && usable_aligned(*this, global_u32(*this, "globals.staticCamera"), static_camera_bytes)) return true;
    }
    if (!usable(*this, actor, actor_control_bytes) || !instruction_matches("guard.camera.load_scripted", all_bits) ||
        !instruction_matches("guard.camera.branch_scripted", all_bits))
        return false;
    const std::uint32_t control = control_of(*this, actor);
    if (!usable(*this, control, control_scripted_bytes)) return false;
    const std::uint32_t scripted = field_u32(*this, control, "layout.playerControl.scriptedMovement");
    // Scripted movement alone does not mean a static camera: the object it points to must have
    // type 100.
    return usable_aligned(*this, scripted, scripted_object_bytes) &&
           field_u16(*this, scripted, "layout.actor.type") == scripted_camera_type;
}

// A race counts either by its own flag or as a multiplayer game of type 4; the game type is
// ignored outside multiplayer.
bool GameMemoryContext::is_race_active() const {
    if (!has_ram()) return false;
    if (global_u8(*this, "globals.racingInGame") != 0) return true;
    return global_u8(*this, "globals.multiPlayerGame") != 0 && global_u8(*this, "globals.multiGameType") == race_game_type;
}

bool GameMemoryContext::is_player_unlocked(std::uint32_t actor) const {
    // These gates prove that the actor's span is usable, so its control pointer can be read below.
    if (!has_ram() || is_race_active() || !accepts_player_control(actor) || is_static_camera_active(actor)) return false;
    const std::uint32_t control = control_of(*this, actor);
    // The full span is checked again because the single-player path has covered only 1476 bytes. A
    // set boss pointer refuses, so this gate and is_boss_encounter() do not both hold for the same
    // state.
    return usable(*this, control, control_bytes) && field_u32(*this, control, "layout.playerControl.boss") == 0 &&
           locks_clear(*this, control, lock_fields);
}

bool GameMemoryContext::is_air_movement(std::uint32_t actor) const {
    if (!is_player_unlocked(actor) || global_u8(*this, "globals.pauseActive") != 0) return false;
    const std::uint32_t control = control_of(*this, actor);
    // Bit 2 is set for character values 2 and 3, so only 0 and 1 pass.
    if ((field_u8(*this, control, "layout.playerControl.characterFlags") & 2u) != 0) return false;
    const std::uint8_t movement = field_u8(*this, control, "layout.playerControl.movement");
    return movement == 6 || movement == 7 || movement == 8 || movement == 12;
}

// Accepts a running animation timer, or a disabled controller with the timer at 0. That is why it
// tests the globals itself instead of calling is_player_unlocked(), which refuses both.
// `allow_disabled_controller` only waives the animation match in the second case.
bool GameMemoryContext::is_modern_movement_ready(std::uint32_t actor, bool allow_disabled_controller) const {
    if (!has_ram() || !usable(*this, actor, actor_bytes)) return false;
    const std::uint32_t control = control_of(*this, actor);
    if (!usable(*this, control, control_bytes) || field_u32(*this, control, "layout.playerControl.boss") != 0 ||
        field_u32(*this, control, "layout.playerControl.scriptedMovement") != 0 ||
        field_u8(*this, control, "layout.playerControl.movement") != 0)
        return false;
    const std::uint8_t character = field_u8(*this, control, "layout.playerControl.characterFlags") & 3u;
    if (character > 1) return false;
    const std::uint8_t timer = field_u8(*this, control, "layout.playerControl.animationTimer");
    const std::uint8_t animation = field_u8(*this, actor, "layout.actor.animation");
    const bool controller_disabled = global_u32(*this, "globals.controllerDisabled") != 0;
    const bool skip_animation = allow_disabled_controller && timer == 0 && controller_disabled;
    // Character 0 needs animation 26 and character 1 needs 25. With timer 0, the controller
    // disabled and the waiver allowed, any animation passes; without the waiver the same state
    // still needs the match.
    if (!skip_animation && animation != (character == 0 ? 26 : 25)) return false;
    // Timer 0 with the controller enabled is refused, even when the animation matches.
    if (timer == 0 && !controller_disabled) return false;
    if (global_u8(*this, "globals.multiPlayerGame") != 0 && !is_port_player(*this, actor, control)) return false;
    if (global_u32(*this, "globals.gameMode") != 0 || global_u8(*this, "globals.pauseActive") != 0 ||
        is_static_camera_active(actor))
        return false;
    // Skips the first lock, animationTimer, because a non-zero timer is one of the accepted states
    // here.
    return locks_clear(*this, control, std::span(lock_fields).subspan(1));
}

// Single-player only, through is_player_controllable(). Needs an aligned boss record, matching
// boss code and movement 32 or 35 as well as clear locks.
bool GameMemoryContext::is_boss_encounter(std::uint32_t actor) const {
    if (!is_player_controllable(actor) || is_static_camera_active(actor)) return false;
    const std::uint32_t control = control_of(*this, actor);
    if (!usable(*this, control, control_bytes) ||
        (field_u8(*this, control, "layout.playerControl.characterFlags") & 3u) >= 3)
        return false;
    if (!usable_aligned(*this, field_u32(*this, control, "layout.playerControl.boss"), boss_bytes)) return false;
    // One differing instruction refuses the whole gate, since the boss fields are trusted only
    // with the code that uses them in place.
    for (const Guard& guard : boss_guards)
        if (!instruction_matches(guard.name, guard.mask)) return false;
    const std::uint8_t movement = field_u8(*this, control, "layout.playerControl.movement");
    if (movement != 32 && movement != 35) return false;
    return locks_clear(*this, control, lock_fields) && field_u8(*this, control, aim_inhibited) == 0;
}

bool GameMemoryContext::is_race_player_controllable(std::uint32_t actor, std::uint32_t port) const {
    // The test for 0 matters because player_actor_for_port() returns 0 when it finds nobody;
    // without it, actor 0 would match an empty port.
    if (!is_race_active() || actor == 0 || player_actor_for_port(port) != actor) return false;
    if (global_u8(*this, "globals.pauseActive") != 0 || !no_game_mode_cutscene_or_disabled_controller(*this))
        return false;
    const std::uint32_t control = control_of(*this, actor);
    return usable(*this, control, control_bytes) &&
           field_u32(*this, control, "layout.playerControl.scriptedMovement") == 0;
}

// Walks the player list and maps each control record's port byte through globals.playerPorts.
// Returns 0 if the guards, the list or the count are bad, if nobody matches, or if more than one
// entry does.
std::uint32_t GameMemoryContext::player_actor_for_port(std::uint32_t port) const {
    if (!has_ram() || port >= no_port || !instruction_matches("guard.player_list.count", all_bits) ||
        !instruction_matches("guard.player_list.pointer", all_bits))
        return 0;
    const std::uint32_t list = global_u32(*this, "globals.playerList");
    const std::uint32_t count = global_u32(*this, "globals.playerCount");
    // The count is limited to 1 to 4 before it sizes the list check, so a corrupt count cannot
    // drive a long walk.
    if (count < 1 || count > 4 || !usable_aligned(*this, list, 4 * std::uint64_t{count})) return 0;
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t actor = read_u32(list + 4 * i);
        // An unusable entry is skipped rather than failing the lookup, so the remaining players
        // can still be found.
        if (!usable_aligned(*this, actor, actor_bytes)) continue;
        const std::uint32_t control = control_of(*this, actor);
        if (!usable_aligned(*this, control, control_bytes)) continue;
        const std::uint8_t p = field_u8(*this, control, "layout.playerControl.port");
        if (p >= no_port) continue;
        const std::uint8_t mapped = read_resident_u8("globals.playerPorts", p);
        if (mapped >= no_port || mapped != port) continue;
        // A second match makes the port ambiguous, so no actor is returned. If indices 0 and 1
        // both map to port 0 and both players are listed, port 0 gives 0.
        if (found != 0) return 0;
        found = actor;
    }
    return found;
}

// Returns the guest address of the character record, or 0. Multiplayer picks it by port,
// single-player by the low two bits of the character flags.
std::uint32_t GameMemoryContext::player_character(std::uint32_t control) const {
    if (!has_ram() || !usable(*this, control, control_bytes) ||
        !instruction_matches("guard.character.load_mode", all_bits) ||
        !instruction_matches("guard.character.load_player", all_bits))
        return 0;
    const std::uint8_t port = field_u8(*this, control, "layout.playerControl.port");
    const std::uint8_t character = field_u8(*this, control, "layout.playerControl.characterFlags") & 3u;
    const std::uint8_t players = global_u8(*this, "globals.numberOfPlayers");
    std::uint32_t record = 0;
    // A multiplayer flag with fewer than two players falls through to the save-game record.
    if (global_u8(*this, "globals.multiPlayerGame") != 0 && players >= 2) {
        if (players > 4 || port >= players) return 0;
        // Port 2 gives 160 * 2 + 22 = 342. The port is already below the player count, which is at
        // most 4.
        record = range_address("globals.multiplayerRecords", multiplayer_record_stride * port + multiplayer_character,
                               character_bytes, 2);
    } else {
        if (character >= 3) return 0;
        const std::uint32_t save = global_u32(*this, "globals.selectedPlayer");
        if (!usable(*this, save, save_game_bytes)) return 0;
        // Character 1 gives save + 348 + 118 = save + 466.
        record = save + first_character + character_bytes * character;
    }
    return usable(*this, record, character_bytes) ? record : 0;
}

// 0xFF means no weapon could be read. A null or bad control pointer needs no test here, because
// player_character() returns 0 for it.
std::uint8_t GameMemoryContext::selected_weapon(std::uint32_t actor) const {
    if (!has_ram() || !usable(*this, actor, actor_control_bytes)) return 0xFF;
    const std::uint32_t character = player_character(read_u32(actor + member_offset("layout.actor.control")));
    if (character == 0) return 0xFF;
    const std::uint16_t selected = member_offset("layout.saveCharacter.selectedWeapon");
    // An offset past the 118-byte record is a fault in the bindings, not a game state, so it
    // throws instead of returning 0xFF. The last offset accepted is 117.
    if (selected >= character_bytes) throw GameMemoryError(memory_error::invalid_member);
    return read_u8(character + selected);
}

// Follows sidekick, its control record, the owner and the owner's control record, checking each
// before reading the next pointer. Any refusal returns an empty state.
SidekickJoinState read_sidekick_join_state(const GameMemoryContext& m) {
    if (!m.has_ram()) return {};
    if (!m.instruction_matches("guard.sidekick.join_call", all_bits) ||
        !m.instruction_matches("guard.sidekick.join_port", all_bits) ||
        !m.instruction_matches("guard.sidekick.input_call", all_bits) || global_u8(m, "globals.multiPlayerGame") != 0 ||
        global_u32(m, "globals.gameMode") != 0 || global_u8(m, "globals.pauseActive") != 0)
        return {};
    const std::uint32_t sidekick = global_u32(m, "globals.sidekickActor");
    if (!usable_aligned(m, sidekick, actor_bytes)) return {};
    const std::uint32_t sidekick_control = control_of(m, sidekick);
    if (!usable_aligned(m, sidekick_control, sidekick_control_bytes)) return {};
    const std::uint32_t owner = field_u32(m, sidekick_control, "layout.sidekickControl.owner");
    if (!usable_aligned(m, owner, actor_bytes)) return {};
    const std::uint32_t owner_control = control_of(m, owner);
    if (!usable_aligned(m, owner_control, control_bytes) || m.is_static_camera_active(owner)) return {};
    const std::uint8_t mode = field_u8(m, owner_control, "layout.playerControl.sidekickMode");
    const bool second_player = (field_u8(m, sidekick_control, "layout.sidekickControl.flags") & 0x80u) != 0;
    // Mode 1 is eligible by itself. Mode 0 also needs a cooperative game and the second-player
    // flag, and any other mode is refused.
    const bool eligible = mode == 1 || (mode == 0 && global_u8(m, "globals.cooperativeGame") != 0 && second_player);
    if (!eligible) return {};
    // A second player's sidekick uses map index 1; otherwise the owner's port byte is the index.
    // With a map starting 0, 1 the second player gets slot 1.
    const std::uint32_t index = second_player ? 1 : field_u8(m, owner_control, "layout.playerControl.port");
    const std::uint32_t slot = player_port(m, index);
    if (slot >= no_port) return {};
    return {sidekick, sidekick_control, owner, slot, mode == 1};
}

}  // namespace zvk::game
