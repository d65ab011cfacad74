/*
 * Keeps each SDL controller on one index and decides which device each player gets. A refreshed
 * controller list is matched to slots by key, and a claimed slot keeps its key when the controller
 * goes away, so the same controller returns to the same index. The assignment then works on
 * indices: explicit choices are settled for all players before automatic ones, and a shared table
 * of taken devices keeps two players off the same one. The caller holds the remembered devices
 * between polls.
 */
#include "host/device_slots.h"

#include <algorithm>

namespace zvk::host {

namespace {

constexpr std::int32_t last_device = static_cast<std::int32_t>(device_slot_count) - 1;

bool is_device(std::int32_t index) { return index >= 0 && index <= last_device; }

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

/// Cut so that no UTF-8 character is split: the largest length within the limit whose next byte
/// starts a character.
std::string cut_device_name(std::string_view name) {
    if (name.empty()) return std::string(game_controller_name);
    if (name.size() <= device_name_byte_limit) return std::string(name);
    // Here the name is longer than the limit, so name[length] exists. If a two-byte character
    // occupies bytes 159 and 160, byte 160 is a continuation byte, the length drops to 159 and the
    // character is left out whole.
    std::size_t length = device_name_byte_limit;
    while (length > 0 && continuation_byte(name[length])) --length;
    return std::string(name.substr(0, length));
}

std::int32_t clamp_axis(std::int32_t value) { return std::clamp(value, -32768, 32767); }

PadState clamped(const PadState& pad) {
    PadState out = pad;
    for (std::int32_t* value : {&out.lx, &out.ly, &out.rx, &out.ry, &out.lt, &out.rt}) *value = clamp_axis(*value);
    // Triggers have no negative side, so their range is narrowed to 0 to 32767 after the common
    // clamp.
    out.lt = std::max(out.lt, 0);
    out.rt = std::max(out.rt, 0);
    return out;
}

}  // namespace

std::string device_key_of(const DeviceSlots& slots, std::int32_t index) {
    if (!is_device(index)) return {};
    if (index < static_cast<std::int32_t>(first_controller_slot)) return "xinput:" + std::to_string(index);
    return slots[static_cast<std::size_t>(index)].key;
}

std::int32_t claim_device_slot(DeviceSlots& slots, std::string_view key, std::string_view new_name) {
    if (!is_sdl_device_key(key)) return device_none;
    const auto controllers = std::span(slots).subspan(first_controller_slot);
    // The whole range is searched for the key before a free slot is considered, so a key already
    // held further down is not claimed twice.
    auto slot = std::find_if(controllers.begin(), controllers.end(), [&](const DeviceSlot& s) { return s.key == key; });
    if (slot == controllers.end()) {
        slot = std::find_if(controllers.begin(), controllers.end(), [](const DeviceSlot& s) { return s.key.empty(); });
        if (slot == controllers.end()) return device_none;
        slot->key = std::string(key);
        slot->name = std::string(new_name);
    }
    // The search ran over a view that begins at slot 4, so the offset is added back: position 1 is
    // device index 5.
    return static_cast<std::int32_t>(first_controller_slot + static_cast<std::size_t>(slot - controllers.begin()));
}

void update_sdl_device_slots(DeviceSlots& slots, std::span<const DeviceSlot> refreshed) {
    for (std::size_t s = first_controller_slot; s < device_slot_count; ++s) {
        // Only the live state is cleared. Key and name stay, which reserves the slot for its
        // controller while it is unplugged.
        slots[s].connected = false;
        slots[s].pad = PadState{};
    }
    for (const DeviceSlot& entry : refreshed) {
        if (!entry.connected || !is_sdl_device_key(entry.key)) continue;
        // A key that two connected controllers report names neither of them.
        const auto carriers = std::count_if(refreshed.begin(), refreshed.end(), [&](const DeviceSlot& other) {
            // The entry counts itself, so a count of 1 means that its key is unique.
            return other.connected && other.key == entry.key;
        });
        if (carriers != 1) continue;
        const std::int32_t index = claim_device_slot(slots, entry.key, entry.name);
        if (index == device_none) continue;
        DeviceSlot& slot = slots[static_cast<std::size_t>(index)];
        // Written on every refresh, so a slot claimed under a placeholder name takes the
        // controller's own name once it connects.
        slot.name = cut_device_name(entry.name);
        slot.pad = clamped(entry.pad);
        slot.connected = true;
        slot.session_only = entry.session_only;
        slot.kind = entry.kind;
    }
}

PlayerDevices assign_player_devices(std::span<const ControllerConfig, player_count> configs, PlayerDevices& remembered,
                                    const std::set<std::string>& excluded, const DevicePresence& present,
                                    const DeviceSlots& slots) {
    PlayerDevices result;
    result.fill(device_none);
    std::array<bool, device_slot_count> taken{};
    bool keyboard_taken = false;
    const auto excluded_index = [&](std::int32_t index) { return excluded.contains(device_key_of(slots, index)); };

    // Presence is not checked for an explicit choice, so it holds its device while unplugged. When
    // two players choose the same device, the earlier player gets it and the later one is left
    // with none.
    for (std::size_t player = 0; player < player_count; ++player) {
        const std::int32_t device = configs[player].device;
        if (is_device(device)) {
            if (!taken[static_cast<std::size_t>(device)]) {
                taken[static_cast<std::size_t>(device)] = true;
                result[player] = device;
            }
        } else if (device == device_keyboard_mouse && !keyboard_taken) {
            keyboard_taken = true;
            result[player] = device;
        }
    }

    for (std::size_t player = 0; player < player_count; ++player) {
        if (configs[player].device != device_automatic) continue;
        std::int32_t device = remembered[player];
        // A remembered controller is kept while unplugged, so nobody else takes it meanwhile.
        if (!is_device(device) || excluded_index(device) || taken[static_cast<std::size_t>(device)])
            device = device_automatic;
        if (device == device_automatic) {
            // The lowest free index wins, so XInput pads come before game-controller slots.
            for (std::int32_t index = 0; index <= last_device; ++index) {
                if (present[static_cast<std::size_t>(index)] && !taken[static_cast<std::size_t>(index)] &&
                    !excluded_index(index)) {
                    device = index;
                    break;
                }
            }
        }
        // With no device found this stores the automatic value, so the next poll searches again.
        // The keyboard fallback below is not remembered, and player 1 therefore moves to a pad as
        // soon as one is available.
        remembered[player] = device;
        if (is_device(device)) {
            taken[static_cast<std::size_t>(device)] = true;
            result[player] = device;
        } else if (player == 0 && !keyboard_taken) {
            keyboard_taken = true;
            result[player] = device_keyboard_mouse;
        }
    }
    return result;
}

}  // namespace zvk::host
