#pragma once
// What one player feeds the game after a device update: the console pad it reads, and for a
// player with modern controls the records that carry the 45 actions from poll to poll (weapon
// choice, aim toggle, the A guard, free movement) and their translation into console input in
// the game's situation of the moment.

#include <array>
#include <cstdint>

#include "host/extended_port_input.h"
#include "host/modern_controls.h"
#include "host/pad_mapping.h"
#include "host/pad_state.h"

namespace zvk::host {

/// The console controller of one player as the game reads it.
struct PlayerPad {
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    std::uint8_t connected = 0;   // 1: the player's device produced input in this poll

    bool operator==(const PlayerPad&) const = default;
};

/// The game's current menu as the input poll reads it: type 0 and not valid outside menus.
struct MenuSnapshot {
    std::int32_t type = 0;
    std::uint32_t item = 0;
    std::uint32_t mask = 0;
    bool valid = false;
    std::uint64_t menu_word = 0;

    bool operator==(const MenuSnapshot&) const = default;
};

inline constexpr std::size_t equip_action_count = 15;

struct WeaponChoice {
    std::uint16_t previous_equip = 0;   // bit k: action 30 + k
    std::uint8_t pending = 0;           // 0 none, 1 to 15 equip_pistol .. equip_cluster_bombs
};

struct AimToggle {
    std::uint8_t previous = 0;   // the aim action as mapped in the last poll
    std::uint8_t latch = 0;
};

struct FreeMovement {
    bool known = false;
    bool previous_toggle = false;
    bool state = false;
    bool setting = false;        // the `movement.free` it was made from
    std::int32_t device = 0;     // the device it was made for
};

/// Keeps an A press that began in a protected menu from confirming anything it was not meant for.
struct AGuard {
    bool held = false;
    bool turned_into_b = false;
    bool cancelled = false;
    MenuSnapshot saved{};
};

/// The last assignment a player was seen with, and whether it waits for a neutral device.
struct ReleaseRecord {
    std::int32_t device = 0;
    std::uint8_t connected = 0;
    bool waiting = false;
};

/// The records of one player that persist between polls.
struct PlayerInputRecords {
    WeaponChoice weapon{};
    AimToggle aim{};
    FreeMovement free_movement{};
    AGuard a_guard{};
    ReleaseRecord release{};
    bool active = false;   // as the release rule left it
};

/// The game's situation for one modern player, read from its memory by the caller.
struct ModernSituation {
    bool race = false;
    bool companion = false;        // the player controls the joined companion
    bool companion_mode = false;   // the join record's mode flag
    bool boss = false;
    bool blocked = false;          // menus, pauses, a locked player or a fixed camera
    bool input_suspended = false;
    bool active = false;           // the player's active flag from the previous poll
    MenuSnapshot menu{};
};

struct ModernPlayerResult {
    PlayerPad pad{};
    std::uint8_t flags = 0;
    bool neutral = true;
    LookVector look{};
};

/// The modern path of one player after its actions were mapped: weapon choice, aim toggle, the
/// console input of the first situation that applies, the A guard, free movement, roll, flags and
/// the look vector (`pad` is the device's state, null for the keyboard and mouse).
ModernPlayerResult translate_modern_player(const PlayerInputSettings& settings, const ModernActionState& actions,
                                           const ModernSituation& situation, std::int32_t device,
                                           const PadState* pad, PlayerInputRecords& records);

/// The wheel key of this poll from the notch count: each notch gives one poll with the key held
/// (256 forward, 257 backward) and one without it.
std::int32_t next_wheel_key(std::int32_t& notches, bool& pulse) noexcept;

/// The controller-menu shortcut on one device: while Back is held, Start latches; releasing Start
/// without Back clears it; while latched, both read as released.
void apply_back_start_latch(PadState& pad, bool& latch) noexcept;

/// Whether a player feeds the game anything: a button, a stick byte or a look vector.
bool has_activity(const PlayerPad& pad, const LookVector& look) noexcept;

}  // namespace zvk::host
