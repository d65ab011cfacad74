#pragma once
// The controls files of a session: player 1's controller file checked and applied at start-up,
// and the thirteen files the controls reader re-reads, applied to the players' records at most
// every 250 ms while the game runs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "boot/services/services.h"
#include "host/input_session.h"

namespace zvk::host {

using boot::services::ConfigFileRequest;
using boot::services::ConfigFileStatus;
using boot::services::ConfigFileValue;
using boot::services::ConfigFileValues;
using boot::services::read_config_file;

inline constexpr std::int64_t controls_apply_period_ns = 250'000'000;
inline constexpr std::size_t controls_file_count = 13;
inline constexpr std::size_t controls_auto_entry = 12;

/// The reader's requests in the folder of player 1's controller file: per player the
/// modern-controls, mouse-and-keyboard and controller files, then "controller-auto.ini".
std::vector<ConfigFileRequest> controls_file_requests(const std::filesystem::path& controller_config);

/// The game-controller slot 4 to 19 that holds `key`, else the first free one, claimed with the
/// name "Saved controller"; -2 for a key that is not an SDL key or when no slot is free.
std::int32_t resolve_saved_device_key(std::array<DeviceSlot, device_slot_count>& slots, std::string_view key);

/// Start-up of the controls from ZVK_CONTROLLER_CONFIG: false when player 1's file does not
/// open, has no bytes or more than 4,096, or does not parse. On success the file is applied to
/// player 1, "controller-auto.ini" is read once and the controls reader is started.
bool start_controls(InputSession& state, const std::string& controller_config);

/// Applies the reader's newest files to the players' records; held back when the last
/// application is less than 250 ms ago on the session's steady clock.
void host_apply_controls_config(InputSession& state);

/// What a changed profile of `player` returns to its start: the per-player records of the
/// per-poll input.
void reset_player_input(InputSession& state, std::size_t player);
/// What a change of modern controls in the session returns to its start; marks the controls
/// changed.
void reset_shared_input(InputSession& state);

}  // namespace zvk::host
