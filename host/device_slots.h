#pragma once
// Device indices, the game-controller slots that keep an SDL controller on one index for the
// whole run, and the choice of each player's device on every device update.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "host/controller_config.h"
#include "host/pad_state.h"

namespace zvk::host {

/// Indices 0 to 3 are XInput pads, read directly; 4 to 19 are game-controller slots.
inline constexpr std::size_t device_slot_count = 20;
inline constexpr std::size_t first_controller_slot = 4;
inline constexpr std::size_t player_count = 4;
inline constexpr std::size_t device_name_byte_limit = 160;
inline constexpr std::string_view game_controller_name = "Game controller";
inline constexpr std::string_view saved_controller_name = "Saved controller";

struct DeviceSlot {
    std::string key;             // empty while the slot is unclaimed
    std::string name;
    PadState pad{};
    bool connected = false;
    bool session_only = false;   // the key holds this process's session text
    /// Button symbols: 0 generic, 1 Xbox, 2 PlayStation 3 or 4, 3 PlayStation 5.
    std::int32_t kind = 0;
};

using DeviceSlots = std::array<DeviceSlot, device_slot_count>;
/// Per device index: an XInput pad read in this poll, or a connected slot whose key outlives
/// the process.
using DevicePresence = std::array<bool, device_slot_count>;
using PlayerDevices = std::array<std::int32_t, player_count>;

/// "xinput:0" to "xinput:3" for 0 to 3, the slot's key for 4 to 19, empty otherwise.
std::string device_key_of(const DeviceSlots& slots, std::int32_t index);

/// The slot 4 to 19 that holds `key`, else the first unclaimed one, claimed with `key` and
/// `new_name`; -2 (none) when `key` is not an SDL key or no slot is free. Claimed slots are never
/// released during the run.
std::int32_t claim_device_slot(DeviceSlots& slots, std::string_view key, std::string_view new_name);

/// Takes the refreshed controller list into the slots: every slot shows disconnected first, then
/// each connected entry with a well-formed key that no other connected entry shares fills its
/// slot.
void update_sdl_device_slots(DeviceSlots& slots, std::span<const DeviceSlot> refreshed);

/// Each player's device for this poll: explicit choices first, then automatic ones that stick to
/// the `remembered` device, the keyboard as player 1's fallback. Updates `remembered`.
PlayerDevices assign_player_devices(std::span<const ControllerConfig, player_count> configs, PlayerDevices& remembered,
                                    const std::set<std::string>& excluded, const DevicePresence& present,
                                    const DeviceSlots& slots);

}  // namespace zvk::host
