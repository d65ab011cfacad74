// The flight music correction: in three level transitions of the US revision the game picks the
// wrong tune for a flight level. The transition's tune query answers the corrected tune, and the
// level's tune play finds its header's music byte rewritten, each only while the bug-fix switch
// latched for that level is on.

#include <array>

#include "game/bindings/bindings.h"
#include "game/native/native.h"

namespace zvk::game {
namespace {

// Two edits replace a flight level's tune, and a third function decides whether they apply to a
// given level start. select_pending_flight_music answers the query made from the transition call,
// after checking the pending level, its group and its summary entry. retune_flight_level_music
// rewrites the music byte in the header of the level that is running. Both need a full match with
// one row of flight_rules, and a failed check leaves the guest's tune alone. resolve_flight_fix
// carries the choice kept for the pending level over to the level's own play.
constexpr std::uint32_t summary_entry_bytes = 5;
constexpr std::uint32_t header_bytes = 234;

struct FlightRule {
    std::uint32_t level;
    std::uint32_t group;
    std::uint32_t scene_asset;
    std::uint32_t music;
    std::uint32_t summary;
};

// Searched in this order.
constexpr std::array<FlightRule, 3> flight_rules{{
    {15, 1, 15, 2, 0x010E'0001},
    {88, 0, 91, 21, 0x0106'0001},
    {20, 0, 20, 23, 0x010A'0001},
}};

// The rules are the US revision's.
bool is_us_revision(const GameMemoryContext& memory) noexcept {
    return memory.descriptor().revision_id == zvk_us_r0_render_hooks().revision_id;
}

}  // namespace

FlightTune select_pending_flight_music(const GameMemoryContext& memory, std::uint32_t level, std::uint32_t ra) {
    // A MIPS call returns past its delay slot, so the transition's query arrives with ra at the
    // call plus 8. A query from any other place gets the empty answer.
    if (!is_us_revision(memory) || ra != memory.instruction_address("guard.flight.transition_call") + 8) return {};
    if (!memory.instruction_matches("guard.flight.transition_call") ||
        !memory.instruction_matches("guard.flight.summary_field") ||
        !memory.instruction_matches("guard.flight.pending_group"))
        return {};
    if (!memory.is_resident("globals.pendingLevel") || !memory.is_resident("globals.pendingCutsceneGroup") ||
        memory.read_resident_u16("globals.pendingLevel", 0) != level)
        return {};
    if (!memory.is_resident("globals.levelCount") ||
        memory.read_resident_u32("globals.levelCount", 0) != flight_level_count ||
        !memory.is_resident("globals.levelSummaryTable"))
        return {};
    const std::uint32_t table = memory.read_resident_u32("globals.levelSummaryTable", 0);
    // The whole table must lie in memory before one entry is read; the product is widened to 64
    // bits so that it cannot wrap.
    if (!memory.contains(table, std::uint64_t{flight_level_count} * summary_entry_bytes)) return {};
    const std::uint32_t group = memory.read_resident_u16("globals.pendingCutsceneGroup", 0);
    for (const FlightRule& rule : flight_rules) {
        if (rule.level != level || rule.group != group) continue;
        // An entry is a word followed by the music byte. Level 15 starts at table + 75, where the
        // word must be 0x010E0001, and its music byte at table + 79 must be 2.
        const std::uint32_t entry = table + level * summary_entry_bytes;
        if (memory.read_u32(entry) == rule.summary && memory.read_u8(entry + 4) == rule.music)
            return {corrected_flight_tune, true};
    }
    return {};
}

bool retune_flight_level_music(const GameMemoryContext& memory, bool apply_fix) {
    if (!apply_fix || !is_us_revision(memory)) return false;
    if (!memory.instruction_matches("guard.flight.tune_entry") || !memory.instruction_matches("guard.flight.tune_field"))
        return false;
    if (!memory.is_resident("globals.currentLevel") || !memory.is_resident("globals.levelHeader") ||
        !memory.is_resident("globals.cutsceneGroup"))
        return false;
    const std::uint32_t header = memory.read_resident_u32("globals.levelHeader", 0);
    if (!memory.contains(header, header_bytes) || memory.read_u8(header + memory.member_offset("layout.levelHeader.kind")) != 1)
        return false;
    const std::uint32_t level = memory.read_resident_u32("globals.currentLevel", 0);
    const std::uint32_t group = memory.read_resident_u32("globals.cutsceneGroup", 0);
    const std::uint32_t scene_asset = memory.read_u16(header + memory.member_offset("layout.levelHeader.sceneAsset"));
    const std::uint32_t music_at = header + memory.member_offset("layout.levelHeader.music");
    const std::uint32_t music = memory.read_u8(music_at);
    for (const FlightRule& rule : flight_rules) {
        if (rule.level != level || rule.group != group || rule.scene_asset != scene_asset || rule.music != music) continue;
        // No rule lists the corrected tune as its music, so a second call on the same header
        // matches nothing and returns false.
        memory.write_u8(music_at, static_cast<std::uint8_t>(corrected_flight_tune));
        return true;
    }
    return false;
}

// A pending entry for this level and group moves into current, and its flag wins over latched_fix.
// Otherwise a matching current entry is reused, and only a new level or group takes latched_fix.
bool resolve_flight_fix(FlightMusicChoice& choice, std::uint32_t level, std::uint32_t group, bool latched_fix) noexcept {
    const auto names = [&](const FlightMusicEntry& e) { return e.valid && e.level == level && e.group == group; };
    if (names(choice.pending)) {
        choice.current = choice.pending;
        choice.pending.valid = false;
        return choice.current.apply_fix != 0;
    }
    // A pending entry of another level waits for its own level's first tune play.
    if (!names(choice.current)) choice.current = {level, group, static_cast<std::uint8_t>(latched_fix ? 1 : 0), true};
    return choice.current.apply_fix != 0;
}

}  // namespace zvk::game
