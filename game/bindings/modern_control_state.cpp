/*
 * Flattens one port's camera record, the input poll's facts and a few bytes of game RAM into
 * 64-bit values whose order is the record's format.
 */
#include "game/bindings/modern_control_state.h"

namespace zvk::game {

namespace {
constexpr std::uint64_t no_movement = 255;
}  // namespace

std::optional<std::array<std::uint64_t, view_reset_value_count>> view_reset_cause_values(
    const GameMemoryContext& memory, const ModernCameraRecord& record, std::uint32_t slot, std::uint32_t cause,
    const ViewResetFacts& facts) {
    // A record without a player has no actor or control worth reading, so this test precedes the
    // memory accesses.
    if (record.acquired == 0) return std::nullopt;
    // Example: master switch, pad and unlocked player with reset byte 1 give 1 + 2 + 4 + 32 =
    // 0x27.
    const std::uint64_t state_word =
        (facts.master_switch ? 1u : 0u) | (facts.pad_connected ? 2u : 0u) |
        (memory.is_player_unlocked(record.actor) ? 4u : 0u) | (memory.is_static_camera_active(record.actor) ? 8u : 0u) |
        (memory.has_ram() && memory.read_resident_u8("globals.pauseActive", 0) != 0 ? 16u : 0u) |
        (std::uint64_t{facts.reset_byte} << 5);
    // The range check comes before the read, so a control address outside RAM gives 255.
    const std::uint64_t movement =
        memory.contains(record.control, control_record_bytes)
            ? memory.read_u8(record.control + memory.member_offset("layout.playerControl.movement"))
            : no_movement;
    return std::array<std::uint64_t, view_reset_value_count>{
        facts.poll_count,
        cause,
        slot,
        record.actor,
        record.control,
        static_cast<std::uint64_t>(std::int64_t{record.yaw}),     // signed: sign-extended
        static_cast<std::uint64_t>(std::int64_t{record.pitch}),
        facts.takeover ? 1u : 0u,
        facts.look_source,
        facts.action_flags,
        facts.input_word,
        state_word,
        movement};
}

}  // namespace zvk::game
