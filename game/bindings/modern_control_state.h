#pragma once
// The game-side half of modern controls that the device update needs: the per-port camera record
// of the modern camera, and what a reset of a player's view records of the game's state.

#include <array>
#include <cstdint>
#include <optional>

#include "game/bindings/bindings.h"

namespace zvk::game {

/// One controller port's modern camera, shared by the modern camera's steps.
struct ModernCameraRecord {
    float boom_length = -1.0f;        // -1: unset
    float boom_hold = 0.0f;           // seconds before the boom may lengthen
    float boom_full_length = -1.0f;   // -1: unset
    std::uint32_t boom_probes = 0;
    std::uint8_t boom_probed = 0;
    std::uint8_t boom_fallback = 0;
    std::uint8_t smoothing_armed = 0;
    std::uint8_t smoothing_active = 0;
    std::uint8_t smoothing_pending = 0;
    std::array<float, 3> smoothing_start{};
    std::array<float, 3> smoothing_offset{};
    float smoothing_elapsed = 0.0f;
    float movement_x = 0.0f;
    float movement_y = 0.0f;
    std::uint32_t view_mode = 0;      // 4: swimming, out of modern aim
    std::int32_t base_heading = 0;
    std::uint8_t acquired = 0;        // the view owns a player
    std::uint8_t shoulder_transition = 0;
    std::uint8_t aim_hold = 0;
    std::uint8_t movement_gate_allowance = 0;
    std::uint8_t swim_state = 0;
    std::uint8_t locomotion_hold = 0;
    std::uint32_t actor = 0;
    std::uint32_t control = 0;
    std::uint64_t poll_stamp = 0;
    std::int32_t yaw = 0;
    std::int32_t pitch = 0;
};

/// The input poll's facts about a port that a view reset records.
struct ViewResetFacts {
    std::uint64_t poll_count = 0;
    bool master_switch = false;
    bool pad_connected = false;
    bool takeover = false;
    std::uint8_t look_source = 0;
    std::uint8_t action_flags = 0;
    std::uint32_t input_word = 0xFFFF'FFFEu;
    std::uint8_t reset_byte = 0;
};

inline constexpr std::size_t view_reset_value_count = 13;

/// The values of a "pc-view-reset-cause" record for `slot`, or none while its record has
/// acquired no player: poll count, cause, slot, the record's actor, control, yaw and pitch, the
/// takeover flag, look source, action flags, input word, a state word (master switch, pad
/// connected, player unlocked, static camera, pause, then the reset byte from bit 5) and the
/// control record's movement byte (255 when the record is not in RAM).
std::optional<std::array<std::uint64_t, view_reset_value_count>> view_reset_cause_values(
    const GameMemoryContext& memory, const ModernCameraRecord& record, std::uint32_t slot, std::uint32_t cause,
    const ViewResetFacts& facts);

}  // namespace zvk::game
