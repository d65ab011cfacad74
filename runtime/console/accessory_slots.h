#pragma once
// The accessory of each of the four controller ports. Pak views carry the slot's generation, so a
// view taken before the accessory changed can never reach the new one.

#include "runtime/console/controller_pak_store.h"
#include "runtime/console/save_result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace zvk::console {

inline constexpr std::uint64_t accessory_port_count = 4;

enum class AccessoryType : std::int32_t { none = 0, controller_pak = 1, other = 2 };

struct PakParameters {
    std::uint64_t capacity = 0;
    std::uint64_t note_limit = 0;
};

struct PakView {
    SaveResult status = SaveResult::bad_argument;
    std::uint64_t port = 0;
    std::uint64_t slot_generation = 0;
    std::uint64_t set_generation = 0;
};

class AccessorySlots {
public:
    /// Throws like ControllerPakStore when the pak parameters are out of bounds.
    explicit AccessorySlots(PakParameters parameters);
    AccessorySlots(const AccessorySlots&) = delete;
    AccessorySlots& operator=(const AccessorySlots&) = delete;

    /// `type` is 0 none, 1 controller pak, 2 another accessory.
    SaveResult switch_slot(std::uint64_t port, std::uint32_t type);
    PakView controller_pak_at(std::uint64_t port) const;
    SaveResult save_slot(const PakView& view, const std::filesystem::path& path) const;
    SaveResult load_slot(const PakView& view, const std::filesystem::path& path);
    /// The pak a view reaches, or null when the view is not current.
    ControllerPakStore* pak(const PakView& view);

    std::uint64_t set_generation() const { return m_set_generation; }

private:
    struct Slot {
        AccessoryType type = AccessoryType::none;
        std::uint64_t generation = 1;
        std::unique_ptr<ControllerPakStore> pak;  // kept while another accessory is plugged in
    };

    SaveResult check_view(const PakView& view) const;

    PakParameters m_parameters;
    std::array<Slot, accessory_port_count> m_slots;
    std::uint64_t m_set_generation;
};

/// Frees the slots and their paks.
void destroy_accessory_slots(std::unique_ptr<AccessorySlots>& slots);

}  // namespace zvk::console
